#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, checks the formatting, builds everything and runs every test,
# then builds the headless libraries' tests again under the sanitizers and runs them
# (PELLWYN_SANITIZE=0 skips that second pass).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/format-check.sh
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "${PELLWYN_BUILD_DIR:-build}" --output-on-failure -j "${PELLWYN_JOBS:-2}" "$@"
if [ "${PELLWYN_SANITIZE:-1}" != 0 ]; then
  bash scripts/sanitize.sh
fi
