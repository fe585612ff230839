# Shared by the packaging tests (sourced): a private work directory, file
# devices that capture what a program plays, and the checks on them.
# Sets: source (the source tree), work, input (a quarter second of 16-bit
# stereo 44100 Hz noise, whole frames). The test script sets build.
set -eu
source=$(cd "$(dirname "$0")/../.." && pwd)
consumers=$source/tests/packaging/consumers
work=$(mktemp -d "${TMPDIR:-/tmp}/zem-packaging.XXXXXX")
keep_work=""
# A test script redefines it to stop what it started.
at_exit() { :; }
finish() {
    at_exit
    if [ -n "$keep_work" ]; then echo "packaging test: files kept in $work" >&2; else rm -rf "$work"; fi
}
trap finish EXIT
trap 'exit 1' INT TERM
input=$work/input.raw
head -c 44100 /dev/urandom > "$input"
version_pattern='^zem_player_sdk Build at [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4}$'

fail() {
    echo "packaging test: $*" >&2
    keep_work=1
    exit 1
}

# new_device NAME: a directory $work/device-NAME that the build's file
# device ($device_conf, from $build) writes what it plays into from now on;
# $capture is the file a stream in the input's format goes to.
new_device() {
    device=$work/device-$1
    mkdir "$device"
    device_conf=$build/alsa_file_device.conf
    ZEM_ALSA_FILE_DIR=$device
    export ZEM_ALSA_FILE_DIR
    capture=$device/out-44100-2-16-S16_LE.raw
}

# check_capture NAME [then-silence]: the device NAME received the input byte
# for byte and nothing else (or, with then-silence, only zero bytes after
# it), and the program's output ($device/stdout) is the version text.
check_capture() {
    [ -f "$capture" ] || fail "$1: nothing was played"
    size=$(wc -c < "$input")
    cmp -n "$size" "$input" "$capture" || fail "$1: the device did not receive the input"
    extra=$(tail -c +"$((size + 1))" "$capture" | tr -d '\000' | wc -c)
    if [ "${2:-}" = then-silence ]; then
        [ "$extra" -eq 0 ] || fail "$1: sound after the input"
    else
        [ "$(wc -c < "$capture")" -eq "$size" ] || fail "$1: more bytes than the input"
    fi
    if [ -f "$device/stdout" ]; then
        tr -d '\r' < "$device/stdout" | grep -Eq "$version_pattern" || fail "$1: no version text"
    fi
    echo "$1: played byte-exact"
}

# plays NAME COMMAND...: runs COMMAND INPUT CAPTURE on a new device NAME and
# checks what it played.
plays() {
    name=$1
    shift
    new_device "$name"
    ALSA_CONFIG_PATH=$device_conf "$@" "$input" "$capture" > "$device/stdout" || fail "$name: exit status $?"
    check_capture "$name"
}

# check_files DIR EXPECTED: the files and links below DIR, relative and
# sorted, are the lines of EXPECTED.
check_files() {
    actual=$(cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
    [ "$actual" = "$2" ] || {
        echo "expected:"; echo "$2"; echo "found:"; echo "$actual"
        fail "the files in $1 differ"
    } >&2
}
