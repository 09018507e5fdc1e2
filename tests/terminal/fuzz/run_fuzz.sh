#!/usr/bin/env bash
# Builds the engine's libFuzzer target with clang (the main build uses g++) and runs it for a few
# seconds on a corpus seeded with the recorded program streams. Exit status 0: no crash found.
# Usage: run_fuzz.sh <source dir> <work dir> [seconds]
set -euo pipefail
src=$1
work=$2
seconds=${3:-5}
mkdir -p "$work/corpus"
bin="$work/terminal_fuzz"
# Rebuild only when a source is newer than the binary.
if [[ ! -x $bin ]] || [[ -n $(find "$src/src/core/terminal" "$src/tests/terminal/fuzz" -name '*.cpp' -newer "$bin" -o -name '*.h' -newer "$bin") ]]; then
    # The engine's sources: the library minus the input encoder and selection, which it never calls.
    sources=()
    for f in "$src"/src/core/terminal/*.cpp; do
        case $(basename "$f") in input_encoder.cpp | selection.cpp) ;; *) sources+=("$f") ;; esac
    done
    clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -I"$src/src/core" \
        "${sources[@]}" "$src/tests/terminal/fuzz/terminal_fuzz.cpp" \
        $(pkg-config --cflags --libs libutf8proc) -o "$bin"
fi
# Seeds: the recorded streams (with a size prefix) and a few hand-written sequences.
for f in "$src"/tests/terminal/data/*.bin; do
    seed="$work/corpus/$(basename "$f")"
    [[ -f $seed ]] || { printf 'P\030\040'; head -c 4000 "$f"; } >"$seed"
done
printf '\x50\x18\x10\x1b[?1049h\x1b[2;5r\x1b[?6h\x1b[3L\xe4\xb8\xad\xcc\x81\x1b]8;;http://x\x07a\x1b]52;c;aGk=\x07' >"$work/corpus/hand1"
printf '\x0a\x05\x03\x1b[38:2::1:2:3m\x1bP$qm\x1b\\\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26;27;28;29;30;31;32;33;34m' >"$work/corpus/hand2"
exec "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$work/corpus"
