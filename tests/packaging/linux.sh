#!/bin/sh
# The library as its users get it on Linux: installed into a prefix, as the
# Debian packages (lintian-clean, and installed into a root of the test's
# own: system_install.sh), and as a subproject. Host programs built outside the tree
# by find_package, pkg-config, the plain compiler line and add_subdirectory,
# and the installed zem-play, play on ALSA's file plugin byte for byte.
#
# usage: tests/packaging/linux.sh BUILD_DIR   (a configured and built tree; as root)

# In a mount namespace of its own, where the system install's overlay is
# seen by this test alone and goes with it.
if [ -z "${ZEM_PACKAGING_NAMESPACE:-}" ]; then
    [ "$(id -u)" -eq 0 ] || { echo "packaging test: needs root (a mount namespace for the system install)" >&2; exit 1; }
    exec unshare --mount --propagation private env ZEM_PACKAGING_NAMESPACE=1 "$0" "$@"
fi
. "$(dirname "$0")/lib.sh"
build=$(cd "$1" && pwd)
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
check_files "$prefix" "bin/zem-play
include/zem_tamrel.h
lib/cmake/zem_tamrel/zem_tamrelConfig.cmake
lib/cmake/zem_tamrel/zem_tamrelConfigVersion.cmake
lib/cmake/zem_tamrel/zem_tamrelTargets-relwithdebinfo.cmake
lib/cmake/zem_tamrel/zem_tamrelTargets.cmake
lib/libzem_tamrel.so
lib/libzem_tamrel.so.0
lib/libzem_tamrel.so.0.1.0
lib/pkgconfig/zem_tamrel.pc
share/doc/libzem-tamrel-dev/changelog.gz
share/doc/libzem-tamrel-dev/copyright
share/doc/libzem-tamrel0/changelog.gz
share/doc/libzem-tamrel0/copyright
share/doc/zem-play/changelog.gz
share/doc/zem-play/copyright
share/man/man1/zem-play.1.gz"
objdump -p "$prefix/lib/libzem_tamrel.so.0.1.0" | grep -Eq '^ *SONAME +libzem_tamrel\.so\.0$' ||
    fail "the SONAME is not libzem_tamrel.so.0"
[ "$(readlink "$prefix/lib/libzem_tamrel.so.0")" = libzem_tamrel.so.0.1.0 ] &&
    [ "$(readlink "$prefix/lib/libzem_tamrel.so")" = libzem_tamrel.so.0 ] ||
    fail "the library's links are wrong"
for package in libzem-tamrel0 libzem-tamrel-dev zem-play; do
    cmp -s "$source/LICENSE" "$prefix/share/doc/$package/copyright" || fail "$package's copyright file is not LICENSE"
done
grep -q '^prefix=${pcfiledir}/' "$prefix/lib/pkgconfig/zem_tamrel.pc" || fail "the prefix's .pc is not relocatable"

# find_package, from the prefix.
cmake -S "$consumers/find_package" -B "$work/find-package" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/find-package" -j "$jobs" >/dev/null
plays find-package "$work/find-package/play_pattern"

# A version the package does not offer is refused when the host configures.
mkdir "$work/too-new"
sed 's/find_package(zem_tamrel 0\.1 /find_package(zem_tamrel 1.0 /' \
    "$consumers/find_package/CMakeLists.txt" > "$work/too-new/CMakeLists.txt"
grep -q 'zem_tamrel 1\.0 REQUIRED' "$work/too-new/CMakeLists.txt" || fail "could not ask for version 1.0"
cp "$consumers/play_pattern.cpp" "$work/"  # its ../play_pattern.cpp, so only the version can fail it
if cmake -S "$work/too-new" -B "$work/too-new/build" -DCMAKE_PREFIX_PATH="$prefix" \
    > "$work/too-new/log" 2>&1; then
    fail "find_package(zem_tamrel 1.0) was accepted"
fi
grep -q 'compatible with requested version "1.0"' "$work/too-new/log" ||
    { cat "$work/too-new/log" >&2; fail "find_package(zem_tamrel 1.0) failed without the version message"; }
echo "find_package(zem_tamrel 1.0): refused"

