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
# E2E_WITHOUT_HISTORY=1 (Pellwyn also without its history database, in the same rounds),
# E2E_TERMBENCH_ONLY=1 (stop after the termbench part), E2E_GRID (Pellwyn's grid, default 120x40
# like the harness's peers; it reaches Pellwyn as PELLWYN_GRID), and the
# harness's own knobs (TB_MB, TB_REPS, TB_STARTUP_REPS, TB_WORKLOADS, TB_DISPLAY, TB_WORK).
# Printing figures is all it does: nothing here passes or fails.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
bin=${1:-${PELLWYN_BIN:-$repo/${PELLWYN_BUILD_DIR:-build}/src/app/pellwyn}}
[ $# -gt 0 ] && shift
harness=${TERMBENCH_DIR:-$repo/../shared/bench}
# The harness starts every terminal without arguments: Pellwyn takes its grid from the environment.
export PELLWYN_GRID=${E2E_GRID:-120x40}
[ -x "$bin" ] || { echo "no Pellwyn binary at $bin (build it first, or pass its path)" >&2; exit 1; }
[ -x "$harness/run.sh" ] || { echo "termbench harness not found at $harness (set TERMBENCH_DIR)" >&2; exit 1; }

if [ -n "${E2E_WITHOUT_HISTORY:-}" ]; then
    # Pellwyn twice in the same rounds, the second time with the history database out of reach
    # (it then runs without storing anything): the difference is the cost of command capture's
    # records in the store, measured under the same conditions, run for run.
    nohistory=$(mktemp -d)/pellwyn-nohistory
    printf '#!/bin/bash\nXDG_DATA_HOME=/proc/pellwyn-no-history exec %q "$@"\n' "$(realpath "$bin")" > "$nohistory"
    chmod +x "$nohistory"
    # The harness's scratch folder holds the history database of the runs with history.
    work=${TB_WORK:-$(python3 -c 'import tempfile; print(tempfile.gettempdir())')/termbench}
    db=$work/home/.local/share/Pellwyn/pellwyn.db
    db_bytes() { { stat -c %s "$db" "$db-wal" 2>/dev/null || true; } | awk '{s += $1} END {print s + 0}'; }
    db_before=$(db_bytes)
    echo "== termbench: Pellwyn ($bin) with and without its history database, against the bare pty"
    log=$(mktemp)
    "$harness/run.sh" --env "PELLWYN_GRID=$PELLWYN_GRID" "pellwyn=$bin" "pellwyn-nohistory=$nohistory" "$@" | tee "$log"
    rm -rf "$(dirname "$nohistory")"
    raw=$(sed -n 's/^raw results: //p' "$log" | tail -n 1)/raw.jsonl
    rm -f "$log"
    echo
    echo "== what the history costs: Pellwyn with it against Pellwyn without it, same rounds"
    [ -f "$raw" ] && python3 "$here/history_cost.py" "$raw"
    echo
    echo "history database ($db): $db_before bytes before the run, $(db_bytes) after"
else
    echo "== termbench: Pellwyn ($bin) against the bare pty"
    "$harness/run.sh" --env "PELLWYN_GRID=$PELLWYN_GRID" "pellwyn=$bin" "$@"
fi
[ -n "${E2E_TERMBENCH_ONLY:-}" ] && exit 0

echo
echo "== key press to shell, active tab, while another tab is idle / floods output"
python3 "$here/key_latency.py" "$bin"

echo
echo "== directory poll and idle CPU, 10 idle tabs"
python3 "$here/idle_tabs.py" "$bin"
