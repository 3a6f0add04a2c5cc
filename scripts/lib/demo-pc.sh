#!/usr/bin/env bash
# The PC's side of scripts/demo, run inside the test LAN: the tool on the real display, or on a
# virtual one with a scan, a screenshot and the log file printed.
set -euo pipefail
bin=${MAROVEX_DEMO_BIN:?}
out=${MAROVEX_DEMO_OUT:-$PWD}
logdir="$(dirname "$bin")/log"

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    echo "== the tool runs in the simulated lane (devices 192.168.1.201-203); close its window to end"
    exec "$bin"
fi

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$tool" "$xvfb" 2>/dev/null || true' EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

before=$(ls "$logdir" 2>/dev/null || true)
"$bin" &
tool=$!
window=""
for _ in $(seq 100); do
    window=$(xdotool search --name '^Marovex V1\.0\.9' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "the window did not show" >&2; exit 1; }
sleep 4 # the devices register and send their first log lines
# "扫描在线设备" on page 1.
xdotool mousemove --window "$window" 254 60 click 1
sleep 4
import -window root "$out/demo-screenshot.png"
echo "== screenshot: $out/demo-screenshot.png"
kill "$tool"; wait "$tool" 2>/dev/null || true

file=$(ls -t "$logdir"/*.log 2>/dev/null | head -n 1)
for f in $before; do [ "$logdir/$f" = "$file" ] && file=""; done
[ -n "$file" ] || { echo "no log file was written" >&2; exit 1; }
echo "== log file: $file (code page 936, shown here as UTF-8)"
iconv -f CP936 -t UTF-8 "$file" | tr -d '\r'
