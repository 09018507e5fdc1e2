#!/usr/bin/env bash
# Configures and builds Pellwyn into ./build (two parallel jobs: the machines have two cores).
# A warning in Pellwyn's own code fails the build (PELLWYN_WARNINGS_AS_ERRORS=OFF to allow it).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${PELLWYN_BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" \
  -DPELLWYN_WARNINGS_AS_ERRORS="${PELLWYN_WARNINGS_AS_ERRORS:-ON}" "$@" >/dev/null
cmake --build "$BUILD_DIR" -j "${PELLWYN_JOBS:-2}"
