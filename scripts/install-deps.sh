#!/bin/sh
# Installs Debian packages when missing (as root, or through sudo): the ones
# named on the command line, or by default those the Linux build and its
# tests need.
# usage: scripts/install-deps.sh [PACKAGE...]
set -eu
if [ $# -eq 0 ]; then
    set -- cmake g++ pkg-config binutils libasound2-dev libasound2-plugins alsa-utils \
        libgtest-dev libbenchmark-dev libsdl2-dev portaudio19-dev libsndfile1-dev \
        pulseaudio pulseaudio-utils pipewire pipewire-bin wireplumber dbus valgrind clang-14
fi
missing=""
for p in "$@"; do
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
