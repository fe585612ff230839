#!/bin/sh
# Cross-builds zem_tamrel.dll with MinGW-w64 in build-windows and runs its
# tests under Wine, then those of the SDK installed from it and its zip
# (tests/packaging/windows.sh). Installs its Debian packages when missing
# (needs root).
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh windows

./scripts/run-suite.sh windows
tests/packaging/windows.sh build-windows
