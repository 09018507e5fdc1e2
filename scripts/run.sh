#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Pellwyn and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh -DPELLWYN_BUILD_TESTS=OFF -DPELLWYN_BUILD_BENCH=OFF
exec "${PELLWYN_BUILD_DIR:-build}/src/app/pellwyn"
