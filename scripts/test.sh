#!/bin/sh
# Checks the C++ files' format, then builds and runs every test: the normal
# build and the library installed and packaged from it, a clang build that
# checks the Linux layer's lock annotations, an AddressSanitizer +
# UndefinedBehaviorSanitizer build, and a ThreadSanitizer build of the
# threading and end-to-end tests, a 60 s fuzzing run of the exported
# functions; then the Windows DLL and SDK, cross-built and tested under
# Wine. Installs its Debian packages when missing.
set -eu
cd "$(dirname "$0")/.."
# Once for every script below.
./scripts/install-deps.sh
ZEM_DEPS_INSTALLED=1
export ZEM_DEPS_INSTALLED

./scripts/check-format.sh  # the C++ files as .clang-format says
./scripts/run-suite.sh default
./scripts/test-packaging.sh
./scripts/check-thread-safety.sh >/dev/null  # clang checks which lock guards what
./benchmarks/run --smoke >/dev/null  # fails only if a benchmark cannot run
./scripts/run-suite.sh asan
./scripts/run-suite.sh tsan
./scripts/fuzz.sh 60
./scripts/test-windows.sh
echo "all tests passed"
