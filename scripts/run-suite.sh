#!/bin/sh
# Configures, builds and tests one preset of CMakePresets.json, with JOBS
# build and test jobs (the number of processors unless -j says). A preset
# that finds no test fails (its noTestsAction), and the presets pin the
# parts they build.
#
# usage: scripts/run-suite.sh [-j JOBS] PRESET   (from the top of the checkout)
set -eu
usage() { echo "usage: scripts/run-suite.sh [-j JOBS] PRESET" >&2; exit 2; }
jobs=$(nproc)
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
