#!/bin/sh
# Shows that no test depends on timing: runs every test but the long stress
# runs (which repeat thousands of cycles inside themselves) N times over on
# all cores at once, then 5 times confined to two cores. Uses build/, which
# scripts/test.sh or a plain cmake build makes.
# usage: scripts/test-repeat.sh [N]
set -eu
cd "$(dirname "$0")/.."
repeats=${1:-20}
./scripts/install-deps.sh tests
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -LE stress -j "$(nproc)" --repeat until-fail:"$repeats"
taskset -c 0,1 ctest --test-dir build --output-on-failure -LE stress -j 2 --repeat until-fail:5
echo "every test passed $repeats times on $(nproc) cores and 5 times on two"
