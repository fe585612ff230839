# What the tests of scripts/play-sample.sh and scripts/run-example.sh share;
# sourced, with work set to the test's directory.

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# run_script SCRIPT CONF: runs the script with ALSA's configuration from
# CONF; sets status, out and err.
run_script() {
    status=0
    ALSA_CONFIG_PATH=$2 "$1" >"$work/out" 2>"$work/err" || status=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
}
