#!/bin/sh
# Builds the library and plays a two-second 440 Hz tone through it on ALSA's
# default device. Installs its Debian packages when missing.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target tone_example
./build/examples/tone_example
