#!/bin/sh
# Quick start: installs the Debian packages that are missing (as root, or
# through sudo), builds zem-play with the library and the sample it plays,
# and plays the sample on ALSA's default output. Without an output device it
# plays the sample through the library into a file instead (ALSA's file
# plugin) and checks that the file holds exactly the sample's PCM.
#
# usage: scripts/play-sample.sh   (ZEM_BUILD_DIR chooses the build directory,
#        CMAKE_BUILD_PARALLEL_LEVEL the build's jobs)
# exit status: 0 when the sample played (into the file: byte for byte), 1 otherwise
set -eu
cd "$(dirname "$0")/.."
build_dir=${ZEM_BUILD_DIR:-build-quickstart}

./scripts/install-deps.sh player

cmake -S . -B "$build_dir" -DZEM_BUILD_TESTS=OFF -DZEM_BUILD_EXAMPLES=OFF -DZEM_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build_dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target zem-play zem-play-sample >/dev/null

player="$build_dir/tools/zem-play/zem-play"
sample="$build_dir/tools/zem-play/sample.wav"
sample_pcm="$build_dir/tools/zem-play/sample.raw"

status=0
"$player" --probe >/dev/null 2>&1 || status=$?
case $status in
0)
    echo "Playing $sample"
    "$player" "$sample" || status=$?
    [ $status -eq 0 ] || echo "play-sample: the sample did not play (see the line above)." >&2
    exit $status
    ;;
1) ;;  # no output device
*)
    echo "play-sample: zem-play --probe failed with exit status $status" >&2
    exit $status
    ;;
esac

# The build's file device (tests/support/fixtures/alsa_file_device.conf.in) rewrites
# its file at every open of the device; one format, one open, one file.
played_dir="$build_dir/played"
mkdir -p "$played_dir"
rm -f "$played_dir"/out-*.raw
ALSA_CONFIG_PATH="$build_dir/alsa_file_device.conf" ZEM_ALSA_FILE_DIR="$(cd "$played_dir" && pwd)" \
    "$player" -q "$sample"

set -- "$played_dir"/out-*.raw
played=$1
if [ ! -f "$played" ]; then
    echo "play-sample: no sound device here, and nothing reached $played_dir through the library" >&2
    exit 1
fi
bytes=$(wc -c < "$played" | tr -d ' ')
if cmp -s "$played" "$sample_pcm"; then
    echo "no sound device here: played $played through the library instead ($bytes bytes, identical to the sample)"
    exit 0
fi
echo "no sound device here: played $played through the library instead ($bytes bytes, NOT identical to the sample's PCM in $sample_pcm)" >&2
exit 1
