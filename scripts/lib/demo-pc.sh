#!/usr/bin/env bash
# The PC's side of scripts/demo, run inside the test LAN: the tool on the real display, or on a
# virtual one with a scan, a screenshot of the list of devices found and the log file printed.
set -euo pipefail
bin=${MAROVEX_DEMO_BIN:?}
out=${MAROVEX_DEMO_OUT:-$PWD}
logdir="$(dirname "$bin")/log"
devices=${TESTLAN_DEVICES:?}

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    echo "== the tool runs in the simulated lane (devices ${devices// /, }); close its window to end"
    exec "$bin"
fi

# Runs until `$@` holds, at most $1 tenths of a second; false when it never did.
wait_until() {
    local tenths=$1
    shift
    for _ in $(seq "$tenths"); do
        "$@" && return 0
        sleep 0.1
    done
    "$@"
}

tool=""
xvfb=""
work=$(mktemp -d /tmp/marovex-demo.XXXXXX)
# shellcheck disable=SC2317 # run by the EXIT trap
cleanup() {
    [ -n "$tool" ] && kill "$tool" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$work"
    return 0
}
trap cleanup EXIT

# A free display number, chosen by the server itself.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
wait_until 100 test -s "$work/display" || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY

before=$(ls "$logdir" 2>/dev/null || true)
"$bin" &
tool=$!
window=""
found_window() {
    window=$(xdotool search --name '^Marovex V1\.0\.9' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ]
}
wait_until 100 found_window || { echo "the window did not show" >&2; exit 1; }

# This run's log file, once it exists.
file=""
new_log_file() {
    local f
    for f in "$logdir"/*.log; do
        [ -e "$f" ] || continue
        grep -qxF "$(basename "$f")" <<<"$before" || { file=$f; return 0; }
    done
    return 1
}
# Every device sends log lines once the tool's first registration (3 s after start) has named
# this PC as their receiver.
logging() {
    local address
    new_log_file || return 1
    for address in $devices; do
        grep -qF "<-[$address]" "$file" || return 1
    done
}
wait_until 150 logging || { echo "the devices sent no log lines" >&2; exit 1; }

# "扫描在线设备" on page 1, then the list's drop-down arrow, so that the screenshot shows the
# devices that answered.
xdotool mousemove --window "$window" 254 60 click 1
sleep 1
xdotool mousemove --window "$window" 189 61 click 1
sleep 1
import -window root "$out/demo-screenshot.png"
echo "== screenshot: $out/demo-screenshot.png"
xdotool key --window "$window" Escape
kill "$tool"
wait "$tool" 2>/dev/null || true
tool=""

echo "== log file: $file (code page 936, shown here as UTF-8)"
iconv -f CP936 -t UTF-8 "$file" | tr -d '\r'
