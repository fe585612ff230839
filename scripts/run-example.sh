#!/bin/sh
# Builds the library and the example host (examples/tone_example.cpp) and
# plays its two-second 440 Hz tone on ALSA's default device. Installs the
# Debian packages the two need when missing.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh example
dir=${ZEM_BUILD_DIR:-build-example}
cmake -S . -B "$dir" -DZEM_BUILD_TESTS=OFF -DZEM_BUILD_BENCHMARKS=OFF -DZEM_BUILD_PLAYER=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target tone_example
"./$dir/examples/tone_example"
