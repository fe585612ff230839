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

# check_links DIR: each relative link of the Markdown files below DIR,
# "[text](target)" with its #anchor left out, names a file below DIR.
check_links() {
    top=$(realpath "$1")
    links=0
    for doc in $(cd "$top" && find . -name '*.md' | sed 's|^\./||' | LC_ALL=C sort); do
        for target in $(grep -o '\]([^)]*)' "$top/$doc" | sed 's/^](//; s/)$//; s/#.*//'); do
            case $target in "" | *:*) continue ;; esac
            file=$(realpath -m "$top/$(dirname "$doc")/$target")
            case $file in "$top"/*) ;; *) fail "$doc links $target, which is not below $1" ;; esac
            [ -f "$file" ] || fail "$doc links $target, which is not in $1"
            links=$((links + 1))
        done
    done
    echo "links: the $links relative links of the Markdown files in ${1##*/} name files there"
}

# The project's Markdown files: the tracked ones, none of the user's own.
markdown_files() {
    git -C "$source" ls-files -- '*.md' | sed "s|^|$source/|" | LC_ALL=C sort
}

# snippet NAME: the code block right below the line "<!-- snippet: NAME -->"
# in the project's Markdown files, as it stands there.
snippet() {
    found=""
    for file in $(markdown_files); do
        if grep -qxF "<!-- snippet: $1 -->" "$file"; then
            found=$file
            awk -v marker="<!-- snippet: $1 -->" '
                $0 == marker { state = 1; next }
                state == 1 { if ($0 ~ /^```[a-z]+$/) { state = 2; next } exit 1 }
                state == 2 && $0 == "```" { exit 0 }
                state == 2 { print }' "$file" || fail "$file: the marker of snippet $1 is not right above a code block"
        fi
    done
    [ -n "$found" ] || fail "no Markdown file has the snippet $1"
}

# check_snippet_markers: every sh and cmake code block of the Markdown files
# is marked, each name once, and each marked block is run by a packaging
# test (its script names it on a line with "snippet" or "cmake_host").
check_snippet_markers() {
    markers=$work/snippet-markers
    : > "$markers"
    for file in $(markdown_files); do
        awk -v file="${file#"$source"/}" '
            /^<!-- snippet: [a-z0-9-]+ -->$/ { name = $3; next }
            /^```(sh|cmake)$/ && name == "" { print "unmarked " file ":" NR; next }
            /^```[a-z]+$/ && name != "" { print name " " file ":" NR }
            { name = "" }' "$file" >> "$markers"
    done
    ! grep '^unmarked ' "$markers" >&2 || fail "code blocks that build or run something without a snippet marker"
    duplicates=$(awk '{ print $1 }' "$markers" | LC_ALL=C sort | uniq -d)
    [ -z "$duplicates" ] || fail "snippet names used twice: $duplicates"
    for name in $(awk '{ print $1 }' "$markers"); do
        grep -qE "(snippet|cmake_host).* $name( |\$)" "$source"/tests/packaging/*.sh ||
            fail "no packaging test runs snippet $name"
    done
    echo "snippets: $(wc -l < "$markers") marked code blocks in $(markdown_files | wc -l) Markdown files"
}

# run_snippet NAME DIR: runs the sh snippet NAME in DIR, with -eu.
run_snippet() {
    snippet "$1" > "$work/snippet-$1.sh"
    (cd "$2" && sh -eu "$work/snippet-$1.sh") > "$work/snippet-$1.log" 2>&1 ||
        { cat "$work/snippet-$1.log" >&2; fail "snippet $1 failed in $2"; }
}

# cmake_host DIR NAME...: a CMake project in DIR for the README's example
# host, made of the cmake snippets NAME..., with tone_example.cpp beside it.
cmake_host() {
    dir=$1
    shift
    mkdir -p "$dir"
    snippet tone-example > "$dir/tone_example.cpp"
    { echo "cmake_minimum_required(VERSION 3.25)"; echo "project(tone_example LANGUAGES CXX)"; } > "$dir/CMakeLists.txt"
    for name in "$@"; do snippet "$name" >> "$dir/CMakeLists.txt"; done
}

# checkout_copy DIR: DIR holds the tracked files of the commit checked out
# in the source tree (git archive of HEAD) and nothing else, so that what a
# test builds, writes or deletes there is its own: nothing the user made in
# the source tree (debs/, build trees, files of their own) is read or
# touched. Uncommitted changes are not in it.
checkout_copy() {
    [ -f "$work/head.tar" ] || git -C "$source" archive --format=tar -o "$work/head.tar" HEAD ||
        fail "cannot copy the commit checked out in $source (git archive HEAD)"
    mkdir -p "$1"
    tar -xf "$work/head.tar" -C "$1"
}
