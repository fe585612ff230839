#!/bin/sh
# The Windows SDK as its users get it: the cross build installed into a
# prefix and packed into a zip. Hosts built by MinGW (find_package against
# the prefix, the plain compiler line against the unzipped zip) and as by
# MSVC (find_package) play under Wine byte for byte; the README's Windows
# code blocks build and run as they stand, and a MinGW-only build needs no
# llvm-dlltool.
#
# usage: tests/packaging/windows.sh BUILD_DIR   (a configured and built cross build)
. "$(dirname "$0")/lib.sh"
build=$(cd "$1" && pwd)
toolchain=$source/cmake/toolchains/mingw-w64-x86_64.cmake
objdump=x86_64-w64-mingw32-objdump
wine=$(command -v /usr/lib/wine/wine64 wine64 wine | head -n 1)
[ -n "$wine" ] || fail "Wine is not installed"

# A Wine prefix of this run's own, playing through ALSA.
WINEPREFIX=$work/wine WINEDEBUG=-all
export WINEPREFIX WINEDEBUG
unset DISPLAY WAYLAND_DISPLAY
at_exit() {
    if [ -d "$WINEPREFIX" ]; then "$(dirname "$wine")/wineserver" -k 2>/dev/null || true; fi
}
WINEDLLOVERRIDES="mscoree,mshtml=" "$wine" wineboot -i >/dev/null 2>&1
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d alsa /f >/dev/null 2>&1

# plays_in_wine NAME PROGRAM: the run of plays, under Wine with Windows
# paths; Wine's device goes on writing silence until it closes.
plays_in_wine() {
    new_device "$1"
    ALSA_CONFIG_PATH=$device_conf "$wine" "$2" "Z:$input" "Z:$capture" > "$device/stdout" ||
        fail "$1: exit status $?"
    check_capture "$1" then-silence
}

sdk=$work/sdk
cmake --install "$build" --prefix "$sdk" --strip >/dev/null
# zem-play.exe where the cross build has it.
player=""
[ ! -d "$build/tools/zem-play" ] || player="bin/zem-play.exe
"
# A Release build, with the README, the documents it links and the changes.
sdk_files="CHANGELOG.md
LICENSE
README.md
${player}bin/zem_tamrel.dll
docs/api.md
docs/architecture.md
docs/benchmarks.md
docs/packaging.md
docs/using.md
docs/windows.md
include/zem_tamrel.h
lib/cmake/zem_tamrel/zem_tamrelConfig.cmake
lib/cmake/zem_tamrel/zem_tamrelConfigVersion.cmake
lib/cmake/zem_tamrel/zem_tamrelTargets-release.cmake
lib/cmake/zem_tamrel/zem_tamrelTargets.cmake
lib/libzem_tamrel.dll.a
lib/zem_tamrel.lib
tools/zem-play/README.md
tools/zem-play/zem-play.1"
check_files "$sdk" "$sdk_files"
# Stripped, as docs/packaging.md says and the zip ships it.
for binary in bin/zem_tamrel.dll ${player:+bin/zem-play.exe}; do
    ! "$objdump" -h "$sdk/$binary" | grep -q ' \.debug_' || fail "the installed $binary has debug sections"
done

# The zip: the same files below one directory named after the package.
cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$work/zip" > "$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack -G ZIP failed"; }
zip=$work/zip/zem_tamrel-0.1.0-win64.zip
[ -f "$zip" ] || fail "cpack made no $zip"
zip_files=$(cmake -E tar tf "$zip" | grep -v '/$' | LC_ALL=C sort)
[ "$zip_files" = "$(echo "$sdk_files" | sed 's|^|zem_tamrel-0.1.0-win64/|')" ] ||
    { echo "$zip_files" >&2; fail "the zip holds other files"; }
cmake -E chdir "$work/zip" cmake -E tar xf "$zip"
unzipped=$work/zip/zem_tamrel-0.1.0-win64
# A PE file's headers hold the time it was written, which strip sets anew,
# and a checksum over it: the two DLLs are alike but for those 4 bytes
# each (the COFF header's TimeDateStamp, 8 bytes past the offset at 0x3c,
# and the optional header's CheckSum, 88 bytes past it).
alike_but_timestamp() {
    [ "$(wc -c < "$1")" = "$(wc -c < "$2")" ] || return 1
    pe=$(($(od -An -tu4 -j60 -N4 "$1" | tr -d ' ') + 1))  # cmp -l counts from 1
    cmp -l "$1" "$2" | awk -v stamp=$((pe + 8)) -v sum=$((pe + 88)) \
        '($1 < stamp || $1 > stamp + 3) && ($1 < sum || $1 > sum + 3) { bad = 1 } END { exit bad }'
}
alike_but_timestamp "$sdk/bin/zem_tamrel.dll" "$unzipped/bin/zem_tamrel.dll" ||
    fail "the zip's DLL is not the one installed with --strip"
check_links "$unzipped"

