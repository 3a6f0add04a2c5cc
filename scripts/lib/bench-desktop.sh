# The shipped binaries as a user starts them, measured from outside; sourced by scripts/bench for
# its --pc steps, inside the private test LAN (device 1 binds its own address only, so that the
# minimal receiver can take TCP 1234 on a second address of that device's namespace).
#
#   desktop_step plain|bridge ROUNDS IMAGE RATES...
#       `marovex` on Xvfb (xcb), without or with the accessibility bridge (a session bus, the
#       AT-SPI registry, QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 and a listener that follows text as a
#       screen reader does). Each round: the window's upgrade to the minimal receiver, clicked
#       with X input events, then the minimal sender to it; then the same on a busy lane. Then a
#       10-s log flood at each RATE while _NET_WM_PING round trips time the GUI thread.
#   cli_upgrade_step ROUNDS IMAGE
#       `marovex-cli upgrade IMAGE` and the minimal sender in turn, to the minimal receiver.
#   cli_logs_step RATE SECONDS [syslog]
#       `marovex-cli logs` under two floods of RATE/2 each; with syslog, forwarding to a local
#       rsyslog over TCP too.
# Every transfer is timed by the receiver (first byte of block 1 to EOT): one clock for all.

readonly RECEIVER_ADDR=192.168.1.250
probe() { /usr/bin/python3 "$BENCH_SRC/bench/desktop_probe.py" "$@"; }

# The minimal receiver on RECEIVER_ADDR:1234 in device 1's namespace; its times in $times.
start_receiver() {
    read -r ns _ <<<"$TESTLAN_NAMESPACES"
    ip netns exec "$ns" ip addr add "$RECEIVER_ADDR/24" dev eth0
    times=$TESTLAN_OUT/times.txt
    : >"$times"
    ip netns exec "$ns" "$BENCH_BIN/bench/marovex-bench-receiver" "$RECEIVER_ADDR:1234" "$TESTLAN_OUT/rimage.bin" \
        "$times" &
    receiver=$!
    for _ in $(seq 100); do
        ip netns exec "$ns" awk '$2 ~ /:04D2$/ && $4 == "0A" { f = 1 } END { exit !f }' /proc/net/tcp && return 0
        sleep 0.02
    done
    return 1
}
# wait_times KEY COUNT SECONDS: until $times has COUNT lines starting with KEY.
wait_times() {
    local i
    for i in $(seq $(($3 * 20))); do
        [ "$(grep -c "^$1" "$times")" -ge "$2" ] && return 0
        sleep 0.05
    done
    return 1
}
last_phase() { grep '^block_phase_ms=' "$times" | tail -n 1 | cut -d= -f2; }
# The minimal sender from this PC, timed at the receiver: prints KEY=ms.
minimal_round() {
    local n
    n=$(grep -c '^block_phase_ms=' "$times" || true)
    "$BENCH_BIN/bench/marovex-bench-minimal" xmodem-send "$RECEIVER_ADDR" 1234 "$1" >/dev/null
    wait_times block_phase_ms= $((n + 1)) 10 && echo "$2=$(last_phase)"
    cmp -s "$1" "$TESTLAN_OUT/rimage.bin" || echo "$2_image_differs=1"
}

start_display() {
    # A display number of its own, far from the usual ones: the socket's path under /tmp is shared
    # with every other namespace of this machine, and a client that takes the path (python-xlib
    # does) must reach this server, not another one that came and went.
    local n
    for _ in $(seq 20); do
        n=$((300 + RANDOM % 600))
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
    done
    Xvfb ":$n" -noreset -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 100); do [ -S "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
    DISPLAY=:$n
    mkdir -p -m 700 "$TESTLAN_OUT/run"
    export DISPLAY XDG_RUNTIME_DIR=$TESTLAN_OUT/run
}

