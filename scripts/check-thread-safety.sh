#!/bin/sh
# Compiles the Linux layer, its thread layer and its wave layer over ALSA,
# with clang's -Wthread-safety, which checks that every field a lock guards
# is used under that lock (the annotations of thread_annotations.h); any
# finding fails the build.
#
# usage: scripts/check-thread-safety.sh   (ZEM_THREAD_SAFETY_BUILD_DIR, default
#        build-thread-safety; CXX, default clang++-14)
set -eu
cd "$(dirname "$0")/.."
dir=${ZEM_THREAD_SAFETY_BUILD_DIR:-build-thread-safety}
cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER="${CXX:-clang++-14}" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS="-Wthread-safety -Werror=thread-safety" \
    -DZEM_BUILD_TESTS=OFF -DZEM_BUILD_EXAMPLES=OFF -DZEM_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target zem_platform_threads zem_platform_wave zem_tamrel
