# Shared by the scripts: the repo's root, root rights and the Debian packages the project needs.
# shellcheck shell=bash

repo_root() { cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd; }

# Runs a command as root: directly when we are root, else through sudo.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# build_preset PRESET [TARGET...]: configures the CMake preset (quietly) and builds its build
# preset, all of it or the targets named.
build_preset() {
    local preset=$1
    shift
    cmake --preset "$preset" >/dev/null
    if [ $# -gt 0 ]; then
        cmake --build --preset "$preset" -j "$(jobs)" --target "$@"
    else
        cmake --build --preset "$preset" -j "$(jobs)"
    fi
}

# rerun_as_root WHY "$@": runs the calling script again under sudo, with its arguments, unless it
# runs as root already; WHY says what needs root.
rerun_as_root() {
    local why=$1
    shift
    [ "$(id -u)" -eq 0 ] && return 0
    echo "note: $why; re-running with sudo"
    exec sudo -E "$0" "$@"
}

# Installs the Debian packages that are not installed yet (apt-get update once, only if needed).
ensure_packages() {
    local missing=()
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "== installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What building the tool needs.
BUILD_PACKAGES=(build-essential cmake qt6-base-dev qt6-base-dev-tools libgl-dev fonts-wqy-microhei nlohmann-json3-dev librelp-dev)
# What the tests need besides: GoogleTest, the private test LAN, the XMODEM receiver of lrzsz,
# a virtual display (and xdotool to press its boxes) for the demo, screenshots and the second-copy
# test, and rsyslog as the syslog collector that the log relay forwards to (with its TLS driver and
# its RELP input, and openssl for the certificates the TLS tests make).
TEST_PACKAGES=(googletest libgtest-dev libgmock-dev iproute2 util-linux lrzsz socat xvfb xauth xdotool
    x11-apps imagemagick procps rsyslog rsyslog-gnutls rsyslog-relp openssl)

jobs() { nproc 2>/dev/null || echo 2; }