# start_tool: `marovex` as the desktop starts it; sets tool and win.
start_tool() {
    QT_QPA_PLATFORM=xcb "$BENCH_BIN/src/app/marovex" >>"$TESTLAN_OUT/tool.log" 2>&1 &
    tool=$!
    win=$(probe window "$tool" 20 | cut -d= -f2)
    [ -n "$win" ]
}
stop_tool() {
    kill "$tool" 2>/dev/null || true
    wait "$tool" 2>/dev/null || true
}
xy() { grep "^$1=" "$TESTLAN_OUT/places.txt" | cut -d= -f2 | tr , ' '; }
# One upgrade by the window, as a technician clicks it: page 2, the address, "打开设备", then once
# the link is up "下载程序" and the image in the file dialog. Prints KEY=ms (timed at the receiver).
tool_round() {
    local image=$1 key=$2 n r
    n=$(grep -c '^block_phase_ms=' "$times" || true)
    r=$(grep -c '^link' "$times" || true)
    local ready
    ready=$(grep -c '^ready' "$times" || true)
    start_tool || return 1
    xdotool windowfocus --sync "$win"
    # shellcheck disable=SC2046 # the two coordinates
    xdotool mousemove $(xy tab2) click 1 sleep 0.2
    # shellcheck disable=SC2046
    xdotool mousemove $(xy edt_ip2) click 1 key ctrl+a type "$RECEIVER_ADDR"
    # shellcheck disable=SC2046
    xdotool mousemove $(xy btn_open) click 1
    wait_times link $((r + 1)) 30 || { echo "$key""_no_link=1"; stop_tool; return 1; }
    sleep 0.3
    # shellcheck disable=SC2046
    xdotool mousemove $(xy btn_update) click 1
    for _ in $(seq 100); do
        [ "$(xdotool search --onlyvisible --pid "$tool" 2>/dev/null | wc -l)" -ge 2 ] && break
        sleep 0.05
    done
    sleep 0.2
    xdotool type "$image"
    local profiler=""
    if [ -n "${PROFILE_THREADS:-}" ]; then
        # The counting starts first, then the transfer.
        "${PROFILE_THREADS}" "$tool" $((ready + 1)) $((n + 1)) >"$TESTLAN_OUT/profile.txt" &
        profiler=$!
        sleep 1
    fi
    xdotool key Return
    wait_times block_phase_ms= $((n + 1)) 60 && echo "$key=$(last_phase)"
    cmp -s "$image" "$TESTLAN_OUT/rimage.bin" || echo "$key""_image_differs=1"
    [ -z "$profiler" ] || { wait "$profiler"; cat "$TESTLAN_OUT/profile.txt"; }
    stop_tool
}

