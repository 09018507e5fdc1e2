#!/usr/bin/env bash
# Runs the engine's libFuzzer target (built by CMake with clang, see tests/terminal/CMakeLists.txt)
# for a few seconds on a corpus seeded with the recorded program streams. Exit status 0: no crash
# found.
# Usage: run_fuzz.sh <fuzz program> <source dir> <work dir> [seconds]
set -euo pipefail
bin=$1
src=$2
work=$3
seconds=${4:-5}
if [[ ! -x $bin ]]; then
    echo "run_fuzz.sh: $bin is missing; build the target terminal_parser_fuzz_target first" >&2
    exit 1
fi
mkdir -p "$work/corpus"
# Seeds: the recorded streams (with a size prefix) and a few hand-written sequences.
for f in "$src"/tests/terminal/data/*.bin; do
    seed="$work/corpus/$(basename "$f")"
    [[ -f $seed ]] || { printf 'P\030\040'; head -c 4000 "$f"; } >"$seed"
done
printf '\x50\x18\x10\x1b[?1049h\x1b[2;5r\x1b[?6h\x1b[3L\xe4\xb8\xad\xcc\x81\x1b]8;;http://x\x07a\x1b]52;c;aGk=\x07' >"$work/corpus/hand1"
printf '\x0a\x05\x03\x1b[38:2::1:2:3m\x1bP$qm\x1b\\\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26;27;28;29;30;31;32;33;34m' >"$work/corpus/hand2"
exec "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$work/corpus"
