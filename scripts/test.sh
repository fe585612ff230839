#!/bin/sh
# Builds and runs every test: the normal build, an AddressSanitizer +
# UndefinedBehaviorSanitizer build, and a ThreadSanitizer build of the
# threading and end-to-end tests, a clang build that checks the wave
# layer's lock annotations, a 60 s fuzzing run of the exported functions;
# then the Windows DLL, cross-built and tested under Wine. Installs its
# Debian packages when missing.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

jobs=$(nproc)
run_suite() {  # build dir, ctest label filter or "", extra cmake args...
    dir=$1; labels=$2; shift 2
    cmake -S . -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    if [ -n "$labels" ]; then
        ctest --test-dir "$dir" --output-on-failure -j "$jobs" -L "$labels"
    else
        ctest --test-dir "$dir" --output-on-failure -j "$jobs"
    fi
}

run_suite build "" -DCMAKE_BUILD_TYPE=RelWithDebInfo
./scripts/check-thread-safety.sh >/dev/null  # clang checks which lock guards what
./benchmarks/run --smoke >/dev/null  # fails only if a benchmark cannot run
run_suite build-asan "" -DCMAKE_BUILD_TYPE=Debug -DZEM_SANITIZE=address,undefined
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=1"
run_suite build-tsan "threading" -DCMAKE_BUILD_TYPE=Debug -DZEM_SANITIZE=thread
./scripts/fuzz.sh 60
./scripts/test-windows.sh
echo "all tests passed"
