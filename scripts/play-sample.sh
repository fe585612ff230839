#!/bin/sh
# Quick start: installs the Debian packages that are missing (as root, or
# through sudo), builds zem-play with the library and the sample it plays,
# and plays the sample on ALSA's default output.
#
# usage: scripts/play-sample.sh   (ZEM_BUILD_DIR chooses the build directory)
set -eu
cd "$(dirname "$0")/.."
build_dir=${ZEM_BUILD_DIR:-build-quickstart}

packages="cmake g++ make pkg-config libasound2-dev libsndfile1-dev"
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "Installing:$missing"
    if [ "$(id -u)" -eq 0 ]; then
        as_root=""
    elif command -v sudo >/dev/null 2>&1; then
        as_root="sudo"
    else
        echo "play-sample: these Debian packages are missing:$missing" >&2
        echo "play-sample: install them as root (apt-get install$missing) and run this again" >&2
        exit 1
    fi
    $as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    $as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

cmake -S . -B "$build_dir" -DZEM_BUILD_TESTS=OFF -DZEM_BUILD_EXAMPLES=OFF >/dev/null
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
