#!/bin/sh
# Checks that every C++ file of the project is formatted as .clang-format
# says; with --fix, formats them instead.
# usage: scripts/check-format.sh [--fix]
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh format
if [ "${1:-}" = "--fix" ]; then
    git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 -i
else
    git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run --Werror
fi
