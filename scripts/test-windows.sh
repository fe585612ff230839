#!/bin/sh
# Cross-builds zem_tamrel.dll with MinGW-w64 in build-windows and runs its
# tests under Wine. Installs its Debian packages when missing (needs root).
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh cmake make g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 llvm \
    clang lld googletest

jobs=$(nproc)
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake >/dev/null
cmake --build build-windows -j "$jobs"
ctest --test-dir build-windows --output-on-failure -j "$jobs"
