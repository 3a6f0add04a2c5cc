#!/usr/bin/env bash
# Installs the Debian package into a clean Debian 12 root and runs it from there.
#
# The clean root is a minimal bookworm made once with debootstrap into a cache
# (MAROVEX_ROOT_CACHE, /var/cache/marovex/install-test). Each run lays a fresh overlay over it, so
# the cache stays clean, and runs `apt-get install ./marovex_*.deb` there, in a private mount
# namespace, with the same Debian mirror as this machine. Downloaded packages are kept in the
# cache for the next run. Then, on the private test LAN (scripts/testlan) with one simulated
# device that sends logs, the installed /usr/bin/marovex starts headless as a user, and the test
# checks that it binds its four log ports, registers as the device's log receiver and keeps
# running, and that its log file is in the user's data directory (/usr/bin takes no file from a
# user), with the device's lines, and with a first line that names the file. The package
# marovex-cli beside it is installed too, and its relay service is started as its unit would start
# it (its user, options and command line; systemd does not run in the root): it must forward the
# device's lines to a collector, write its log file under /var/lib/marovex and end cleanly with its
# summary on SIGTERM.
#
# Usage: tests/package/install_test.sh [DEB]
#   DEB   the package (default: the newest build-package/marovex_*.deb of scripts/package)
#   MAROVEX_DEVSIM   the simulator (default: build-package/tools/devsim/marovex-devsim)
#   MAROVEX_EXPECT_USER_LOG=0   only report where the log file went (for a build without the
#                               fallback to the user's directory); by default the test requires it
#   MAROVEX_ROOT_CACHE          the cache (default /var/cache/marovex/install-test)
# Needs root (re-runs itself with sudo); installs debootstrap when missing. Runs one at a time
# (a lock in the cache). Exits 77 (skipped) when this machine gives it no private network.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
source "$repo/scripts/lib/common.sh"

log_ports=(32776 1234 6085 58888)
user=tester
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f s", b - a }'; }
fail() { echo "install test: FAILED: $*" >&2; exit 1; }

