#!/bin/sh
# scripts/play-sample.sh as a user runs it, in a build directory of its own:
# without an output device it plays the sample through the library into a
# file, says where, and exits 0 only when the file holds the sample's PCM;
# with a device it plays the sample there.
#
# usage: play_sample_test.sh SOURCE_DIR WORK_DIR
set -eu
source_dir=$1
work=$2
build="$work/build"
mkdir -p "$work"
export ZEM_BUILD_DIR="$build" CMAKE_BUILD_PARALLEL_LEVEL=2
sample="$build/tools/zem-play/sample.wav"
sample_pcm="$build/tools/zem-play/sample.raw"
played="$build/played/out-44100-2-16-S16_LE.raw"

. "$(dirname "$0")/script_run.sh"
# run CONF: the script with ALSA's configuration from CONF.
run() { run_script "$source_dir/scripts/play-sample.sh" "$1"; }

# The bytes of the sample's data chunk, read from the WAV itself.
wav_data() {
    [ "$(dd if="$sample" bs=1 skip=36 count=4 2>/dev/null)" = data ] || fail "$sample: no data chunk at byte 36"
    size=$(od -An -tu4 -j40 -N4 "$sample" | tr -d ' ')
    tail -c "$size" "$sample"
}

echo 'pcm.!default { type hw; card 41 }' > "$work/no-device.conf"

# No device: played into the file, byte for byte.
rm -f "$sample_pcm"  # a run before may have spoilt it
run "$work/no-device.conf"
[ "$status" -eq 0 ] || fail "exit status $status without a device: $out $err"
expected="no sound device here: played $played through the library instead (529200 bytes, identical to the sample)"
[ "$out" = "$expected" ] || fail "said '$out', not '$expected' ($err)"
[ -z "$err" ] || fail "said on stderr: $err"
wav_data | cmp -s - "$played" || fail "$played is not the sample's data chunk"

# No device, and the file differs from the sample's PCM: exit 1.
printf 'x' >> "$sample_pcm"
run "$work/no-device.conf"
[ "$status" -eq 1 ] || fail "exit status $status when the played file differs"
case $err in
*"NOT identical to the sample's PCM in $sample_pcm"*) ;;
*) fail "said '$err' when the played file differs" ;;
esac
rm -f "$sample_pcm"

# A device (the build's file device, into a directory of its own): the
# sample plays on it, and nothing goes to the fallback's file.
mkdir -p "$work/device"
rm -f "$work/device"/* "$build/played"/*
export ZEM_ALSA_FILE_DIR="$work/device"
run "$build/alsa_file_device.conf"
[ "$status" -eq 0 ] || fail "exit status $status with a device: $out $err"
[ "$out" = "Playing $sample" ] || fail "said '$out' with a device"
wav_data | cmp -s - "$work/device/out-44100-2-16-S16_LE.raw" || fail "the device did not receive the sample"
[ -z "$(ls "$build/played")" ] || fail "with a device it played into the fallback's file too"
echo "play-sample.sh: all cases passed"
