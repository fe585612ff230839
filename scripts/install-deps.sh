#!/bin/sh
# Installs the Debian packages that are missing (as root, or through sudo):
# those of the named sets, or of every set (all that scripts/test.sh needs).
# A script that runs others installs once for all of them and exports
# ZEM_DEPS_INSTALLED=1, which makes the calls of those others return at once.
#
# usage: scripts/install-deps.sh [SET...]   (--help lists the sets)
#   example    the library and the example host
#   player     the library and zem-play (scripts/play-sample.sh, and
#              scripts/run-example.sh, which asks the device with zem-play)
#   packages   the Debian packages (scripts/package-deb.sh)
#   tests      the Linux build with its tests, benchmarks and checks
#   packaging  the packaging tests (scripts/test-packaging.sh): lintian, man, git
#   windows    the cross build and its tests under Wine (scripts/test-windows.sh)
#   format     the C++ format check (scripts/check-format.sh)
set -eu
case ${1:-} in -h | --help)
    # The usage above, from its line to the end of the comment.
    sed -n '/^# usage:/,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"
    exit 0 ;;
esac
[ "${ZEM_DEPS_INSTALLED:-}" != 1 ] || exit 0
[ $# -gt 0 ] || set -- tests packaging windows format
# The headers of the sound servers' own output paths (the libraries are
# loaded at run time).
native_paths="libpulse-dev libpipewire-0.3-dev"
packages=""
for set in "$@"; do
    case $set in
    example) packages="$packages cmake g++ make pkg-config libasound2-dev $native_paths" ;;
    player) packages="$packages cmake g++ make pkg-config libasound2-dev libsndfile1-dev $native_paths" ;;
    packages) packages="$packages cmake g++ make pkg-config binutils dpkg-dev file gzip libasound2-dev libsndfile1-dev \
        $native_paths" ;;
    tests) packages="$packages cmake g++ make pkg-config binutils libasound2-dev libasound2-plugins alsa-utils $native_paths \
        libgtest-dev libbenchmark-dev libsdl2-dev portaudio19-dev libsndfile1-dev \
        pulseaudio pulseaudio-utils pipewire pipewire-bin wireplumber dbus valgrind clang-14 man-db groff-base" ;;
    packaging) packages="$packages dpkg-dev file gzip lintian man-db groff-base git" ;;
    windows) packages="$packages cmake make g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 llvm \
        clang lld googletest" ;;
    format) packages="$packages clang-format-14 git" ;;
    *) echo "install-deps: no set '$set' ($0 --help lists the sets)" >&2; exit 2 ;;
    esac
done
missing=""
for p in $packages; do
    case " $missing " in *" $p "*) continue ;; esac
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -n "$missing" ] || exit 0
echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then
    as_root=""
elif command -v sudo >/dev/null 2>&1; then
    as_root="sudo"
else
    echo "install-deps: these Debian packages are missing:$missing" >&2
    echo "install-deps: install them as root (apt-get install$missing) and run this again" >&2
    exit 1
fi
$as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
