#!/usr/bin/env bash
# Builds the headless libraries and their tests a second time, in Debug with AddressSanitizer and
# UndefinedBehaviorSanitizer, into ./build-asan (no application, no benchmarks), and runs those
# tests. A memory error, a leak or undefined behaviour fails the test that caused it.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${PELLWYN_ASAN_BUILD_DIR:-build-asan}"
PELLWYN_BUILD_DIR="$BUILD_DIR" CMAKE_BUILD_TYPE=Debug bash scripts/build.sh \
  -DPELLWYN_SANITIZE=ON -DPELLWYN_BUILD_APP=OFF -DPELLWYN_BUILD_BENCH=OFF
export QT_QPA_PLATFORM=offscreen
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "${PELLWYN_JOBS:-2}" "$@"
