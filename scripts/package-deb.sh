#!/bin/sh
# Builds the Debian packages libzem-tamrel0, libzem-tamrel-dev and zem-play
# into DIR, with CPack, from a clean build of their own configured for /usr
# (so the library goes to the multiarch directory) as Debian builds a
# package: with dpkg-buildflags' hardened flags alone and stripped as
# dh_strip strips; the library's symbols file is checked against the
# library (cmake/deb_runtime_package.cmake). Installs the Debian packages
# the build needs when missing. Set ZEM_DEB_MAINTAINER to the publisher's
# "Name <address>" (the default is a placeholder), and SOURCE_DATE_EPOCH for
# packages that the same source makes again byte for byte.
#
# usage: scripts/package-deb.sh DIR   (ZEM_DEB_BUILD_DIR, default build-deb)
set -eu
[ $# -eq 1 ] || { echo "usage: scripts/package-deb.sh DIR" >&2; exit 2; }
mkdir -p "$1"
out=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."
build=${ZEM_DEB_BUILD_DIR:-build-deb}

./scripts/install-deps.sh packages

rm -rf "$build"
maintainer=""
[ -z "${ZEM_DEB_MAINTAINER:-}" ] || maintainer="-DZEM_DEB_MAINTAINER=$ZEM_DEB_MAINTAINER"
# Fortify, stack protector, relro and bindnow. The build type None adds no
# flags of its own; CMake reads no CPPFLAGS, so they join CXXFLAGS, as
# debhelper joins them. The version text is the build's time by design
# (SOURCE_DATE_EPOCH sets it), which -Wdate-time would warn of.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
CXXFLAGS="$CXXFLAGS $CPPFLAGS -Wno-date-time"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_STRIP="$PWD/cmake/deb_strip.sh" \
    -DZEM_BUILD_TESTS=OFF -DZEM_BUILD_EXAMPLES=OFF -DZEM_BUILD_BENCHMARKS=OFF -DZEM_BUILD_PLAYER=ON \
    ${maintainer:+"$maintainer"} >/dev/null
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
remove_packages() { rm -f "$out"/libzem-tamrel0_*.deb "$out"/libzem-tamrel-dev_*.deb "$out"/zem-play_*.deb; }
remove_packages
# All three or none.
(cd "$build" && cpack -G DEB -B "$out" >/dev/null) || { remove_packages; rm -rf "$out/_CPack_Packages"; exit 1; }
rm -rf "$out/_CPack_Packages"
ls "$out"/*.deb
