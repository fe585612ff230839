#!/bin/sh
# Builds the libFuzzer target over the exported functions (clang, ASan) and
# runs it for a bounded time, from the corpus in tests/reliability/fuzz_corpus.
# New inputs go to a scratch directory; copy those worth keeping by hand.
#
# usage: scripts/fuzz.sh [seconds]   (default 60)
#        ZEM_FUZZ_BUILD_DIR (default build-fuzz), CXX (default clang++-14)
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
dir=${ZEM_FUZZ_BUILD_DIR:-build-fuzz}
cxx=${CXX:-clang++-14}

# Every target carries the fuzzer's coverage counters, so that paths through
# the engine and the thread layer count as new.
cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
    -DZEM_SANITIZE=address,undefined -DZEM_FUZZ=ON \
    -DZEM_BUILD_BENCHMARKS=OFF -DZEM_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target fuzz_api

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zem-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
cd "$dir"
"./tests/reliability/fuzz_api" -max_total_time="$seconds" -max_len=256 -timeout=60 \
    -print_final_stats=1 "$scratch" "$OLDPWD/tests/reliability/fuzz_corpus"
