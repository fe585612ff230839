#!/bin/sh
# Runs a command on one core shared with busy loops (ZEM_SQUEEZE_LOOPS,
# default 3), so that every thread of the command (a host's, the library's
# feeder and worker, SDL's and the plugin's) meets them: the starved CPU that
# real-time changes are judged on. The busy loops are stopped by their pids when the command ends.
# The command finds the core in ZEM_SQUEEZED_CORE and the loops' count in
# ZEM_SQUEEZE_LOOPS (what it runs to observe the squeeze, a monitor capture,
# moves off that core).
#
# usage: benchmarks/squeeze.sh CORE COMMAND [ARG...]
set -eu
core=$1
shift
export ZEM_SQUEEZED_CORE="$core" ZEM_SQUEEZE_LOOPS="${ZEM_SQUEEZE_LOOPS:-3}"
loops=""
stop() {
    for pid in $loops; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
trap stop EXIT INT TERM
for loop in $(seq "$ZEM_SQUEEZE_LOOPS"); do
    taskset -c "$core" sh -c 'while :; do :; done' &
    loops="$loops $!"
done
taskset -c "$core" "$@"
