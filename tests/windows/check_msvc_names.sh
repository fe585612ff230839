#!/bin/sh
# Compiles a call of each function of zem_tamrel.h as an MSVC x64 host does
# (clang in MSVC mode) and checks that the names it imports are the MSVC
# names of the exports list.
#
# usage: check_msvc_names.sh CLANGXX INCLUDE_DIR SHIM_DIR EXPORTS_LIST WORK_DIR
set -eu
clangxx=$1 include=$2 shim=$3 list=$4 work=$5
mkdir -p "$work"
cat > "$work/msvc_names.cpp" <<'CPP'
#include "zem_tamrel.h"
void ReferenceAll() {
    zem_tamrel_init(0, 0, 0);
    zem_tamrel_play(nullptr, 0);
    zem_tamrel_release();
    zem_tamrel_get_version();
}
CPP
"$clangxx" --target=x86_64-pc-windows-msvc -std=c++17 -ffreestanding -nostdinc++ \
    -isystem "$shim" -I "$include" -c "$work/msvc_names.cpp" -o "$work/msvc_names.obj"

nm=$(dirname "$(command -v "$clangxx")")/llvm-nm
[ -x "$nm" ] || nm=llvm-nm
actual=$("$nm" "$work/msvc_names.obj" | sed -n 's/^ *U __imp_//p' | sort)
expected=$(awk '!/^#/ && NF { print $4 }' "$list" | sort)
if [ -z "$actual" ] || [ "$actual" != "$expected" ]; then
    printf 'decorated names differ\nMSVC mode imports:\n%s\nexports list:\n%s\n' \
        "$actual" "$expected" >&2
    exit 1
fi
