#!/bin/sh
# Soak run, on demand: streams a tone in real time into a private PulseAudio
# null sink (20 ms blocks, 100 ms ahead) and reports the sound server's
# underruns of that stream (not of the sink's keep-alive), the ALSA layer's
# recoveries, the frames lost, peak memory and CPU.
#
# usage: scripts/soak.sh [seconds]   (default 1800)
#        ZEM_SOAK_BUILD_DIR (default build)
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-1800}
dir=${ZEM_SOAK_BUILD_DIR:-build}
cmake -S . -B "$dir" >/dev/null
cmake --build "$dir" -j "$(nproc)" --target soak_host >/dev/null
host="$PWD/$dir/tests/reliability/soak_host"

# The server logs a client stream's underruns at debug level only; raise its
# level through a command-line socket loaded for the purpose.
exec tests/with_pulse_null_sink.sh sh -c '
    pactl load-module module-cli-protocol-unix socket="$XDG_RUNTIME_DIR/cli" >/dev/null
    python3 -c "
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.sendall(b\"set-log-level 4\nexit\n\")
s.recv(4096)
" "$XDG_RUNTIME_DIR/cli"
    ZEM_SOAK_SERVER_LOG="$XDG_RUNTIME_DIR/pulse.log" exec "$1" "$2"
' soak "$host" "$seconds"
