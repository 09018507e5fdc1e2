#!/usr/bin/env bash
# Resident memory of Pellwyn while one tab prints a long flood without prompts or pauses
# (`yes | head -c BYTES`), with the history database on: command capture keeps only the flood's
# first and last bytes (a head buffer and a tail ring) and stores it as one record, so memory and
# the database should stay flat however long the flood runs. Prints the resident size every few
# seconds, the flood's rate, and the resident size and database size afterwards. Linux only.
# Usage: bench/e2e/flood_memory.sh [path/to/pellwyn] [bytes, default 2000000000]
# Environment: FLOOD_DISPLAY (default :79), FLOOD_INTERVAL (seconds between samples, default 5).
# Printing figures is all it does: nothing here passes or fails.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
bin=${1:-$repo/${PELLWYN_BUILD_DIR:-build}/src/app/pellwyn}
bytes=${2:-2000000000}
display=${FLOOD_DISPLAY:-:79}
interval=${FLOOD_INTERVAL:-5}
[ -x "$bin" ] || { echo "no Pellwyn binary at $bin (build it first, or pass its path)" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
sleep 1

# The tab's "shell": waits a moment, floods, reports the times, then idles.
cat > "$work/flood-shell" <<EOS
#!/bin/bash
[ "\${1:-}" = -c ] && exec /bin/bash "\$@"
sleep 1
t0=\$EPOCHREALTIME
yes | head -c $bytes
t1=\$EPOCHREALTIME
echo "\$t0 \$t1" > "$work/result.tmp" && mv "$work/result.tmp" "$work/result"
exec sleep 3600
EOS
chmod +x "$work/flood-shell"
mkdir -p "$work/home"

env -i PATH=/usr/bin:/bin DISPLAY="$display" HOME="$work/home" LANG=C.UTF-8 USER="${USER:-root}" \
    SHELL="$work/flood-shell" "$bin" >/dev/null 2>&1 &
app_pid=$!

rss() { awk '/^VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$app_pid/status"; }
peak() { awk '/^VmHWM/ {printf "%.1f", $2 / 1024}' "/proc/$app_pid/status"; }
db_mb() { du -sm "$work/home/.local/share/Pellwyn" 2>/dev/null | cut -f1; }

printf 'flood of %s bytes (yes) in one tab, history on\n' "$bytes"
start=$SECONDS
while [ ! -e "$work/result" ]; do
    kill -0 "$app_pid" 2>/dev/null || { echo "Pellwyn ended early" >&2; exit 1; }
    sleep "$interval"
    printf '  %4ds  resident %7s MiB   database %6s MB\n' $((SECONDS - start)) "$(rss)" "$(db_mb)"
done
read -r t0 t1 < "$work/result"
python3 -c "print('  flood rate %.1f MB/s (%.0f s)' % ($bytes / 1e6 / ($t1 - $t0), $t1 - $t0))"
sleep 10
printf '  10 s after the flood: resident %s MiB, peak %s MiB, database %s KB\n' "$(rss)" "$(peak)" \
    "$(du -sk "$work/home/.local/share/Pellwyn" 2>/dev/null | cut -f1)"
