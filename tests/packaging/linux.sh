#!/bin/sh
# The library as its users get it on Linux: installed into a prefix, as a
# .deb, and as a subproject. Host programs built outside the tree by
# find_package, pkg-config, the plain compiler line and add_subdirectory,
# and the installed zem-play, play on ALSA's file plugin byte for byte.
#
# usage: tests/packaging/linux.sh BUILD_DIR   (a configured and built tree)
. "$(dirname "$0")/lib.sh"
build=$(cd "$1" && pwd)
jobs=$(nproc)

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
share/doc/zem-tamrel/copyright"
objdump -p "$prefix/lib/libzem_tamrel.so.0.1.0" | grep -Eq '^ *SONAME +libzem_tamrel\.so\.0$' ||
    fail "the SONAME is not libzem_tamrel.so.0"
[ "$(readlink "$prefix/lib/libzem_tamrel.so.0")" = libzem_tamrel.so.0.1.0 ] &&
    [ "$(readlink "$prefix/lib/libzem_tamrel.so")" = libzem_tamrel.so.0 ] ||
    fail "the library's links are wrong"
cmp -s "$source/LICENSE" "$prefix/share/doc/zem-tamrel/copyright" || fail "the copyright file is not LICENSE"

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

# The source tree added to a host's build: only the library is built, none
# of the tests' or tools' dependencies is looked for, and the host's build
# type stays unset.
cmake -S "$consumers/add_subdirectory" -B "$work/add-subdirectory" -DZEM_TAMREL_SOURCE_DIR="$source" \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON --no-warn-unused-cli >/dev/null
cmake --build "$work/add-subdirectory" -j "$jobs" >/dev/null
grep -qx 'CMAKE_BUILD_TYPE:STRING=' "$work/add-subdirectory/CMakeCache.txt" || fail "the build type was set"
for part in tests benchmarks examples tools; do
    [ ! -e "$work/add-subdirectory/zem_tamrel/$part" ] || fail "a subproject build made $part"
done
plays add-subdirectory "$work/add-subdirectory/play_pattern"

# The .deb: its control data, its files, and find_package from its contents.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/deb" > "$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
deb=$work/deb/zem-tamrel_0.1.0_amd64.deb
[ -f "$deb" ] || fail "cpack made no $deb"
dpkg-deb -I "$deb" > "$work/deb/info"
for field in 'Package: zem-tamrel' 'Version: 0.1.0' 'Architecture: amd64' \
    'Depends: .*libasound2 .*' 'Depends: .*libsndfile1 .*' 'Depends: .*libstdc\+\+6 .*'; do
    grep -Eq "^ $field\$" "$work/deb/info" || { cat "$work/deb/info" >&2; fail "the .deb lacks '$field'"; }
done
deb_files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | LC_ALL=C sort)
[ "$deb_files" = "usr/bin/zem-play
usr/include/zem_tamrel.h
usr/lib/cmake/zem_tamrel/zem_tamrelConfig.cmake
usr/lib/cmake/zem_tamrel/zem_tamrelConfigVersion.cmake
usr/lib/cmake/zem_tamrel/zem_tamrelTargets-relwithdebinfo.cmake
usr/lib/cmake/zem_tamrel/zem_tamrelTargets.cmake
usr/lib/libzem_tamrel.so
usr/lib/libzem_tamrel.so.0
usr/lib/libzem_tamrel.so.0.1.0
usr/lib/pkgconfig/zem_tamrel.pc
usr/share/doc/zem-tamrel/copyright" ] || { echo "$deb_files" >&2; fail "the .deb holds other files"; }
apt-get install --simulate "$deb" 2>&1 | grep -q '^Inst zem-tamrel ' || fail "apt-get would not install the .deb"

dpkg-deb -x "$deb" "$work/deb-root"
[ -f "$(PKG_CONFIG_PATH=$work/deb-root/usr/lib/pkgconfig pkg-config --variable=includedir zem_tamrel)/zem_tamrel.h" ] ||
    fail "the .deb's pkg-config file does not lead to its header"
cmake -S "$consumers/find_package" -B "$work/deb-find-package" -DCMAKE_PREFIX_PATH="$work/deb-root/usr" >/dev/null
cmake --build "$work/deb-find-package" -j "$jobs" >/dev/null
plays deb-find-package "$work/deb-find-package/play_pattern"
new_device deb-zem-play
ALSA_CONFIG_PATH=$device_conf "$work/deb-root/usr/bin/zem-play" -q --raw --rate 44100 --channels 2 --bits 16 - \
    < "$input" || fail "the .deb's zem-play: exit status $?"
check_capture deb-zem-play
echo "packaging tests passed"