# Per thread during one transfer: CPU time and context switches from /proc (every thread of the
# window, also one that starts meanwhile), and each thread's system calls from strace -ff, in a
# second transfer (tracing slows every call; its counts are the figure, not its times).
thread_snapshot() { # PID: "tid comm utime+stime(ticks) voluntary nonvoluntary" per thread
    local t
    for t in /proc/"$1"/task/*; do
        awk -v tid="${t##*/}" -v comm="$(tr ' ' '_' <"$t/comm")" '
            FNR == NR { sub(/^.*\) /, ""); split($0, f, " "); cpu = f[12] + f[13]; next }
            /^voluntary_ctxt_switches/ { v = $2 } /^nonvoluntary_ctxt_switches/ { n = $2 }
            END { print tid, comm, cpu, v, n }' "$t/stat" "$t/status" 2>/dev/null
    done
}
profile_threads() { # PID READY_COUNT PHASE_COUNT: from the start sequence's end to the EOT
    wait_times ready "$2" 30
    thread_snapshot "$1" >"$TESTLAN_OUT/threads-before.txt"
    wait_times block_phase_ms= "$3" 30
    thread_snapshot "$1" >"$TESTLAN_OUT/threads-after.txt"
    awk -v hz="$(getconf CLK_TCK)" 'FNR == NR { c[$1] = $3; v[$1] = $4; n[$1] = $5; next }
        { d = $3 - c[$1]; dv = $4 - v[$1]; dn = $5 - n[$1]
          if (d > 0 || dv + dn > 2) printf "thread %s-%s cpu_ms %.0f\nthread %s-%s switches %d\n", $2, $1, 1000 * d / hz, $2, $1, dv + dn }' \
        "$TESTLAN_OUT/threads-before.txt" "$TESTLAN_OUT/threads-after.txt"
}
strace_threads() { # PID READY_COUNT PHASE_COUNT: from the file chosen to the EOT
    rm -rf "$TESTLAN_OUT/strace"
    mkdir -p "$TESTLAN_OUT/strace"
    strace -f -ff -qq -o "$TESTLAN_OUT/strace/t" -p "$1" 2>/dev/null &
    local tracer=$!
    wait_times block_phase_ms= "$3" 60
    kill -INT "$tracer" 2>/dev/null
    wait "$tracer" 2>/dev/null || true
    local f tid
    for f in "$TESTLAN_OUT/strace"/t.*; do
        tid=${f##*.}
        awk -v t="$(tr ' ' '_' <"/proc/$1/task/$tid/comm" 2>/dev/null || echo gone)-$tid" '
            { sub(/\(.*/, ""); n[$0]++ } END { for (c in n) if (n[c] > 2) printf "thread %s %s %d\n", t, c, n[c] }' "$f"
    done
}

# The log file the window (or the command line) wrote last, under DIR.
newest_log() { find "$1" -name '*.log' -printf '%T@ %p\n' 2>/dev/null | sort -n | tail -n 1 | cut -d' ' -f2-; }
# Lines of a flood from FROM in FILE.
flood_lines() { grep -ac "#[0-9]* $2" "$1" || true; }

desktop_step() {
    local mode=$1 rounds=$2 image=$3
    shift 3
    read -r _ device2 device3 <<<"$TESTLAN_DEVICES"
    read -r _ ns2 ns3 <<<"$TESTLAN_NAMESPACES"
    start_receiver || { echo "bench: the receiver did not listen" >&2; return 1; }
    start_display
    # The controls' places, through AT-SPI (the same in both modes: the window does not move).
    dbus-run-session -- bash -c '
        QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb "$1" >/dev/null 2>&1 &
        t=$!
        /usr/bin/python3 "$2" window "$t" 20 >/dev/null && /usr/bin/python3 "$2" places "$t" >"$3"
        kill "$t"; wait "$t" 2>/dev/null; true' _ "$BENCH_BIN/src/app/marovex" "$BENCH_SRC/bench/desktop_probe.py" \
        "$TESTLAN_OUT/places.txt" >/dev/null 2>&1
    grep -q '^btn_update=' "$TESTLAN_OUT/places.txt" || { echo "bench: no places of the controls" >&2; return 1; }
    if [ "$mode" = bridge ]; then
        # A session bus for the rest of the step, the registry on it, and a listener that takes
        # every text insert as a screen reader does.
        eval "$(dbus-launch --sh-syntax)"
        export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
        # (python itself in the background, not a shell around it: the kill must reach it)
        /usr/bin/python3 "$BENCH_SRC/bench/desktop_probe.py" listen 100000 >"$TESTLAN_OUT/listen.txt" 2>/dev/null &
        listener=$!
        sleep 1
    fi
    for _ in $(seq "$rounds"); do
        tool_round "$image" tool_ms
        minimal_round "$image" minimal_ms
    done
    ip netns exec "$ns2" "$BENCH_BIN/bench/marovex-bench-minimal" log-flood "$device2" "$TESTLAN_PC" 10000 600 >/dev/null &
    local f2=$!
    ip netns exec "$ns3" "$BENCH_BIN/bench/marovex-bench-minimal" log-flood "$device3" "$TESTLAN_PC" 10000 600 >/dev/null &
    local f3=$!
    for _ in $(seq "$rounds"); do
        tool_round "$image" btool_ms
        minimal_round "$image" bminimal_ms
    done
    kill "$f2" "$f3"
    wait "$f2" "$f3" 2>/dev/null || true
    # Where the time goes, per thread, during one more transfer.
    PROFILE_THREADS=profile_threads tool_round "$image" ptool_ms
    PROFILE_THREADS=strace_threads tool_round "$image" stool_ms
    # Log floods: every line in the file, the GUI thread's answers meanwhile.
    local rate
    for rate in "$@"; do
        start_tool || return 1
        sleep 1
        ip netns exec "$ns2" "$BENCH_BIN/bench/marovex-bench-minimal" log-flood "$device2" "$TESTLAN_PC" "$rate" 10 \
            >"$TESTLAN_OUT/flood.txt" &
        local f=$!
        probe ping "$win" 11 20 | sed "s/^/flood${rate}_/"
        wait "$f" || true
        sleep 1.5
        stop_tool
        echo "flood${rate}_sent=$(grep -a '^flood_sent=' "$TESTLAN_OUT/flood.txt" | cut -d= -f2)"
        echo "flood${rate}_file_lines=$(flood_lines "$(newest_log "$BENCH_BIN/src/app/log")" "$device2")"
    done
    if [ "$mode" = bridge ]; then
        kill "$listener"
        wait "$listener" 2>/dev/null || true
        cat "$TESTLAN_OUT/listen.txt"
        kill "$DBUS_SESSION_BUS_PID" 2>/dev/null || true
    fi
    kill "$receiver" "$xvfb" 2>/dev/null || true
}

cli_upgrade_step() {
    local rounds=$1 image=$2 n
    start_receiver || return 1
    for _ in $(seq "$rounds"); do
        n=$(grep -c '^block_phase_ms=' "$times" || true)
        "$BENCH_BIN/src/cli/marovex-cli" upgrade "$image" "$RECEIVER_ADDR" >"$TESTLAN_OUT/cli.txt" 2>&1 ||
            echo "cli_failed=1"
        wait_times block_phase_ms= $((n + 1)) 10 && echo "cli_ms=$(last_phase)"
        cmp -s "$image" "$TESTLAN_OUT/rimage.bin" || echo "cli_image_differs=1"
        minimal_round "$image" minimal_ms
    done
    kill "$receiver" 2>/dev/null || true
}

cli_logs_step() {
    local rate=$1 seconds=$2 syslog=${3:-} dir=$TESTLAN_OUT/cli-log args=()
    read -r _ device2 device3 <<<"$TESTLAN_DEVICES"
    read -r _ ns2 ns3 <<<"$TESTLAN_NAMESPACES"
    rm -rf "$dir"
    mkdir -p "$dir"
    if [ -n "$syslog" ]; then
        # rsyslog on this PC's loopback: TCP 10514 (octet-counted) into a file.
        cat >"$TESTLAN_OUT/rsyslog.conf" <<EOF
global(workDirectory="$TESTLAN_OUT")
module(load="imtcp")
input(type="imtcp" port="10514" address="127.0.0.1")
template(name="raw" type="string" string="%msg%\n")
action(type="omfile" file="$TESTLAN_OUT/rsyslog.out" template="raw")
EOF
        : >"$TESTLAN_OUT/rsyslog.out"
        rsyslogd -n -f "$TESTLAN_OUT/rsyslog.conf" -i "$TESTLAN_OUT/rsyslog.pid" >/dev/null 2>&1 &
        local rs=$!
        for _ in $(seq 100); do
            awk '$2 ~ /:290A$/ && $4 == "0A" { f = 1 } END { exit !f }' /proc/net/tcp && break
            sleep 0.05
        done
        args=(--syslog tcp://127.0.0.1:10514)
    fi
    "$BENCH_BIN/src/cli/marovex-cli" logs --log-dir "$dir" --for $((seconds + 4)) "${args[@]}" >/dev/null 2>"$TESTLAN_OUT/logs.err" &
    local cli=$!
    sleep 1
    ip netns exec "$ns2" "$BENCH_BIN/bench/marovex-bench-minimal" log-flood "$device2" "$TESTLAN_PC" $((rate / 2)) "$seconds" \
        >"$TESTLAN_OUT/f2.txt" &
    local f2=$!
    ip netns exec "$ns3" "$BENCH_BIN/bench/marovex-bench-minimal" log-flood "$device3" "$TESTLAN_PC" $((rate / 2)) "$seconds" \
        >"$TESTLAN_OUT/f3.txt" &
    local f3=$!
    wait "$f2" "$f3" || true
    wait "$cli" || echo "logs_status=$?"
    local file
    file=$(newest_log "$dir")
    echo "logs_sent=$(($(grep -a '^flood_sent=' "$TESTLAN_OUT/f2.txt" | cut -d= -f2) + $(grep -a '^flood_sent=' "$TESTLAN_OUT/f3.txt" | cut -d= -f2)))"
    echo "logs_file_lines=$(($(flood_lines "$file" "$device2") + $(flood_lines "$file" "$device3")))"
    if [ -n "$syslog" ]; then
        sleep 2
        echo "logs_syslog_lines=$(($(flood_lines "$TESTLAN_OUT/rsyslog.out" "$device2") + $(flood_lines "$TESTLAN_OUT/rsyslog.out" "$device3")))"
        kill "$rs" 2>/dev/null || true
    fi
}