# A cross build looks for packages only below its root paths: the package
# is named by its directory.
cmake -S "$consumers/find_package" -B "$work/mingw" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -Dzem_tamrel_DIR="$sdk/lib/cmake/zem_tamrel" >/dev/null
cmake --build "$work/mingw" -j "$(nproc)" >/dev/null
msvc_init=$(awk '$1 == "zem_tamrel_init" { print $4 }' "$source/src/api/exports.list")
"$objdump" -p "$work/mingw/play_pattern.exe" | grep -qF "$msvc_init" ||
    fail "the MinGW host does not import the decorated names"
plays_in_wine mingw-find-package "$work/mingw/play_pattern.exe"

# The plain MinGW compiler line against the unzipped SDK, with the DLL
# copied beside the program. The import library goes by its path: with
# -static, -lzem_tamrel would find the MSVC one.
mkdir "$work/mingw-line"
x86_64-w64-mingw32-g++-posix -std=c++17 -o "$work/mingw-line/play_pattern.exe" "$consumers/play_pattern.cpp" \
    -I"$unzipped/include" "$unzipped/lib/libzem_tamrel.dll.a" -lwinmm -static
cp "$unzipped/bin/zem_tamrel.dll" "$work/mingw-line/"
plays_in_wine mingw-compiler-line "$work/mingw-line/play_pattern.exe"

# An MSVC host by find_package, with clang-cl and lld-link in MSVC's place:
# it links only through zem_tamrel.lib, whose imports carry the names its
# compiler gives the functions. It checks what it played itself.
cmake -S "$consumers/msvc" -B "$work/msvc" -DCMAKE_TOOLCHAIN_FILE="$consumers/msvc/clang-cl.cmake" \
    -Dzem_tamrel_DIR="$sdk/lib/cmake/zem_tamrel" >/dev/null
cmake --build "$work/msvc" >/dev/null
new_device msvc-find-package
ALSA_CONFIG_PATH=$device_conf ZEM_CAPTURE_DIR="Z:$device" "$wine" "$work/msvc/msvc_host.exe" ||
    fail "msvc-find-package: exit status $?"
echo "msvc-find-package: played byte-exact"

# The README's Windows blocks, run as they stand (tests/packaging/lib.sh),
# with the example host: it must build, link and run under Wine.
# wine_tone NAME PROGRAM: the example host ran under Wine and pushed its
# tone. What reached the device is not checked: the example does not warm
# up Wine's audio as play_pattern does, and Wine's first open of a device in
# a process can take longer than init waits for it, so the tone's start may
# be dropped.
wine_tone() {
    new_device "$1"
    ALSA_CONFIG_PATH=$device_conf "$wine" "$2" > "$device/stdout" || fail "$1: exit status $?"
    tr -d '\r' < "$device/stdout" | grep -qx 'pushed 2 s of 440 Hz' || fail "$1: said $(cat "$device/stdout")"
    echo "$1: ran"
}
SDK=$unzipped
export SDK
cmake_host "$work/readme-mingw" cmake-find-package cmake-windows
cmake -S "$work/readme-mingw" -B "$work/readme-mingw/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -Dzem_tamrel_DIR="$SDK/lib/cmake/zem_tamrel" >/dev/null
cmake --build "$work/readme-mingw/build" -j "$(nproc)" >/dev/null
wine_tone readme-mingw-find-package "$work/readme-mingw/build/tone_example.exe"
mkdir "$work/readme-mingw-line"
snippet tone-example > "$work/readme-mingw-line/tone_example.cpp"
run_snippet mingw-compiler-line "$work/readme-mingw-line"
wine_tone readme-mingw-compiler-line "$work/readme-mingw-line/tone_example.exe"

if [ "$build" = "$source/build-windows" ]; then
    run_snippet windows-build "$source"  # the tree is built already: configures again, builds nothing
    new_device wine-zem-play
    ALSA_CONFIG_PATH=$device_conf
    export ALSA_CONFIG_PATH
    run_snippet wine-zem-play "$source"
    unset ALSA_CONFIG_PATH
    [ -s "$device/out-48000-2-16-S16_LE.raw" ] || fail "the README's Wine block played nothing"
    echo "wine-zem-play: played"
fi

# Without the MSVC import library, the cross build needs MinGW alone: no
# llvm-dlltool is looked for.
cmake -S "$source" -B "$work/mingw-only" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DZEM_BUILD_TESTS=OFF \
    -DZEM_BUILD_MSVC_IMPORT_LIBRARY=OFF >/dev/null
cmake --build "$work/mingw-only" -j "$(nproc)" >/dev/null
[ -f "$work/mingw-only/src/zem_tamrel.dll" ] && [ -f "$work/mingw-only/src/libzem_tamrel.dll.a" ] &&
    [ ! -e "$work/mingw-only/src/zem_tamrel.lib" ] || fail "the MinGW-only build made other import libraries"
! grep -q '^ZEM_LLVM_DLLTOOL' "$work/mingw-only/CMakeCache.txt" || fail "the MinGW-only build looked for llvm-dlltool"
echo "mingw-only: built without llvm-dlltool"

echo "packaging tests passed"
