#!/bin/sh
# Builds the Debian packages libzem-tamrel0, libzem-tamrel-dev and zem-play
# into DIR, from a clean Release build of their own configured for /usr (so
# the library goes to the multiarch directory), with CPack. Installs the
# Debian packages the build needs when missing. Set ZEM_DEB_MAINTAINER to
# the publisher's "Name <address>" (the default is a placeholder), and
# SOURCE_DATE_EPOCH for packages that the same source makes again byte for
# byte.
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
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DZEM_BUILD_TESTS=OFF -DZEM_BUILD_EXAMPLES=OFF -DZEM_BUILD_BENCHMARKS=OFF ${maintainer:+"$maintainer"} >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
rm -f "$out"/libzem-tamrel0_*.deb "$out"/libzem-tamrel-dev_*.deb "$out"/zem-play_*.deb
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
ls "$out"/*.deb