# pkg-config, and the plain compiler line with an rpath.
PKG_CONFIG_PATH=$prefix/lib/pkgconfig
export PKG_CONFIG_PATH
[ "$(pkg-config --modversion zem_tamrel)" = 0.1.0 ] || fail "pkg-config gives another version"
g++ -std=c++17 -o "$work/pkg-config-host" "$consumers/play_pattern.cpp" $(pkg-config --cflags --libs zem_tamrel)
plays pkg-config env LD_LIBRARY_PATH="$prefix/lib" "$work/pkg-config-host"

g++ -std=c++17 -o "$work/plain-host" "$consumers/play_pattern.cpp" \
    -I"$prefix/include" -L"$prefix/lib" -lzem_tamrel -Wl,-rpath,"$prefix/lib"
plays compiler-line "$work/plain-host"

# The installed zem-play finds the installed library, not one beside it.
objdump -p "$prefix/bin/zem-play" | grep -Eq '^ *RUNPATH +\$ORIGIN/\.\./lib$' ||
    fail "zem-play's RUNPATH is not \$ORIGIN/../lib"
new_device zem-play
ALSA_CONFIG_PATH=$device_conf "$prefix/bin/zem-play" -q --raw --rate 44100 --channels 2 --bits 16 - < "$input" ||
    fail "zem-play: exit status $?"
check_capture zem-play

# The commit's files added to a host's build: only the library is built, none
# of the tests' or tools' dependencies is looked for, and the host's build
# type stays unset. Installing the host installs, of the library, only what
# its program needs to run; with ZEM_INSTALL, what a program builds with.
checkout_copy "$work/source"
cmake -S "$consumers/add_subdirectory" -B "$work/add-subdirectory" -DZEM_TAMREL_SOURCE_DIR="$work/source" \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON --no-warn-unused-cli >/dev/null
cmake --build "$work/add-subdirectory" -j "$jobs" >/dev/null
grep -qx 'CMAKE_BUILD_TYPE:STRING=' "$work/add-subdirectory/CMakeCache.txt" || fail "the build type was set"
for part in tests benchmarks examples tools; do
    [ ! -e "$work/add-subdirectory/zem_tamrel/$part" ] || fail "a subproject build made $part"
done
plays add-subdirectory "$work/add-subdirectory/play_pattern"
cmake --install "$work/add-subdirectory" --prefix "$work/host" >/dev/null
check_files "$work/host" "bin/play_pattern
lib/libzem_tamrel.so.0
lib/libzem_tamrel.so.0.1.0"
plays add-subdirectory-installed "$work/host/bin/play_pattern"
cmake "$work/add-subdirectory" -DZEM_INSTALL=ON >/dev/null
cmake --build "$work/add-subdirectory" -j "$jobs" >/dev/null
cmake --install "$work/add-subdirectory" --prefix "$work/host-dev" >/dev/null
for file in include/zem_tamrel.h lib/libzem_tamrel.so lib/cmake/zem_tamrel/zem_tamrelConfig.cmake \
    lib/pkgconfig/zem_tamrel.pc; do
    [ -e "$work/host-dev/$file" ] || fail "a subproject with ZEM_INSTALL=ON installed no $file"
done
echo "add-subdirectory: the host's install has the library only; with ZEM_INSTALL=ON, the header and packages too"

