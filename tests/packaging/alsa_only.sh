#!/bin/sh
# A plain build needs only what the README says. In a root that holds only
# the Debian packages cmake, g++, make and libasound2-dev, what they depend
# on and the Essential ones (their files as this machine has them installed,
# linked into the root), "cmake -S . -B build" and the build make the
# library and the example, which plays; the configure says in one line each
# which parts it left out and for which packages. Asked for, as the presets
# ask for every part, a part that lacks its packages fails the configure,
# which names them.
#
# Needs root: the root is entered by chroot, in a mount namespace of the
# test's own, so nothing it mounts outlives it or is seen outside.
#
# usage: tests/packaging/alsa_only.sh
. "$(dirname "$0")/lib.sh"
[ "$(id -u)" -eq 0 ] || fail "the ALSA-only root needs root (chroot, mount namespace)"
readme_packages="cmake g++ make libasound2-dev"

# The installed packages that PACKAGE... and the Essential ones depend on,
# through Pre-Depends and Depends, each alternative by its first installed
# package or provider.
dependency_closure() {
    dpkg-query -W -f='${Package}\t${db:Status-Status}\t${Essential}\t${Provides}\t${Pre-Depends}, ${Depends}\n' |
        awk -F'\t' -v roots="$*" '
        $2 != "installed" { next }
        {
            installed[$1] = 1; depends[$1] = $5
            if ($3 == "yes") queue[++n] = $1
            k = split($4, provides, /, */)
            for (i = 1; i <= k; i++) {
                sub(/ .*/, "", provides[i])
                if (provides[i] != "" && !(provides[i] in provider)) provider[provides[i]] = $1
            }
        }
        function installed_as(name) {
            sub(/:.*/, "", name)
            if (name in installed) return name
            if (name in provider) return provider[name]
            return ""
        }
        END {
            k = split(roots, root, " ")
            for (i = 1; i <= k; i++) queue[++n] = root[i]
            for (q = 1; q <= n; q++) {
                package = queue[q]
                if (package in seen) continue
                seen[package] = 1
                print package
                m = split(depends[package], dependency, /, */)
                for (i = 1; i <= m; i++) {
                    gsub(/\([^)]*\)|\[[^]]*\]|<[^>]*>| /, "", dependency[i])
                    a = split(dependency[i], alternative, /\|/)
                    for (j = 1; j <= a; j++) {
                        found = alternative[j] == "" ? "" : installed_as(alternative[j])
                        if (found != "") { queue[++n] = found; break }
                    }
                }
            }
        }'
}

