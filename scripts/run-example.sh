#!/bin/sh
# Builds the library, the example host (examples/tone_example.cpp) and
# zem-play, and plays the example's two-second 440 Hz tone on ALSA's default
# device. Installs the Debian packages they need when missing.
#
# The library cannot tell its host that there is no device or that the
# device refuses the format (the example then exits 0 having played
# nothing), so nothing after the run could tell either: the device is asked
# first, with zem-play --probe, which asks it as the library will, in the
# example's format. Without a device, as scripts/play-sample.sh does, it
# plays the example into a file instead (ALSA's file plugin) and checks that
# the file holds the example's tone, sample for sample; with a device that
# refuses the format, the example is not run.
# exit status: 0 when the tone played (into the file: checked), 1 otherwise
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

status=0
"$dir/tools/zem-play/zem-play" --probe --rate "$rate" --channels "$channels" --bits "$bits" >/dev/null 2>"$dir/probe.txt" ||
    status=$?
if [ "$status" -eq 0 ]; then
    exec "$dir/examples/tone_example"
fi
case $(cat "$dir/probe.txt") in
"zem-play: no audio output device: "*) ;;
*)
    echo "run-example: $(sed 's/^zem-play: //' "$dir/probe.txt"); the example would play nothing, so it is not run" >&2
    exit 1
    ;;
esac

# No device: the build's file device (tests/support/fixtures/alsa_file_device.conf.in)
# writes what the example plays into a file, checked against the tone the
# example's source computes (a quarter of full scale, both channels alike).
played_dir="$dir/played"
mkdir -p "$played_dir"
rm -f "$played_dir"/out-*.raw
ALSA_CONFIG_PATH="$dir/alsa_file_device.conf" ZEM_ALSA_FILE_DIR="$(cd "$played_dir" && pwd)" "$dir/examples/tone_example"
played="$played_dir/out-$rate-$channels-$bits-S16_LE.raw"
seconds=$(sed -n 's/.* kSeconds = \([0-9]*\);.*/\1/p' "$example")
frames=$((seconds * rate))
if [ ! -f "$played" ] || [ "$bits" -ne 16 ] || [ "$channels" -ne 2 ]; then
    echo "run-example: no sound device here, and nothing in the example's format reached $played_dir" >&2
    exit 1
fi
bytes=$(wc -c < "$played" | tr -d ' ')
if od -An -v -t d2 -w4 "$played" | awk -v rate="$rate" -v frames="$frames" '
    BEGIN { pi = atan2(0, -1) }
    { expected = int(0.25 * sin(2 * pi * 440 * (NR - 1) / rate) * 32767)
      if ($1 != $2 || $1 - expected > 1 || expected - $1 > 1) wrong++ }
    END { exit (wrong > 0 || NR != frames) }'; then
    echo "no sound device here: played $played through the library instead ($bytes bytes, the example's $seconds s tone)"
    exit 0
fi
echo "no sound device here: played $played through the library instead ($bytes bytes, NOT the example's $seconds s tone)" >&2
exit 1
