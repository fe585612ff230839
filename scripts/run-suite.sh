#!/bin/sh
# Configures, builds and tests one preset of CMakePresets.json. Fails with
# one line when ctest ran fewer tests than AT_LEAST, so that a part or a
# test that was not built cannot pass unseen (ctest itself fails when it
# finds no test at all).
#
# usage: scripts/run-suite.sh PRESET AT_LEAST   (from the top of the checkout)
set -eu
[ $# -eq 2 ] || { echo "usage: scripts/run-suite.sh PRESET AT_LEAST" >&2; exit 2; }
preset=$1
at_least=$2
jobs=$(nproc)
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"

log=$(mktemp)
trap 'rm -f "$log" "$log.status"' EXIT
(
    status=0
    ctest --preset "$preset" -j "$jobs" || status=$?
    echo "$status" > "$log.status"
) | tee "$log"
status=$(cat "$log.status")
[ "$status" -eq 0 ] || exit "$status"
# ctest's last line: "100% tests passed, 0 tests failed out of N".
ran=$(sed -n 's/^.* tests failed out of \([0-9][0-9]*\)$/\1/p' "$log" | tail -n 1)
if [ -z "$ran" ] || [ "$ran" -lt "$at_least" ]; then
    echo "run-suite: ctest --preset $preset ran ${ran:-no} tests, fewer than the $at_least expected" >&2
    exit 1
fi