# The README's code blocks, run as they stand (tests/packaging/lib.sh).
check_snippet_markers
snippet quick-start | sed 's/ *#.*//' > "$work/quick-start"
[ "$(cat "$work/quick-start")" = "./scripts/play-sample.sh
./scripts/test.sh" ] || fail "the quick start is not play-sample.sh and test.sh"
# The second is what CI runs; the player's tests run the first.
grep -qx 'exec ./scripts/test.sh' "$source/.ci/run" || fail ".ci/run does not run the quick start's test.sh"
grep -q 'scripts/play-sample.sh' "$source/tools/zem-play/tests/play_sample_test.sh" ||
    fail "no test runs the quick start's play-sample.sh"
snippet tone-example | cmp -s - "$source/examples/tone_example.cpp" ||
    fail "the README's example is not examples/tone_example.cpp"
if [ "$build" = "$source/build" ]; then
    run_snippet build-by-hand "$source"  # the tree is built already: configures again, builds nothing
    run_snippet bench-setup "$source"    # builds the benchmarks' programs, which the build has made already
fi

# tone_check NAME: the example host played its tone on the device NAME, the
# same bytes as the first host did, and said what it pushed.
tone=$work/tone.raw
tone_check() {
    grep -qx 'pushed 2 s of 440 Hz' "$device/stdout" || fail "$1: said $(cat "$device/stdout")"
    played=$device/out-48000-2-16-S16_LE.raw
    [ -f "$played" ] && [ "$(wc -c < "$played")" -eq $((2 * 48000 * 4)) ] || fail "$1: did not play 2 s"
    [ -f "$tone" ] || cp "$played" "$tone"
    cmp -s "$played" "$tone" || fail "$1: played another tone"
    echo "$1: played the example's 2 s tone"
}
tone_plays() {  # NAME COMMAND...
    new_device "$1"
    ALSA_CONFIG_PATH=$device_conf "$2" > "$device/stdout" || fail "$1: exit status $?"
    tone_check "$1"
}
PREFIX=$prefix
export PREFIX
cmake_host "$work/readme-find-package" cmake-find-package
cmake -S "$work/readme-find-package" -B "$work/readme-find-package/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/readme-find-package/build" -j "$jobs" >/dev/null
tone_plays readme-find-package "$work/readme-find-package/build/tone_example"
cmake_host "$work/readme-add-subdirectory" cmake-add-subdirectory
cmake -S "$work/readme-add-subdirectory" -B "$work/readme-add-subdirectory/build" \
    -DZEM_TAMREL_SOURCE_DIR="$work/source" >/dev/null
cmake --build "$work/readme-add-subdirectory/build" -j "$jobs" >/dev/null
tone_plays readme-add-subdirectory "$work/readme-add-subdirectory/build/tone_example"
cmake_host "$work/readme-fetchcontent-source-dir" cmake-fetchcontent-source-dir
cmake -S "$work/readme-fetchcontent-source-dir" -B "$work/readme-fetchcontent-source-dir/build" \
    -DZEM_TAMREL_SOURCE_DIR="$work/source" >/dev/null
cmake --build "$work/readme-fetchcontent-source-dir/build" -j "$jobs" >/dev/null
tone_plays readme-fetchcontent-source-dir "$work/readme-fetchcontent-source-dir/build/tone_example"
# The commit checked out, fetched from a clone of the checkout's repository
# (the test's own, so that nothing reads the user's tree).
git clone -q --bare "$source" "$work/repository.git"
cmake_host "$work/readme-fetchcontent-commit" cmake-fetchcontent-commit
cmake -S "$work/readme-fetchcontent-commit" -B "$work/readme-fetchcontent-commit/build" \
    -DZEM_TAMREL_GIT_REPOSITORY="$work/repository.git" -DZEM_TAMREL_COMMIT="$(git -C "$source" rev-parse HEAD)" \
    > "$work/fetchcontent.log" 2>&1 || { cat "$work/fetchcontent.log" >&2; fail "FetchContent of the commit failed"; }
cmake --build "$work/readme-fetchcontent-commit/build" -j "$jobs" >/dev/null
tone_plays readme-fetchcontent-commit "$work/readme-fetchcontent-commit/build/tone_example"
for snippet_name in pkg-config compiler-line
do
    name=$snippet_name
    mkdir "$work/readme-$name"
    snippet tone-example > "$work/readme-$name/tone_example.cpp"
    new_device "readme-$name"
    ALSA_CONFIG_PATH=$device_conf
    export ALSA_CONFIG_PATH
    run_snippet "$name" "$work/readme-$name"
    unset ALSA_CONFIG_PATH
    cp "$work/snippet-$name.log" "$device/stdout"
    tone_check "readme-$name"
done
unset PKG_CONFIG_PATH

# The Debian packages: the README's block, run from the top of a copy of the
# commit's files, builds them and installs them into the test's own root
# (system_install.sh), where they are tested and purged again.
. "$source/tests/packaging/system_install.sh"
checkout_copy "$work/checkout"
begin_system_install
run_snippet package-deb "$work/checkout"
debs=$work/checkout/debs
library_deb=$debs/libzem-tamrel0_0.1.0_amd64.deb
dev_deb=$debs/libzem-tamrel-dev_0.1.0_amd64.deb
player_deb=$debs/zem-play_0.1.0_amd64.deb
[ "$(cd "$debs" && ls)" = "$(printf '%s\n' "${dev_deb##*/}" "${library_deb##*/}" "${player_deb##*/}")" ] ||
    { ls "$debs" >&2; fail "package-deb.sh made other files"; }

# deb_has DEB FIELD-LINE...: each line is in the package's control data.
deb_has() {
    deb=$1
    shift
    dpkg-deb -f "$deb" > "$work/control"
    for field in "$@"; do
        grep -Eqx "$field" "$work/control" || { cat "$work/control" >&2; fail "${deb##*/} lacks '$field'"; }
    done
}
# deb_files DEB EXPECTED: the package's files and links are the lines of EXPECTED.
deb_files() {
    files=$(dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | LC_ALL=C sort)
    [ "$files" = "$2" ] || { echo "$files" >&2; fail "${1##*/} holds other files"; }
}
for deb in "$library_deb" "$dev_deb" "$player_deb"; do
    deb_has "$deb" 'Version: 0\.1\.0' 'Architecture: amd64' 'Source: zem-tamrel' \
        'Maintainer: .* <[^ @]+@[^ ]+\.invalid>'
    ! grep -E '^(Breaks|Replaces|Conflicts|Provides):' "$work/control" >&2 || fail "${deb##*/} names another package"
    package=$(dpkg-deb -f "$deb" Package)
    dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$package/copyright" | cmp -s - "$source/LICENSE" ||
        fail "$package's copyright is not LICENSE"
    dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$package/changelog.gz" | gzip -dc |
        head -n 1 | grep -qx 'zem-tamrel (0\.1\.0) unstable; urgency=medium' ||
        fail "$package's changelog.gz does not start with version 0.1.0"
done
deb_has "$library_deb" 'Package: libzem-tamrel0' 'Section: libs' 'Depends: .*libasound2 .*' \
    'Suggests: libpulse0 \| libpipewire-0\.3-0'
! grep -E '^Recommends:' "$work/control" >&2 || fail "the library's package recommends, where it suggests"
deb_has "$dev_deb" 'Package: libzem-tamrel-dev' 'Section: libdevel' 'Depends: libzem-tamrel0 \(= 0\.1\.0\)'
deb_has "$player_deb" 'Package: zem-play' 'Section: sound' 'Depends: libzem-tamrel0 \(= 0\.1\.0\), .*libsndfile1 .*'
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
deb_files "$library_deb" "usr/lib/$multiarch/libzem_tamrel.so.0
usr/lib/$multiarch/libzem_tamrel.so.0.1.0
usr/share/doc/libzem-tamrel0/changelog.gz
usr/share/doc/libzem-tamrel0/copyright"
deb_files "$dev_deb" "usr/include/zem_tamrel.h
usr/lib/$multiarch/cmake/zem_tamrel/zem_tamrelConfig.cmake
usr/lib/$multiarch/cmake/zem_tamrel/zem_tamrelConfigVersion.cmake
usr/lib/$multiarch/cmake/zem_tamrel/zem_tamrelTargets-none.cmake
usr/lib/$multiarch/cmake/zem_tamrel/zem_tamrelTargets.cmake
usr/lib/$multiarch/libzem_tamrel.so
usr/lib/$multiarch/pkgconfig/zem_tamrel.pc
usr/share/doc/libzem-tamrel-dev/changelog.gz
usr/share/doc/libzem-tamrel-dev/copyright"
deb_files "$player_deb" "usr/bin/zem-play
usr/share/doc/zem-play/changelog.gz
usr/share/doc/zem-play/copyright
usr/share/man/man1/zem-play.1.gz"
# The library's control files: shlibs and symbols for the packages built
# against it, ldconfig by trigger and no maintainer scripts.
dpkg-deb --ctrl-tarfile "$library_deb" | tar -t | sed 's|^\./||' | grep -v '^$' | LC_ALL=C sort > "$work/control-files"
[ "$(cat "$work/control-files")" = "control
md5sums
shlibs
symbols
triggers" ] || { cat "$work/control-files" >&2; fail "the library's package has other control files"; }
dpkg-deb -I "$library_deb" shlibs | grep -qx 'libzem_tamrel 0 libzem-tamrel0 (>= 0.1.0)' || fail "the shlibs file is wrong"
dpkg-deb -I "$library_deb" triggers | grep -qx 'activate-noawait ldconfig' || fail "no ldconfig trigger"
# The symbols file: the four exports, each since 0.1.0.
{
    echo 'libzem_tamrel.so.0 libzem-tamrel0 #MINVER#'
    echo '* Build-Depends-Package: libzem-tamrel-dev'
    awk '!/^#/ && NF == 4 { print " " $2 "@Base 0.1.0" }' "$source/src/api/exports.list" | LC_ALL=C sort
} > "$work/symbols"
dpkg-deb -I "$library_deb" symbols | cmp -s - "$work/symbols" ||
    { dpkg-deb -I "$library_deb" symbols >&2; fail "the symbols file does not list the four exports"; }

# lintian, pedantic and with its informational tags, finds nothing to say.
lintian -I --pedantic --fail-on error,warning,info,pedantic "$debs"/*.deb > "$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log" >&2; fail "lintian -I --pedantic reports tags"; }
! grep -E '^[A-Z]: ' "$work/lintian.log" >&2 || fail "lintian -I --pedantic reports tags"
echo "lintian -I --pedantic: no tag"

# A package build whose library exports other symbols than the symbols
# file says fails, and leaves no package: a symbol the file lacks (it is
# new), or one the file has from an earlier version that the library lost.
symbols_file=cmake/libzem-tamrel0.symbols
for change in new lost; do
    abi=$work/abi-$change
    checkout_copy "$abi"
    case $change in
    new)
        grep -v 'zem_tamrel_release()' "$source/$symbols_file" > "$abi/$symbols_file"
        error='some new symbols appeared' ;;
    lost)
        { cat "$source/$symbols_file"; echo ' (c++)"zem_tamrel_stop()@Base" 0.0.1'; } > "$abi/$symbols_file"
        error='some symbols or patterns disappeared' ;;
    esac
    if (cd "$abi" && ./scripts/package-deb.sh debs) > "$work/abi-$change.log" 2>&1; then
        fail "the package build passed with a $change symbol"
    fi
    grep -q "^dpkg-gensymbols: error: $error" "$work/abi-$change.log" ||
        { cat "$work/abi-$change.log" >&2; fail "the package build with a $change symbol failed otherwise"; }
    [ -z "$(ls "$abi/debs")" ] || { ls "$abi/debs" >&2; fail "the failed package build left files"; }
    echo "symbols check: a $change symbol fails the package build"
done

# The unpacked development package: the CMake package still works from
# wherever it lies; the .pc names the system's own paths.
dpkg-deb -x "$library_deb" "$work/deb-root"
dpkg-deb -x "$dev_deb" "$work/deb-root"
dpkg-deb -x "$player_deb" "$work/deb-root"

# Built as Debian builds: bound at load time, read-only relocations, the
# stack protector and the fortified functions.
for binary in "usr/lib/$multiarch/libzem_tamrel.so.0.1.0" usr/bin/zem-play; do
    readelf -dW "$work/deb-root/$binary" | grep -Eq '\((FLAGS|FLAGS_1)\) .*\bNOW\b' || fail "$binary is not bound now"
    readelf -lW "$work/deb-root/$binary" | grep -q 'GNU_RELRO' || fail "$binary has no RELRO"
    readelf --dyn-syms -W "$work/deb-root/$binary" > "$work/dynamic-symbols"
    grep -q ' __stack_chk_fail' "$work/dynamic-symbols" || fail "$binary has no stack protector"
    grep -Eq ' __[a-z]+_chk(@| )' "$work/dynamic-symbols" || fail "$binary calls no fortified function"
done
echo "debs: hardened (bindnow, relro, stack protector, fortify)"
pc=$work/deb-root/usr/lib/$multiarch/pkgconfig
[ "$(PKG_CONFIG_PATH=$pc pkg-config --variable=includedir zem_tamrel)" = /usr/include ] &&
    [ "$(PKG_CONFIG_PATH=$pc pkg-config --variable=libdir zem_tamrel)" = "/usr/lib/$multiarch" ] ||
    fail "the package's pkg-config file does not name /usr/include and /usr/lib/$multiarch"
cmake -S "$consumers/find_package" -B "$work/deb-find-package" -DCMAKE_PREFIX_PATH="$work/deb-root/usr" >/dev/null
cmake --build "$work/deb-find-package" -j "$jobs" >/dev/null
plays deb-find-package "$work/deb-find-package/play_pattern"

test_system_install
echo "packaging tests passed"
