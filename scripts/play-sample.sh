#!/bin/sh
# Quick start: installs the Debian packages that are missing (as root, or
# through sudo), builds zem-play with the library and the sample it plays,
# and plays the sample on ALSA's default output.
#
# usage: scripts/play-sample.sh   (ZEM_BUILD_DIR chooses the build directory)
set -eu
cd "$(dirname "$0")/.."
build_dir=${ZEM_BUILD_DIR:-build-quickstart}

./scripts/install-deps.sh cmake g++ make pkg-config libasound2-dev libsndfile1-dev

cmake -S . -B "$build_dir" -DZEM_BUILD_TESTS=OFF -DZEM_BUILD_EXAMPLES=OFF -DZEM_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target zem-play zem-play-sample >/dev/null

player="$build_dir/tools/zem-play/zem-play"
sample="$build_dir/tools/zem-play/sample.wav"
echo "Playing $sample"
status=0
"$player" "$sample" || status=$?
if [ $status -ne 0 ]; then
    echo "play-sample: the sample did not play (see the line above)." >&2
    echo "play-sample: on a machine without sound, send it to a file through ALSA's file plugin (see README)." >&2
fi
exit $status
