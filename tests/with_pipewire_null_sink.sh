#!/bin/sh
# Runs a command against a PipeWire server of its own with one null sink,
# which consumes audio in real time: a private session bus, pipewire and
# wireplumber in a private runtime directory, all stopped by their pids when
# the command ends. ALSA's default PCM goes to it through pipewire-alsa's
# plugin, taken from Debian's package file (not installed: the package
# conflicts with pulseaudio) at the version of the installed libpipewire,
# and kept in ZEM_PIPEWIRE_ALSA_DIR (default: a directory under TMPDIR).
#
# With --exact the sink is a pipe instead (PipeWire's pipe-tunnel, loaded by
# the server itself): ZEM_RECORD_MONITOR_EXACT then reads what the server
# writes into it, at the graph's own rate, bit for bit and with no client
# of the server's in between, which a stalled server would hold up too.
#
# usage: with_pipewire_null_sink.sh [--exact] COMMAND [ARG...]
set -eu
exact=""
if [ "${1:-}" = "--exact" ]; then
    exact=1
    shift
fi
version=$(dpkg-query -W -f='${Version}' libpipewire-0.3-0)
plugins=${ZEM_PIPEWIRE_ALSA_DIR:-${TMPDIR:-/tmp}/zem-pipewire-alsa}
mkdir -p "$plugins"
unpacked="$plugins/$version"
# One download for parallel runs: the first one unpacks, the others wait.
(
    flock 9
    if [ ! -d "$unpacked" ]; then
        scratch=$(mktemp -d "$plugins/download.XXXXXX")
        chmod 755 "$scratch"  # apt's download user writes here
        (cd "$scratch" && apt-get download -qq "pipewire-alsa=$version" >/dev/null 2>&1) || {
            echo "with_pipewire_null_sink: cannot download pipewire-alsa $version" >&2
            rm -rf "$scratch"
            exit 1
        }
        dpkg-deb -x "$scratch"/pipewire-alsa_*.deb "$scratch/root"
        mv "$scratch/root" "$unpacked"
        rm -rf "$scratch"
    fi
) 9>"$plugins/lock"
plugin=$(find "$unpacked" -name libasound_module_pcm_pipewire.so | head -n 1)
[ -n "$plugin" ] || { echo "with_pipewire_null_sink: no ALSA plugin in $unpacked" >&2; exit 1; }

runtime=$(mktemp -d "${TMPDIR:-/tmp}/zem-pipewire.XXXXXX")
export XDG_RUNTIME_DIR="$runtime" PIPEWIRE_RUNTIME_DIR="$runtime" HOME="$runtime"
export XDG_CONFIG_HOME="$runtime/config" XDG_STATE_HOME="$runtime/state" XDG_DATA_HOME="$runtime/data"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus"
unset DISPLAY PULSE_SERVER

cat > "$runtime/asound.conf" <<CONF
pcm_type.pipewire { lib "$plugin" }
pcm.!default { type pipewire }
CONF
export ALSA_CONFIG_PATH="$runtime/asound.conf"

bus="" server="" session=""
stop() {
    for pid in $session $server $bus; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$runtime"
}
trap stop EXIT INT TERM

if [ -n "$exact" ]; then
    mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d"
    mkfifo "$runtime/sink.pipe"
    cat > "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/zem-pipe-sink.conf" <<CONF
context.modules = [
    { name = libpipewire-module-pipe-tunnel
      args = { tunnel.mode = sink pipe.filename = "$runtime/sink.pipe" audio.format = S16LE audio.rate = 48000
               audio.channels = 2 audio.position = [ FL FR ] node.name = zem_null } }
]
CONF
fi

dbus-daemon --session --nofork --address="$DBUS_SESSION_BUS_ADDRESS" </dev/null >/dev/null 2>&1 &
bus=$!
pipewire </dev/null >"$runtime/pipewire.log" 2>&1 &
server=$!
fail() {
    echo "with_pipewire_null_sink: $1" >&2
    cat "$runtime/pipewire.log" "$runtime/wireplumber.log" >&2 2>/dev/null || true
    exit 1
}
tries=0
until pw-cli info 0 >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ $tries -le 100 ] && kill -0 "$server" 2>/dev/null || fail "the PipeWire server did not start"
    sleep 0.1
done
wireplumber </dev/null >"$runtime/wireplumber.log" 2>&1 &
session=$!
[ -n "$exact" ] || pw-cli create-node adapter '{ factory.name=support.null-audio-sink node.name=zem_null
    media.class=Audio/Sink object.linger=true audio.position=[FL FR] }' >/dev/null
# Streams play once the session manager has made the null sink the default.
tries=0
until pw-metadata 0 default.audio.sink 2>/dev/null | grep -q zem_null; do
    tries=$((tries + 1))
    [ $tries -le 100 ] && kill -0 "$session" 2>/dev/null || fail "the session manager did not take the null sink"
    sleep 0.1
done

export ZEM_SOUND_SERVER=PipeWire ZEM_SOUND_SERVER_PID="$server"
# One line per playback stream, and per recording stream.
export ZEM_LIST_PLAYBACK_STREAMS="pw-cli ls Node | grep Stream/Output/Audio"
export ZEM_LIST_RECORD_STREAMS="pw-cli ls Node | grep Stream/Input/Audio"
# Records what the sink plays, as raw 44100 Hz stereo S16_LE on stdout,
# until SIGINT: the tests' own recorder where the build made it
# (ZEM_PIPEWIRE_MONITOR_RECORDER), which says which cycles it missed, and
# pw-record otherwise.
# ZEM_RECORD_MONITOR_EXACT records the same at the graph's own rate
# (ZEM_SERVER_RATE), so that a stream played at that rate is recorded bit
# for bit.
export ZEM_SERVER_RATE=48000
if [ -n "$exact" ]; then
    # Opens the pipe, says so (ZEM_MONITOR_READY), then copies it out.
    export ZEM_RECORD_MONITOR_EXACT="exec 3<'$runtime/sink.pipe'; : >\"\$ZEM_MONITOR_READY\"; exec cat <&3"
elif [ -n "${ZEM_PIPEWIRE_MONITOR_RECORDER:-}" ]; then
    export ZEM_RECORD_MONITOR="exec '$ZEM_PIPEWIRE_MONITOR_RECORDER' zem_null"
    export ZEM_RECORD_MONITOR_EXACT="exec '$ZEM_PIPEWIRE_MONITOR_RECORDER' zem_null $ZEM_SERVER_RATE"
else
    export ZEM_RECORD_MONITOR="exec pw-record -P '{ stream.capture.sink=true }' --target zem_null --rate 44100 \
    --channels 2 --format s16 --latency 10ms -"
    export ZEM_RECORD_MONITOR_EXACT="exec pw-record -P '{ stream.capture.sink=true }' --target zem_null \
    --rate $ZEM_SERVER_RATE --channels 2 --format s16 --latency 10ms -"
fi
"$@"
