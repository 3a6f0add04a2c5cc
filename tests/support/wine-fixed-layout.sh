# Sourced first by every script that starts wine: runs the script again without address-space
# randomization (setarch -R, the ADDR_NO_RANDOMIZE personality), which wine and every process it
# starts then inherit. Use: source .../wine-fixed-layout.sh (before the arguments are shifted).
#
# Why: Debian's wine 8 starts without wine's preloader, from a loader linked at the fixed address
# 0x7d000000, and the kernel puts that program's heap (brk) at a random place up to 1 GB above
# it. Where the heap covers 0x7ffe0000, at which wine maps Windows' shared user data later in the
# start, the process ends before the program runs:
#   err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018
# (about 1 start in 2500 here; docs/windows-under-wine.md has the figures). Without randomization
# the heap begins right after the loader, 47 MB below, every time.
# shellcheck shell=bash

if [ -r /proc/self/personality ] && (((0x$(cat /proc/self/personality) & 0x0040000) == 0)); then
    if command -v setarch >/dev/null; then
        exec setarch "$(uname -m)" -R "${BASH:-bash}" "$0" "$@"
    fi
    echo "note: no setarch here; wine starts with address-space randomization" >&2
fi