# The root: the packages' files hard-linked (copied where /tmp is another
# file system), below the same top-level links as here (a merged /usr), with
# the alternatives' links that lead to them.
root=$work/root
mkdir -p "$root"
merged=""
for entry in /*; do
    if [ -L "$entry" ]; then
        cp -d "$entry" "$root/"
        merged="$merged;s|^$entry/|/$(readlink "$entry")/|"
    fi
done
for package in $(dependency_closure $readme_packages); do
    dpkg -L "$package"
done | grep '^/' | sed "${merged#;}" | LC_ALL=C sort -u > "$work/paths"
# Files and links; cp makes the directories. The top-level links are there.
while IFS= read -r path; do
    if [ -e "$root$path" ] || [ -L "$root$path" ]; then continue; fi
    if [ -L "$path" ] || { [ -e "$path" ] && [ ! -d "$path" ]; }; then printf '%s\0' "$path"; fi
done < "$work/paths" > "$work/files"
link=-l
ln "$(command -v cmake)" "$work/link-probe" 2>/dev/null || link=""
rm -f "$work/link-probe"
xargs -0 cp -d --parents $link -t "$root" < "$work/files"
for alternative in $(find /usr/bin /usr/sbin -lname '/etc/alternatives/*'); do
    [ ! -e "$root$(readlink -f "$alternative")" ] || cp -d --parents "$alternative" "$(readlink "$alternative")" "$root"
done
[ -x "$root/usr/bin/cmake" ] && [ -x "$root/usr/bin/g++" ] && [ -f "$root/usr/include/alsa/asoundlib.h" ] ||
    fail "the root lacks cmake, g++ or ALSA's headers"
for absent in /usr/include/gtest /usr/include/sndfile.h /usr/bin/pkg-config /usr/include/benchmark; do
    [ ! -e "$root$absent" ] || fail "the root holds $absent"
done
mkdir -p "$root/dev" "$root/proc" "$root/tmp" "$root/src"

# in_root COMMAND: runs the shell command COMMAND in the root, from a copy
# of the commit's files (read-only at /src), with a clean environment; /tmp is the
# root's only writable place, and its files are copied to $work/out.
mkdir "$work/out"
checkout_copy "$work/src"
in_root() {
    unshare --mount --propagation private sh -eu -c '
        root=$1 source=$2 out=$3
        mount --bind "$root" "$root"
        mount -o remount,bind,ro "$root"
        mount -t tmpfs tmpfs "$root/tmp"
        mount --rbind /dev "$root/dev"
        mount -t proc proc "$root/proc"
        mount --bind "$source" "$root/src"
        mount -o remount,bind,ro "$root/src"
        status=0
        chroot "$root" /usr/bin/env -i PATH=/usr/bin:/usr/sbin HOME=/tmp sh -c "cd /src && $4" || status=$?
        cp -r "$root/tmp/." "$out/"
        exit $status' in_root "$root" "$work/src" "$work/out" "$1"
}

# The README's plain build, and the example host on the build's file device.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
in_root "cmake -S . -B /tmp/build > /tmp/configure.log 2>&1 && cmake --build /tmp/build -j $jobs > /tmp/build.log 2>&1 &&
    mkdir /tmp/played && ALSA_CONFIG_PATH=/tmp/build/alsa_file_device.conf ZEM_ALSA_FILE_DIR=/tmp/played \
        /tmp/build/examples/tone_example > /tmp/tone.log" ||
    { tail -n 20 "$work/out/configure.log" "$work/out/build.log" >&2 || true; fail "the plain build failed in the root"; }
grep '^-- zem_tamrel: ' "$work/out/configure.log" > "$work/left-out" || true
[ "$(cat "$work/left-out")" = "-- zem_tamrel: leaving out the tests (not found: libgtest-dev)
-- zem_tamrel: leaving out zem-play (not found: pkg-config libsndfile1-dev)
-- zem_tamrel: leaving out the benchmarks (not found: libbenchmark-dev pkg-config libsdl2-dev portaudio19-dev libpulse-dev libpipewire-0.3-dev)
-- zem_tamrel: leaving out the PulseAudio output path (not found: pkg-config libpulse-dev)
-- zem_tamrel: leaving out the PipeWire output path (not found: pkg-config libpipewire-0.3-dev)" ] ||
    { cat "$work/out/configure.log" >&2; fail "the configure did not say which parts it left out"; }
for file in src/libzem_tamrel.so.0.1.0 examples/tone_example; do
    [ -f "$work/out/build/$file" ] || fail "the plain build made no $file"
done
for part in tests benchmarks tools; do
    [ ! -e "$work/out/build/$part" ] || fail "the plain build made $part"
done
grep -qx 'pushed 2 s of 440 Hz' "$work/out/tone.log" && [ "$(wc -c < "$work/out/played/out-48000-2-16-S16_LE.raw")" -eq $((2 * 48000 * 4)) ] ||
    fail "the example did not play its 2 s tone"
echo "ALSA-only root: the plain build made the library and the example, which played; it left out:"
sed 's/^-- zem_tamrel: leaving out /  /' "$work/left-out"

# The default preset asks for every part: each missing part fails the
# configure, the first one found stopping it; the next is seen with the
# ones before it turned off.
off=""
for case in "ZEM_BUILD_TESTS libgtest-dev" "ZEM_BUILD_PLAYER pkg-config libsndfile1-dev" \
    "ZEM_BUILD_BENCHMARKS libbenchmark-dev pkg-config libsdl2-dev portaudio19-dev libpulse-dev libpipewire-0.3-dev" \
    "ZEM_WITH_PULSEAUDIO pkg-config libpulse-dev" "ZEM_WITH_PIPEWIRE pkg-config libpipewire-0.3-dev"; do
    option=${case%% *}
    packages=${case#* }
    if in_root "cmake --preset default -B /tmp/preset $off > /tmp/preset.log 2>&1"; then
        fail "cmake --preset default $off configured without $packages"
    fi
    tr '\n' ' ' < "$work/out/preset.log" | tr -s ' ' |
        grep -qF "$option is ON, but not found: $packages. Install what is missing" ||
        { cat "$work/out/preset.log" >&2; fail "cmake --preset default $off failed without naming $packages"; }
    echo "ALSA-only root: cmake --preset default$off fails: $option needs $packages"
    off="$off -D$option=OFF"
done
echo "ALSA-only root tests passed"
