#!/bin/sh
# Fails when the library's dynamic symbol table defines anything but the
# Linux symbols of the exported functions in the exports list.
#
# usage: check_exports.sh LIBRARY EXPORTS_LIST
set -eu
expected=$(awk '!/^#/ && NF { print $2 }' "$2" | sort)
actual=$(nm -D --defined-only "$1" | awk '{print $3}' | sort)
if [ -z "$expected" ] || [ "$actual" != "$expected" ]; then
    printf 'exported symbols differ from the exports list\nexpected:\n%s\nactual:\n%s\n' "$expected" "$actual" >&2
    exit 1
fi
