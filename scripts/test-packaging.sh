#!/bin/sh
# Tests how the project builds and how its users get it on Linux: the
# presets against a build/ configured earlier with parts off
# (tests/packaging/presets.sh); a plain build in a root that holds only what
# the README says the library needs (tests/packaging/alsa_only.sh); and,
# from the default preset (build/), the library installed into a prefix, as
# the Debian packages (installed into the system and purged again) and added
# to a host's build, and the README's code blocks (tests/packaging/linux.sh).
# Needs root. Installs its Debian packages when missing.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh tests packaging
tests/packaging/presets.sh
tests/packaging/alsa_only.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" >/dev/null
tests/packaging/linux.sh build
