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
# write only build/. Afterwards the machine's packages (dpkg -l) and the
# files of the tree that git does not track (debs/, build-*, the user's
# own) must be as they were, or the run fails.
# Needs root. Installs its Debian packages when missing.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh tests packaging

# What the tests leave as they found it: the machine's packages, and what
# the user made in the tree (every file git does not track; build/ is the
# default preset's, built below).
mkdir -p build
untouched() {
    dpkg -l
    git ls-files | sed 's|^|./|' > "$tracked"
    find . \( -path ./build -o -path ./.git \) -prune -o -type d -printf 'd\t%p\n' -o -printf '%y %s %T@\t%p\n' |
        awk -F'\t' 'NR == FNR { tracked[$0] = 1; next } !($2 in tracked)' "$tracked" - | LC_ALL=C sort
}
tracked=$(mktemp)
before=$(mktemp)
trap 'rm -f "$before" "$tracked"' EXIT
untouched > "$before"

tests/packaging/presets.sh
tests/packaging/alsa_only.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
tests/packaging/linux.sh build

untouched | diff "$before" - >&2 ||
    { echo "test-packaging: the tests changed the machine's packages or the user's files in the tree (above)" >&2; exit 1; }
echo "test-packaging: dpkg -l and the untracked files of the tree are as they were"
