#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine with what building and running Pellwyn needs, builds the
# program alone (no tests, no benchmarks) into build-run/ and starts it.
# A second start skips both when nothing changed: the set-up when scripts/setup.sh is the same as
# at the last successful set-up, the build when no source file (tracked or new) differs from the
# last successful build. PELLWYN_REBUILD=1 forces both.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${PELLWYN_BUILD_DIR:-build-run}"
mkdir -p "$build"

fingerprint() {
  # Every file git would track (committed, changed or new), by content.
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
      { xargs -0 sha1sum 2>/dev/null || true; } | sha1sum | cut -d' ' -f1
  else
    date +%s%N  # not a clone: always build
  fi
}

setup_stamp="$build/.setup-stamp"
setup_now="$(sha1sum scripts/setup.sh | cut -d' ' -f1)"
if [ "${PELLWYN_REBUILD:-0}" != 0 ] || [ "$(cat "$setup_stamp" 2>/dev/null)" != "$setup_now" ]; then
  bash scripts/setup.sh run
  echo "$setup_now" >"$setup_stamp"
fi

build_stamp="$build/.build-stamp"
build_now="$(fingerprint)"
if [ "${PELLWYN_REBUILD:-0}" != 0 ] || [ "$(cat "$build_stamp" 2>/dev/null)" != "$build_now" ] ||
  [ ! -x "$build/src/app/pellwyn" ]; then
  PELLWYN_BUILD_DIR="$build" bash scripts/build.sh -DPELLWYN_BUILD_TESTS=OFF -DPELLWYN_BUILD_BENCH=OFF
  echo "$build_now" >"$build_stamp"
fi
exec "$build/src/app/pellwyn"
