#!/bin/sh
# Tests how the project builds and how its users get it on Linux: the
# presets against a build/ configured earlier with parts off
# (tests/packaging/presets.sh); a plain build in a root that holds only what
# the README says the library needs (tests/packaging/alsa_only.sh); and,
# from the default preset (build/), the library installed into a prefix, as
# the Debian packages (installed into a root of the test's own, an overlay
# over /usr, /etc and /var) and added to a host's build, and the README's
# code blocks (tests/packaging/linux.sh).
#
# The tests build on copies of the commit checked out (git archive of
# HEAD), so uncommitted changes are not in them; of the source tree they
# write only build/. Afterwards the machine's packages (dpkg -l) and every
# other file of the tree must be as they were, or the run fails.
# Needs root. Installs its Debian packages when missing.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh tests packaging

# What the tests leave as they found it.
mkdir -p build
untouched() {
    dpkg -l
    find . -path ./build -prune -o -path ./.git -prune -o -printf '%y %s %T@ %p\n' | LC_ALL=C sort
}
before=$(mktemp)
trap 'rm -f "$before"' EXIT
untouched > "$before"

tests/packaging/presets.sh
tests/packaging/alsa_only.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
tests/packaging/linux.sh build

untouched | diff "$before" - >&2 ||
    { echo "test-packaging: the tests changed the machine's packages or the source tree (above)" >&2; exit 1; }
echo "test-packaging: dpkg -l and the source tree outside build/ are as they were"
