#!/bin/sh
# Runs a command against a PulseAudio server of its own with one null sink,
# which consumes audio in real time. The server lives in a private runtime
# directory; ALSA's default PCM goes to it through the pulse plugin. The
# server is stopped by its pid when the command ends.
#
# By default a stream of silence keeps the sink awake, as a busy desktop's
# would be; with --idle nothing does, so the first stream after the start,
# and any after the sink has been idle, is held back as on an idle machine.
#
# With --exact the sink is a pipe instead (module-pipe-sink, paced by the
# clock, which never rewinds what it has written): ZEM_RECORD_MONITOR_EXACT
# then reads what the server writes into it, bit for bit and with no
# client of the server's in between. A null sink's monitor misses what the
# sink renders again when a stream starts or restarts at once (a rewind).
#
# With --other-sink a second null sink, zem_other, is there for the
# playback streams to be moved to (ZEM_MOVE_TO_OTHER_SINK, and back with
# ZEM_MOVE_TO_FIRST_SINK); ZEM_RECORD_OTHER_EXACT records it.
#
# usage: with_pulse_null_sink.sh [--idle] [--exact] [--other-sink] COMMAND [ARG...]
set -eu
idle="" exact="" other=""
while :; do
    case "${1:-}" in
    --idle) idle=1 ;;
    --exact) exact=1 ;;
    --other-sink) other=1 ;;
    *) break ;;
    esac
    shift
done
runtime=$(mktemp -d "${TMPDIR:-/tmp}/zem-pulse.XXXXXX")
export XDG_RUNTIME_DIR="$runtime" HOME="$runtime" PULSE_RUNTIME_PATH="$runtime/pulse"
export PULSE_SERVER="unix:$runtime/native"
unset PULSE_COOKIE DISPLAY

cat > "$runtime/asound.conf" <<CONF
pcm.!default { type pulse }
ctl.!default { type pulse }
CONF
export ALSA_CONFIG_PATH="$runtime/asound.conf"

sink="module-null-sink sink_name=zem_null"
if [ -n "$exact" ]; then
    mkfifo "$runtime/zem_null.pipe"
    sink="module-pipe-sink sink_name=zem_null file=$runtime/zem_null.pipe format=s16le rate=44100 channels=2"
    sink="$sink use_system_clock_for_timing=yes"
fi
pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n --use-pid-file=no \
    --log-target=file:"$runtime/pulse.log" \
    --load="module-native-protocol-unix socket=$runtime/native auth-anonymous=1" \
    --load="$sink" \
</dev/null >/dev/null 2>&1 &
server=$!
keepalive=""
stop() {
    [ -n "$keepalive" ] && { kill "$keepalive" 2>/dev/null || true; wait "$keepalive" 2>/dev/null || true; }
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    rm -rf "$runtime"
}
trap stop EXIT INT TERM

tries=0
until pactl info >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ] || ! kill -0 "$server" 2>/dev/null; then
        echo "with_pulse_null_sink: the PulseAudio server did not start" >&2
        cat "$runtime/pulse.log" >&2 2>/dev/null || true
        exit 1
    fi
    sleep 0.1
done
# An idle null sink wakes only every two seconds, which stalls a new stream
# for up to that long. A low-latency stream of silence keeps it awake, as a
# sound card would be.
if [ -z "$idle" ]; then
    pacat --raw --latency-msec=20 </dev/zero >/dev/null 2>&1 &
    keepalive=$!
    sleep 2.2
fi
export ZEM_SOUND_SERVER=PulseAudio ZEM_SOUND_SERVER_PID="$server"
# One line per playback stream, and per recording stream.
export ZEM_LIST_PLAYBACK_STREAMS="pactl list short sink-inputs"
export ZEM_LIST_RECORD_STREAMS="pactl list short source-outputs"
# Records what the sink plays, as raw 44100 Hz stereo S16_LE on stdout,
# until SIGINT.
export ZEM_RECORD_MONITOR="exec parec -d zem_null.monitor --raw --format=s16le --rate=44100 --channels=2 --latency-msec=10"
# The same at the sink's own rate (ZEM_SERVER_RATE), so that a stream
# played at that rate is recorded bit for bit.
export ZEM_SERVER_RATE=44100 ZEM_RECORD_MONITOR_EXACT="$ZEM_RECORD_MONITOR"
# Opens the pipe, says so (ZEM_MONITOR_READY), then copies it out.
[ -z "$exact" ] || export ZEM_RECORD_MONITOR_EXACT="exec 3<'$runtime/zem_null.pipe'; : >\"\$ZEM_MONITOR_READY\"; exec cat <&3"
if [ -n "$other" ]; then
    pactl load-module module-null-sink sink_name=zem_other >/dev/null
    export ZEM_RECORD_OTHER_EXACT="$(echo "$ZEM_RECORD_MONITOR_EXACT" | sed 's/zem_null/zem_other/')"
    move_to() { echo "pactl list short sink-inputs | while read -r id rest; do pactl move-sink-input \$id $1; done"; }
    export ZEM_MOVE_TO_OTHER_SINK="$(move_to zem_other)" ZEM_MOVE_TO_FIRST_SINK="$(move_to zem_null)"
fi
"$@"
