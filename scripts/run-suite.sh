#!/bin/sh
# Configures, builds and tests one preset of CMakePresets.json, with JOBS
# build and test jobs: -j JOBS, else $ZEM_JOBS (so scripts/test.sh and
# scripts/test-windows.sh pass it on), else the number of processors. A
# preset that finds no test fails (its noTestsAction), and the presets pin
# the parts they build.
#
# usage: [ZEM_JOBS=JOBS] scripts/run-suite.sh [-j JOBS] PRESET   (from the top of the checkout)
set -eu
usage() { echo "usage: [ZEM_JOBS=JOBS] scripts/run-suite.sh [-j JOBS] PRESET" >&2; exit 2; }
jobs=${ZEM_JOBS:-$(nproc)}
if [ "${1:-}" = -j ]; then
    [ $# -ge 2 ] || usage
    jobs=$2
    shift 2
fi
[ $# -eq 1 ] || usage
preset=$1
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs"
