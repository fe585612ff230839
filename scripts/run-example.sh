#!/bin/sh
# Builds the library, the example host (examples/tone_example.cpp) and
# zem-play, and plays the example's two-second 440 Hz tone on ALSA's default
# device. Installs the Debian packages they need when missing.
#
# The library cannot tell its host that there is no device or that the
# device refuses the format (the example then exits 0 having played
# nothing), so nothing after the run could tell either: the device is asked
# first, with zem-play --probe, which asks it as the library will, in the
# example's format. Without a device, or with one that refuses the format,
# the example is not run and the exit status is 1.
#
# usage: scripts/run-example.sh   (ZEM_BUILD_DIR chooses the build directory,
#        CMAKE_BUILD_PARALLEL_LEVEL the build's jobs)
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh player
dir=${ZEM_BUILD_DIR:-build-example}
cmake -S . -B "$dir" -DZEM_BUILD_TESTS=OFF -DZEM_BUILD_BENCHMARKS=OFF -DZEM_BUILD_EXAMPLES=ON \
    -DZEM_BUILD_PLAYER=ON >/dev/null
cmake --build "$dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target tone_example zem-play >/dev/null

# The example's format, as its source gives it.
example=examples/tone_example.cpp
rate=$(sed -n 's/.* kRate = \([0-9]*\);.*/\1/p' "$example")
channels=$(sed -n 's/.* kChannels = \([0-9]*\);.*/\1/p' "$example")
bits=$(sed -n 's/.*zem_tamrel_init(kChannels, kRate, \([0-9]*\)).*/\1/p' "$example")
if [ -z "$rate" ] || [ -z "$channels" ] || [ -z "$bits" ]; then
    echo "run-example: cannot read the example's format from $example" >&2
    exit 1
fi

if ! "$dir/tools/zem-play/zem-play" --probe --rate "$rate" --channels "$channels" --bits "$bits" >/dev/null 2>"$dir/probe.txt"; then
    echo "run-example: $(sed 's/^zem-play: //' "$dir/probe.txt"); the example would play nothing, so it is not run" >&2
    exit 1
fi
"$dir/examples/tone_example"
