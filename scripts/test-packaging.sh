#!/bin/sh
# Builds the default preset (build/) and tests the library as its users get
# it on Linux (tests/packaging/linux.sh): installed into a prefix, packed as
# a .deb, added to a host's build. Installs its Debian packages when missing.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh tests packaging
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" >/dev/null
tests/packaging/linux.sh build
