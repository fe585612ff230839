# Sourced by linux.sh, with its $debs, $library_deb, $dev_deb, $player_deb:
# installs the three packages into the system with apt-get, builds hosts
# against the system install and plays through them and the installed
# zem-play, renders the installed manual page, then purges the packages and
# checks that nothing of them is left. Runs as root; one such test at a time
# on the machine (a lock), and the packages are purged on every way out, so
# that no other test finds the library under /usr for longer than this one.
system_packages="libzem-tamrel0 libzem-tamrel-dev zem-play"
[ "$(id -u)" -eq 0 ] || fail "installing the packages into the system needs root"

installed_packages() {
    dpkg-query -W -f='${Package} ${Status}\n' $system_packages zem-tamrel 2>/dev/null |
        awk '$NF == "installed" || $NF == "unpacked" || $NF == "half-configured" { print $1 }'
}
purge_packages() {
    env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=600 $system_packages \
        > "$work/purge.log" 2>&1
}

exec 9> /run/lock/zem-tamrel-system-install.lock
flock 9
[ -z "$(installed_packages)" ] ||
    fail "already installed before the test: $(installed_packages | tr '\n' ' ')(not touched)"
at_exit() { purge_packages || cat "$work/purge.log" >&2; }
env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 \
    "$library_deb" "$dev_deb" "$player_deb" > "$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "apt-get install of the three packages failed"; }
[ "$(installed_packages | LC_ALL=C sort | tr '\n' ' ')" = "libzem-tamrel-dev libzem-tamrel0 zem-play " ] ||
    fail "apt-get did not install the three packages"

# Nothing to say where the library is: the system's own directories.
unset PKG_CONFIG_PATH
[ "$(pkg-config --cflags --libs zem_tamrel | tr -d " ")" = "-lzem_tamrel" ] ||
    fail "pkg-config prints '$(pkg-config --cflags --libs zem_tamrel)' for the system install"
g++ -std=c++17 -o "$work/system-pkg-config-host" "$consumers/play_pattern.cpp" $(pkg-config --cflags --libs zem_tamrel)
plays system-pkg-config "$work/system-pkg-config-host"
cmake -S "$consumers/find_package" -B "$work/system-find-package" >/dev/null
cmake --build "$work/system-find-package" -j "$jobs" >/dev/null
plays system-find-package "$work/system-find-package/play_pattern"

new_device system-zem-play
ALSA_CONFIG_PATH=$device_conf zem-play -q --raw --rate 44100 --channels 2 --bits 16 - < "$input" ||
    fail "the installed zem-play: exit status $?"
check_capture system-zem-play
zem-play --version | grep -Eqx "library /usr/lib/$multiarch/libzem_tamrel\.so\.0\.1\.0: ${version_pattern#^}" ||
    fail "the installed zem-play --version does not name /usr/lib/$multiarch/libzem_tamrel.so.0.1.0: $(zem-play --version)"
[ "$(man -w zem-play)" = /usr/share/man/man1/zem-play.1.gz ] || fail "man finds no zem-play page"
LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -Tutf8 -Z zem-play > /dev/null 2> "$work/man.err"
[ ! -s "$work/man.err" ] || { cat "$work/man.err" >&2; fail "man zem-play warns"; }
MANWIDTH=80 man -P cat zem-play 2>/dev/null | grep -q '^EXIT STATUS' || fail "man zem-play shows no EXIT STATUS"
echo "system install: pkg-config, find_package and zem-play played byte-exact; man zem-play renders"

purge_packages || { cat "$work/purge.log" >&2; fail "apt-get purge failed"; }
at_exit() { :; }
[ -z "$(installed_packages)" ] || fail "still installed after the purge: $(installed_packages | tr '\n' ' ')"
for deb in "$library_deb" "$dev_deb" "$player_deb"; do
    for file in $(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\.||'); do
        [ ! -e "$file" ] && [ ! -L "$file" ] || fail "$file is left after the purge"
    done
done
exec 9>&-
echo "system install: purged, nothing left"
