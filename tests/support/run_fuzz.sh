#!/usr/bin/env bash
# Runs a libFuzzer target (built by CMake with clang, see cmake/PellwynFuzz.cmake) for a few seconds
# on a corpus seeded from a directory of seed files. Exit status 0: no crash, sanitizer report,
# timeout or leak found.
# Usage: run_fuzz.sh <fuzz program> <seed dir> <corpus dir> [seconds]
set -euo pipefail
bin=$1
seeds=$2
corpus=$3
seconds=${4:-5}
if [[ ! -x $bin ]]; then
    echo "run_fuzz.sh: $bin is missing; build the target $(basename "$bin")_target first" >&2
    exit 1
fi
mkdir -p "$corpus"
cp -n "$seeds"/* "$corpus"/
exec "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$corpus"
