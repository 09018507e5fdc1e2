#!/usr/bin/env bash
# End-to-end figures of the real Pellwyn window under its own Xvfb:
#  1. the shared termbench harness: `cat` of each 30 MB workload inside Pellwyn's first tab, against
#     the same `cat` through a bare pty reader in the same run (MB/s, % of the pty, CPU ms per MB
#     including the X server), time from launch to the first command of the tab's shell, resident
#     memory idle and after the flood;
#  2. key_latency.py: how long a key press takes to reach the shell of the active tab, with an idle
#     background tab and while a background tab floods output;
#  3. idle_tabs.py: the time of one directory poll and Pellwyn's CPU with 10 idle tabs over 60 s.
# Usage: bench/e2e/run.sh [path/to/pellwyn] [extra termbench arguments, e.g. peer names: st]
# Environment: TERMBENCH_DIR (the harness, default ../shared/bench next to the repository),
# E2E_WITHOUT_HISTORY=1 (a second run with the history database unavailable), and the
# harness's own knobs (TB_MB, TB_REPS, TB_STARTUP_REPS, TB_WORKLOADS, TB_DISPLAY, TB_WORK).
# Printing figures is all it does: nothing here passes or fails.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
bin=${1:-${PELLWYN_BIN:-$repo/${PELLWYN_BUILD_DIR:-build}/src/app/pellwyn}}
[ $# -gt 0 ] && shift
harness=${TERMBENCH_DIR:-$repo/../shared/bench}
[ -x "$bin" ] || { echo "no Pellwyn binary at $bin (build it first, or pass its path)" >&2; exit 1; }
[ -x "$harness/run.sh" ] || { echo "termbench harness not found at $harness (set TERMBENCH_DIR)" >&2; exit 1; }

echo "== termbench: Pellwyn ($bin) against the bare pty"
"$harness/run.sh" "pellwyn=$bin" "$@"

if [ -n "${E2E_WITHOUT_HISTORY:-}" ]; then
    # The same run with the history database out of reach (Pellwyn then runs without storing
    # anything): the difference is the cost of command capture's records in the store.
    echo
    echo "== termbench: Pellwyn without its history database"
    "$harness/run.sh" --env XDG_DATA_HOME=/proc/pellwyn-no-history "pellwyn-nohistory=$bin" "$@"
fi

echo
echo "== key press to shell, active tab, while another tab is idle / floods output"
python3 "$here/key_latency.py" "$bin"

echo
echo "== directory poll and idle CPU, 10 idle tabs"
python3 "$here/idle_tabs.py" "$bin"
