#!/bin/sh
# Checks the export and import tables of zem_tamrel.dll: it exports exactly
# the MSVC names of the exports list, and imports only system DLLs (no
# runtime DLL of the toolchain).
#
# usage: check_dll_tables.sh OBJDUMP DLL EXPORTS_LIST
set -eu
objdump=$1 dll=$2 list=$3
tables=$("$objdump" -p "$dll")

expected=$(awk '!/^#/ && NF { print $4 }' "$list" | sort)
actual=$(printf '%s\n' "$tables" |
    sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p' | sort)
if [ -z "$expected" ] || [ "$actual" != "$expected" ]; then
    printf 'exports differ\nexpected:\n%s\nactual:\n%s\n' "$expected" "$actual" >&2
    exit 1
fi

status=0
for name in $(printf '%s\n' "$tables" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
    case $(printf '%s' "$name" | tr '[:upper:]' '[:lower:]') in
        kernel32.dll | user32.dll | winmm.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
        *) echo "unexpected import: $name" >&2; status=1 ;;
    esac
done
exit $status