# --- stage 3, on the private test LAN: run the installed window -------------------------------
if [ "${_MAROVEX_STAGE:-}" = lan ]; then
    root=$_MAROVEX_ROOT
    # Never on the host's network: the window broadcasts from its start.
    net=$(stat -L -c %i /proc/self/ns/net)
    if [ "$net" != "${MAROVEX_PRIVATE_NET:-}" ] || [ "$net" = "$_MAROVEX_HOST_NET" ]; then
        fail "not inside the private test LAN"
    fi
    mount -t proc proc "$root/proc" # this PID namespace's, for /proc/self/exe in the root
    uid=$(chroot "$root" id -u "$user")
    gid=$(chroot "$root" id -g "$user")
    install -d -m 700 -o "$uid" -g "$gid" "$root/tmp/runtime-$user"

    started=$(now)
    chroot --userspec="$uid:$gid" --groups="$gid" "$root" /usr/bin/env -i \
        HOME=/home/$user USER=$user LOGNAME=$user PATH=/usr/bin:/bin LANG=C.UTF-8 \
        XDG_RUNTIME_DIR=/tmp/runtime-$user QT_QPA_PLATFORM=offscreen \
        /usr/bin/marovex >"$_MAROVEX_WORK/marovex.out" 2>&1 </dev/null &
    pid=$!
    stop() {
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    }
    trap stop EXIT

    # The four log ports, bound by the user's process (the local port and uid columns of
    # /proc/net/udp, in this namespace).
    ports_bound() {
        local port hex
        for port in "${log_ports[@]}"; do
            hex=$(printf '%04X' "$port")
            awk -v p=":$hex" -v u="$uid" '$2 ~ p"$" && $8 == u { f = 1 } END { exit !f }' \
                /proc/net/udp || return 1
        done
    }
    for _ in $(seq 200); do
        ports_bound && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null || { cat "$_MAROVEX_WORK/marovex.out"; fail "marovex ended at start"; }
    ports_bound || fail "marovex did not bind the log ports ${log_ports[*]}"
    echo "   log ports bound after $(since "$started")"

    # The registration goes out every 3 s; the device then sends its log lines to the window.
    device_log=$TESTLAN_OUT/dev1.log
    for _ in $(seq 200); do
        grep -q "log receiver $TESTLAN_PC" "$device_log" 2>/dev/null && break
        sleep 0.1
    done
    grep -q "log receiver $TESTLAN_PC" "$device_log" || fail "the device got no registration"
    echo "   the device names $TESTLAN_PC its log receiver after $(since "$started")"
    sleep 2
    kill -0 "$pid" 2>/dev/null || { cat "$_MAROVEX_WORK/marovex.out"; fail "marovex ended"; }
    echo "   marovex still running after $(since "$started")"

    # Where the log file went: /usr/bin cannot be written by the user, so to the user's data
    # directory, and its first line names it (the file is in code page 936).
    [ ! -e "$root/usr/bin/log" ] || fail "a log directory appeared in /usr/bin"
    user_dir=/home/$user/.local/share/marovex/log
    user_logs=("$root$user_dir/"*.log)
    if [ "${MAROVEX_EXPECT_USER_LOG:-1}" = 0 ]; then
        if [ -f "${user_logs[0]}" ]; then
            echo "   log file: ${user_logs[0]#"$root"} ($(wc -l <"${user_logs[0]}") lines)"
        else
            echo "   no log file in ~/.local/share/marovex/log"
        fi
    else
        [ -f "${user_logs[0]}" ] || fail "no log file in ~/.local/share/marovex/log"
        [ "${#user_logs[@]}" -eq 1 ] || fail "more than one log file in ~/.local/share/marovex/log"
        file=${user_logs[0]#"$root"}
        first=$(head -n 1 "${user_logs[0]}" | iconv -f GBK -t UTF-8 | tr -d '\r')
        [[ $first =~ ^\[[0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9:.]{12}\]\ (.*)$ ]] ||
            fail "the log file's first line is no log line: $first"
        [ "${BASH_REMATCH[1]}" = "日志文件:$file" ] ||
            fail "the log file's first line does not name it: $first"
        grep -q "<-\[$TESTLAN_DEVICES\]  " "${user_logs[0]}" || fail "the device's log lines are not in the file"
        echo "   log file: $file ($(wc -l <"${user_logs[0]}") lines), its first line: ${BASH_REMATCH[1]}"
    fi

    if [ -x "$root/usr/bin/marovex-cli" ]; then
        chroot --userspec="$uid:$gid" "$root" /usr/bin/marovex-cli --help >/dev/null ||
            fail "marovex-cli --help"
        echo "   marovex-cli --help runs"
    fi
    stop
    trap - EXIT
    if [ -s "$_MAROVEX_WORK/marovex.out" ]; then
        echo "   marovex printed:"
        sed 's/^/     /' "$_MAROVEX_WORK/marovex.out"
    fi

    # The relay service, started as its unit starts it (systemd does not run here): its user, its
    # Environment= and then its EnvironmentFile=, its ExecStart= expanded as systemd does for these
    # words. Its collector: a UDP listener on this namespace's loopback.
    unit=$root/lib/systemd/system/marovex-relay.service
    [ -f "$unit" ] || fail "no marovex-relay.service"
    relay_user=$(sed -n 's/^User=//p' "$unit")
    relay_uid=$(chroot "$root" id -u "$relay_user") || fail "no user $relay_user"
    relay_gid=$(chroot "$root" id -g "$relay_user")
    echo 'MAROVEX_RELAY_OPTIONS="--syslog udp://127.0.0.1:5514 --facility daemon"' >>"$root/etc/default/marovex-relay"
    mapfile -t relay_argv < <(
        eval "$(sed -n 's/^Environment=/export /p' "$unit")"
        set -a
        # shellcheck disable=SC1091
        . "$root/etc/default/marovex-relay"
        set +a
        eval "argv=($(sed -n 's/^ExecStart=//p' "$unit"))"
        printf '%s\n' "${argv[@]}"
    )
    echo "   the unit runs: ${relay_argv[*]} (as $relay_user)"
    collected=$_MAROVEX_WORK/collector.txt
    socat -u UDP-RECV:5514,bind=127.0.0.1 "OPEN:$collected,creat,append" &
    collector=$!
    started=$(now)
    chroot --userspec="$relay_uid:$relay_gid" "$root" /usr/bin/env -i PATH=/usr/bin:/bin LANG=C.UTF-8 \
        "${relay_argv[@]}" >"$_MAROVEX_WORK/relay.out" 2>"$_MAROVEX_WORK/relay.err" </dev/null &
    relay=$!
    stop_relay() {
        kill -KILL "$relay" "$collector" 2>/dev/null || true
        wait "$relay" "$collector" 2>/dev/null || true
    }
    trap stop_relay EXIT
    # <30>: daemon.info, from the device's address, as marovex.
    for _ in $(seq 300); do
        grep -q "^<30>1 [^ ]* $TESTLAN_DEVICES marovex " "$collected" 2>/dev/null && break
        kill -0 "$relay" 2>/dev/null || break
        sleep 0.1
    done
    grep -q "^<30>1 [^ ]* $TESTLAN_DEVICES marovex " "$collected" 2>/dev/null ||
        { cat "$_MAROVEX_WORK/relay.err"; fail "the relay service forwarded no line of the device"; }
    echo "   the relay forwards the device's lines after $(since "$started")"
    relay_logs=("$root"/var/lib/marovex/log/*.log)
    [ -f "${relay_logs[0]}" ] || fail "no log file in /var/lib/marovex/log"
    [ "$(stat -c %u "${relay_logs[0]}")" = "$relay_uid" ] || fail "the relay's log file is not its user's"
    # systemctl stop: SIGTERM, and a clean end with the summary.
    kill -TERM "$relay"
    relay_status=0
    wait "$relay" || relay_status=$?
    kill "$collector" 2>/dev/null || true
    trap - EXIT
    # 143 (128 + SIGTERM): the unit takes it as a clean stop (SuccessExitStatus).
    [ "$relay_status" -eq 143 ] || { cat "$_MAROVEX_WORK/relay.err"; fail "the relay ended with status $relay_status on SIGTERM"; }
    grep -q '^SuccessExitStatus=143$' "$unit" || fail "the unit does not take 143 as the stop's success"
    summary=$(tail -n 1 "$_MAROVEX_WORK/relay.err")
    [[ $summary == "marovex-cli: "*" lines, in /var/lib/marovex/log/"*.log ]] ||
        { cat "$_MAROVEX_WORK/relay.err"; fail "no summary when the relay stopped"; }
    echo "   stopped by SIGTERM with status 143: $summary"
    exit 0
fi

# --- stage 2, in a private mount namespace: the overlay, the install, then the LAN ------------
if [ "${_MAROVEX_STAGE:-}" = root ]; then
    work=$_MAROVEX_WORK
    root=$work/root
    mkdir -p "$root" "$work/upper" "$work/overlay-work"
    mount -t overlay overlay -o "lowerdir=$_MAROVEX_BASE,upperdir=$work/upper,workdir=$work/overlay-work" "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount --bind "$_MAROVEX_ARCHIVES" "$root/var/cache/apt/archives"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    cp "$_MAROVEX_DEB" "$root/tmp/"
    cli_deb=$(ls "$(dirname "$_MAROVEX_DEB")"/marovex-cli_*.deb 2>/dev/null | head -1)
    [ -f "$cli_deb" ] || fail "no marovex-cli package beside $(basename "$_MAROVEX_DEB")"
    cp "$cli_deb" "$root/tmp/"

    started=$(now)
    in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "$@"; }
    apt_options=(-o Acquire::Retries=3 -o Dpkg::Options::=--force-unsafe-io)
    in_root apt-get "${apt_options[@]}" update -qq
    echo "   apt-get update in $(since "$started")"
    started=$(now)
    in_root apt-get "${apt_options[@]}" install -y -qq "/tmp/$(basename "$_MAROVEX_DEB")" \
        "/tmp/$(basename "$cli_deb")" >"$work/apt.out" 2>&1 ||
        { cat "$work/apt.out"; fail "apt-get install"; }
    # The cache of downloaded packages keeps only what the mirror still has.
    in_root apt-get autoclean -qq >/dev/null
    echo "   installed with apt-get in $(since "$started") ($(grep -c '^Setting up' "$work/apt.out") packages set up)"
    in_root dpkg-query -W -f='   ${Package} ${Version}\n' marovex marovex-cli
    for file in /usr/bin/marovex /usr/share/applications/marovex.desktop \
        /usr/share/icons/hicolor/48x48/apps/marovex.png /usr/share/man/man1/marovex.1.gz \
        /usr/share/doc/marovex/copyright /usr/bin/marovex-cli /usr/share/man/man1/marovex-cli.1.gz \
        /usr/share/doc/marovex-cli/copyright /lib/systemd/system/marovex-relay.service \
        /etc/default/marovex-relay /var/lib/marovex; do
        [ -e "$root$file" ] || fail "$file is not installed"
    done
    in_root useradd --create-home --shell /bin/sh "$user"
    umount -l "$root/proc"

    echo "== the installed window on the private test LAN"
    "$repo/scripts/testlan" --devices 1 --devsim "$_MAROVEX_DEVSIM" --devsim-args "--log-rate 5" \
        --out "$work/lan" -- env _MAROVEX_STAGE=lan _MAROVEX_ROOT="$root" "$BASH" "$0"
    exit $?
fi

# --- stage 1, on the host: the package, the cached root ---------------------------------------
if [ "$(id -u)" -ne 0 ]; then
    exec sudo -E "$0" "$@"
fi
deb=${1:-$(ls -t "$repo"/build-package/marovex_*.deb 2>/dev/null | head -1)}
[ -f "$deb" ] || fail "no package (run scripts/package, or give the .deb)"
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")
devsim=${MAROVEX_DEVSIM:-$repo/build-package/tools/devsim/marovex-devsim}
[ -x "$devsim" ] || fail "no simulator at $devsim (scripts/package builds it)"
ensure_packages debootstrap iproute2 util-linux socat
total=$(now)

cache=${MAROVEX_ROOT_CACHE:-/var/cache/marovex/install-test}
base=$cache/bookworm
mkdir -p "$cache/archives/partial"
# One run at a time: the root is made once and the downloaded packages are shared.
exec 9>"$cache/.lock"
flock 9
# The root is complete only with its mark, written last and renamed into place with it; a root
# that lost its package tools (a cleaned cache) is made again.
if [ ! -f "$base/.complete" ] || [ ! -x "$base/usr/bin/apt-get" ] || [ ! -x "$base/usr/bin/dpkg" ]; then
    rm -rf "$base"
    # The Debian mirror that this machine's apt uses, for the root and inside it.
    targets=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Created-By: Packages' | sort -u)
    mirror=$(awk '$2 == "bookworm" { print $1; exit }' <<<"$targets")
    [ -n "$mirror" ] || fail "this machine's apt has no bookworm mirror to build the root from"
    echo "== a minimal Debian 12 root in $base (once)"
    started=$(now)
    rm -rf "$base.new"
    debootstrap --variant=minbase bookworm "$base.new" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
        { tail -20 "$cache/debootstrap.log"; fail "debootstrap"; }
    awk '$2 ~ /^bookworm(-updates|-security)?$/ { print "deb " $1 " " $2 " main" }' <<<"$targets" \
        >"$base.new/etc/apt/sources.list"
    rm -rf "$base.new/var/cache/apt/archives"/*.deb "$base.new/var/lib/apt/lists"/*_Packages*
    touch "$base.new/.complete"
    mv "$base.new" "$base"
    echo "   made in $(since "$started")"
fi

echo "== $(basename "$deb") into a fresh overlay of the root"
work=$(mktemp -d /tmp/marovex-install-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0
_MAROVEX_STAGE=root _MAROVEX_WORK=$work _MAROVEX_BASE=$base _MAROVEX_ARCHIVES=$cache/archives \
    _MAROVEX_DEB=$deb _MAROVEX_DEVSIM=$devsim _MAROVEX_HOST_NET=$(stat -L -c %i /proc/self/ns/net) \
    unshare --mount --propagation private "$BASH" "$0" 9>&- || status=$?
case $status in
    0) echo "install test: passed in $(since "$total")" ;;
    77) echo "install test: SKIPPED (no private network here)" ;;
    *) echo "install test: FAILED after $(since "$total")" ;;
esac
exit "$status"
