#!/usr/bin/env bash
# Records the pty streams that the differential test replays: real full-screen programs run
# under util-linux `script` at a fixed size with keystrokes fed on a timer. The files are
# NAME_COLSxROWS.bin holding the raw output bytes (script's own header and trailer removed).
# Re-run by hand when a fixture should change; the test never runs this.
set -euo pipefail
cd "$(dirname "$0")"
export TERM=xterm-256color LANG=C.UTF-8 LC_ALL=C.UTF-8
SRC=../../../src/core/terminal

# record NAME COLS ROWS KEYSCRIPT COMMAND
# KEYSCRIPT is bash code whose output (with its sleeps) is typed into the program.
record() {
    local name=$1 cols=$2 rows=$3 keys=$4 cmd=$5 raw
    raw=$(mktemp)
    bash -c "$keys" | script -q -e -c "stty rows $rows cols $cols; $cmd" "$raw" >/dev/null 2>&1 || true
    # Drop the "Script started ..." line and the "Script done ..." trailer.
    python3 - "$raw" "${name}_${cols}x${rows}.bin" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
data = data[data.index(b'\n') + 1:]
end = data.rfind(b'\nScript done')
if end >= 0:
    data = data[:end]
open(sys.argv[2], 'wb').write(data)
PY
    rm -f "$raw"
    echo "$name: $(wc -c <"${name}_${cols}x${rows}.bin") bytes"
}

record vim 80 24 \
    "sleep 1; printf '30j'; sleep .3; printf '\x06'; sleep .3; printf '\x06'; sleep .3; printf '\x15';
     sleep .3; printf '/case\r'; sleep .3; printf 'n'; sleep .3; printf 'ohello world, wide 中文 and é'; sleep .3;
     printf '\x1b'; sleep .3; printf ':set nu\r'; sleep .3; printf 'G'; sleep .3; printf 'gg'; sleep .3;
     printf ':vsplit\r'; sleep .3; printf '\x17l'; sleep .3; printf '40j'; sleep .3; printf ':qa!\r'; sleep .5" \
    "vim -u NONE -N -i NONE -c 'syntax on' -c 'set laststatus=2 ruler' $SRC/csi.cpp"

record less 80 24 \
    "sleep .5; printf ' '; sleep .3; printf ' '; sleep .3; printf 'b'; sleep .3; printf '/while\r'; sleep .3;
     printf 'n'; sleep .3; printf 'G'; sleep .3; printf 'g'; sleep .3; printf 'q'; sleep .3" \
    "less -R $SRC/parser.cpp"

record top 100 30 "sleep 1.2; printf 'q'; sleep .3" "top -d 0.4"

record tmux 80 24 "sleep 2.5" \
    "tmux -L pellwyn-record -f /dev/null new-session 'ls -la --color=always /usr/lib | head -30; printf \"\\e[1;32mdone\\e[0m 中文\\n\"; sleep 1'"

record lsgit 80 24 "sleep 1" \
    "ls -la --color=always /usr/bin | head -80; git -C $SRC log --graph --color=always --stat -12 | cat"
