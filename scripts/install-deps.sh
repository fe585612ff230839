#!/bin/sh
# Installs the Debian packages the build and the tests need, when missing.
set -eu
packages="cmake g++ pkg-config libasound2-dev libasound2-plugins alsa-utils libgtest-dev libbenchmark-dev libsdl2-dev portaudio19-dev libsndfile1-dev
          pulseaudio pulseaudio-utils binutils valgrind clang-14"
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi
