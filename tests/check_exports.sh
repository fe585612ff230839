#!/bin/sh
# Fails when the library's dynamic symbol table defines anything but the
# four exported functions.
set -eu
expected="_Z15zem_tamrel_initjjj
_Z15zem_tamrel_playPKhm
_Z18zem_tamrel_releasev
_Z22zem_tamrel_get_versionv"
actual=$(nm -D --defined-only "$1" | awk '{print $3}' | sort)
if [ "$actual" != "$expected" ]; then
    echo "exported symbols differ from the four functions:" >&2
    echo "$actual" >&2
    exit 1
fi
