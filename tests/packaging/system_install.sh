# Sourced by linux.sh, which runs in a mount namespace of its own. The three
# packages are installed into a root of the test's own: an overlay over
# /usr, /etc and /var on a tmpfs, which only the test's processes see and
# which goes with them, so the machine's own packages and files stay as
# they were (dpkg -l shows the same before and after). There, hosts built
# against the system install play, and so does the installed zem-play; its
# manual page renders; then the packages are purged and nothing of them is
# left.
system_packages="libzem-tamrel0 libzem-tamrel-dev zem-play"

installed_packages() {
    dpkg-query -W -f='${Package} ${Status}\n' $system_packages 2>/dev/null |
        awk '$NF == "installed" || $NF == "unpacked" || $NF == "half-configured" { print $1 }'
}
purge_packages() {
    env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq $system_packages > "$work/purge.log" 2>&1
}

# Before the packages are installed: from here on /usr, /etc and /var are
# the test's own, and a copy of the packages the machine has installed is
# purged there.
begin_system_install() {
    [ "$(id -u)" -eq 0 ] || fail "the system install's root of its own needs root (mount namespace, overlay)"
    [ -n "${ZEM_PACKAGING_NAMESPACE:-}" ] || fail "the system install runs only in linux.sh's mount namespace"
    case $work/ in /usr/* | /etc/* | /var/*) fail "the work directory $work lies below what the overlay covers: set TMPDIR" ;; esac
    changes=$work/system-changes
    mkdir "$changes"
    mount -t tmpfs tmpfs "$changes" || fail "cannot mount a tmpfs for the system install's root"
    overlaid=""
    # The work directory is removed after this, so what is mounted below it goes first.
    at_exit() { umount -l $overlaid "$changes" 2>/dev/null || true; }
    for dir in usr etc var; do
        mkdir "$changes/$dir" "$changes/$dir-work"
        mount -t overlay overlay -o "lowerdir=/$dir,upperdir=$changes/$dir,workdir=$changes/$dir-work" "/$dir" ||
            fail "cannot lay an overlay over /$dir for the system install"
        overlaid="/$dir $overlaid"
    done
    echo "system install: into an overlay over /usr, /etc and /var that only this test sees"
    [ -z "$(installed_packages)" ] || purge_packages || { cat "$work/purge.log" >&2; fail "could not purge the packages installed before"; }
}

# Once the packages are installed ($library_deb, $dev_deb, $player_deb).
test_system_install() {
    [ "$(installed_packages | LC_ALL=C sort | tr '\n' ' ')" = "libzem-tamrel-dev libzem-tamrel0 zem-play " ] ||
        fail "the three packages are not installed"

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
    run_snippet file-plugin "$work"
    grep -Eqx "played-48000-2-16-S16_LE\.raw" "$work/snippet-file-plugin.log" ||
        { cat "$work/snippet-file-plugin.log" >&2; fail "the file plugin's block played no 48000-2-16 file"; }

    purge_packages || { cat "$work/purge.log" >&2; fail "apt-get purge failed"; }
    [ -z "$(installed_packages)" ] || fail "still installed after the purge: $(installed_packages | tr '\n' ' ')"
    for deb in "$library_deb" "$dev_deb" "$player_deb"; do
        for file in $(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\.||'); do
            [ ! -e "$file" ] && [ ! -L "$file" ] || fail "$file is left after the purge"
        done
    done
    echo "system install: purged, nothing left"
}
