#!/bin/sh
# Builds the default preset (build/) and tests the library as its users get
# it on Linux (tests/packaging/linux.sh): installed into a prefix, as the
# Debian packages (installed into the system and purged again, so it needs
# root), added to a host's build, and the README's code blocks. Installs
# its Debian packages when missing.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh tests packaging
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" >/dev/null
tests/packaging/linux.sh build
