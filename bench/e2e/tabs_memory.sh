#!/usr/bin/env bash
# Resident memory of Pellwyn with one tab of 2000 full lines, with ten such tabs, and at 1 to 30
# seconds after nine of them are closed (the freed screens and scrollbacks should go back to the
# system within moments, without waiting for more output). Linux only; needs Xvfb and xdotool.
# Usage: bench/e2e/tabs_memory.sh [path/to/pellwyn]
# Environment: TABS_DISPLAY (default :78), PELLWYN_GRID (default 120x40).
# Printing figures is all it does: nothing here passes or fails.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
bin=${1:-$repo/${PELLWYN_BUILD_DIR:-build}/src/app/pellwyn}
ctl_bin=$(dirname "$bin")/../ctl/pellwyn-ctl
[ -x "$ctl_bin" ] || ctl_bin=$repo/${PELLWYN_BUILD_DIR:-build}/src/ctl/pellwyn-ctl
display=${TABS_DISPLAY:-:78}
[ -x "$bin" ] || { echo "no Pellwyn binary at $bin" >&2; exit 1; }
[ -x "$ctl_bin" ] || { echo "no pellwyn-ctl next to it or in the build" >&2; exit 1; }

work=$(mktemp -d)
mkdir -p "$work/home"
echo "PS1='$ '" > "$work/home/.bashrc"
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
app=""
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null
    kill "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
sleep 1
sock=$work/ctl.sock
env -i PATH=/usr/bin:/bin HOME="$work/home" DISPLAY="$display" SHELL=/bin/bash LANG=C.UTF-8 \
    USER="${USER:-root}" XDG_RUNTIME_DIR="$work" PELLWYN_CONTROL_SOCKET="$sock" \
    PELLWYN_GRID="${PELLWYN_GRID:-120x40}" "$bin" >/dev/null 2>&1 &
app=$!
ctl() { "$ctl_bin" --socket "$sock" "$@" >/dev/null 2>&1; }
rss() { awk '/VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$app/status"; }
for _ in $(seq 100); do [ -S "$sock" ] && ctl state && break; sleep 0.1; done
sleep 1
fill='for i in $(seq 1 2200); do printf "%04d %0116d\n" $i 0; done'
ctl run_command tab=1 "command=$fill"
sleep 3
one=$(rss)
echo "one tab of 2000 full lines:  $one MiB"
for _ in $(seq 9); do ctl new_tab; done
sleep 2
for t in $(seq 2 10); do ctl run_command tab="$t" "command=$fill"; done
sleep 6
echo "ten such tabs:               $(rss) MiB"
for _ in $(seq 9); do
    ctl switch_tab n=2
    sleep 0.2
    DISPLAY=$display xdotool key ctrl+shift+w
    sleep 0.2
done
closed=$EPOCHREALTIME
for s in 1 2 3 5 10 30; do
    while awk -v now="$EPOCHREALTIME" -v t0="$closed" -v s="$s" 'BEGIN {exit !(now - t0 < s)}'; do
        sleep 0.1
    done
    echo "nine closed, after ${s}s:      $(rss) MiB   (one full tab: $one MiB)"
done
