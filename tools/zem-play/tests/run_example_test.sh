#!/bin/sh
# scripts/run-example.sh as a user runs it, in a build directory of its
# own: without an output device it plays the example into a file, checks
# the tone and says so in one line, exit status 0, as play-sample.sh does;
# with one that refuses the example's format, it says so and exits 1
# without running the example; with a device (the build's file device) the
# example's tone arrives there.
#
# usage: run_example_test.sh SOURCE_DIR WORK_DIR FILE_DEVICE_CONF
set -eu
source_dir=$1
work=$2
file_device_conf=$3
mkdir -p "$work"
export ZEM_BUILD_DIR="$work/build" CMAKE_BUILD_PARALLEL_LEVEL=2

. "$(dirname "$0")/script_run.sh"
# run CONF: the script with ALSA's configuration from CONF.
run() { run_script "$source_dir/scripts/run-example.sh" "$1"; }

echo 'pcm.!default { type hw; card 41 }' > "$work/no-device.conf"
# Takes mu-law only: none of the library's formats.
echo 'pcm.!default { type mulaw; slave { pcm { type null } format S16_LE } }' > "$work/refusing.conf"

run "$work/no-device.conf"
[ "$status" -eq 0 ] || fail "exit status $status without a device: $out $err"
[ -z "$err" ] || fail "said on stderr without a device: $err"
played="$work/build/played/out-48000-2-16-S16_LE.raw"
case $out in
"zem_player_sdk Build at "*"
pushed 2 s of 440 Hz
no sound device here: played $played through the library instead (384000 bytes, the example's 2 s tone)") ;;
*) fail "said '$out' without a device" ;;
esac
[ "$(wc -c < "$played" | tr -d ' ')" -eq 384000 ] || fail "the file device did not receive the 384000 bytes of the tone"
run "$work/refusing.conf"
[ "$status" -eq 1 ] || fail "exit status $status with a device that refuses the format: $out $err"
[ -z "$out" ] || fail "the example ran on a device that refuses its format: $out"
expected="run-example: ALSA's default output does not take 16-bit 48000 Hz stereo; the example would play nothing, so it is not run"
[ "$err" = "$expected" ] || fail "said '$err', not '$expected'"

mkdir -p "$work/device"
rm -f "$work/device"/*
export ZEM_ALSA_FILE_DIR="$work/device"
run "$file_device_conf"
[ "$status" -eq 0 ] || fail "exit status $status with a device: $out $err"
[ -z "$err" ] || fail "said on stderr with a device: $err"
case $out in
"zem_player_sdk Build at "*"
pushed 2 s of 440 Hz") ;;
*) fail "the example said '$out'" ;;
esac
# Two seconds of 48000 Hz, 2 channels of 16 bits.
bytes=$(wc -c < "$work/device/out-48000-2-16-S16_LE.raw" | tr -d ' ')
[ "$bytes" -eq 384000 ] || fail "the device received $bytes bytes, not the 384000 of the tone"
echo "run-example.sh: all cases passed"
