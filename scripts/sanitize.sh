#!/usr/bin/env bash
# Sanitizer passes over the headless code, each in a Debug build of its own (no application, no
# benchmarks), then its tests; a report fails the test that caused it.
#   address: ./build-asan, AddressSanitizer and UndefinedBehaviorSanitizer, every headless
#            library and its tests (memory errors, leaks, undefined behaviour).
#   thread:  ./build-tsan, ThreadSanitizer, only the tests of the libraries that run threads of
#            their own (pty, store, capture): data races and lock-order inversions.
# PELLWYN_SANITIZERS picks the passes ("address thread" by default); arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
PASSES="${PELLWYN_SANITIZERS:-address thread}"
JOBS="${PELLWYN_JOBS:-2}"
export QT_QPA_PLATFORM=offscreen

# The test programs of the thread pass (and the probe the pty tests start).
TSAN_TARGETS=(pellwyn_pty_tests pellwyn_pty_probe pellwyn_store_tests pellwyn_capture_tests
  pellwyn_cwd_resolver_tests pellwyn_capture_pty_tests)

address_pass() {
  local dir="${PELLWYN_ASAN_BUILD_DIR:-build-asan}"
  PELLWYN_BUILD_DIR="$dir" CMAKE_BUILD_TYPE=Debug bash scripts/build.sh \
    -DPELLWYN_SANITIZE=ON -DPELLWYN_BUILD_APP=OFF -DPELLWYN_BUILD_BENCH=OFF
  UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}" \
    ctest --test-dir "$dir" --output-on-failure -j "$JOBS" "$@"
}

thread_pass() {
  local dir="${PELLWYN_TSAN_BUILD_DIR:-build-tsan}"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELLWYN_TSAN=ON \
    -DPELLWYN_BUILD_APP=OFF -DPELLWYN_BUILD_BENCH=OFF \
    -DPELLWYN_WARNINGS_AS_ERRORS="${PELLWYN_WARNINGS_AS_ERRORS:-ON}" >/dev/null
  cmake --build "$dir" -j "$JOBS" --target "${TSAN_TARGETS[@]}"
  # Qt's own queued-call hand-over is invisible to the checker (see the file); history_size
  # keeps the earlier access's stack, which those patterns need.
  local options="suppressions=$PWD/scripts/tsan-qt.supp ignore_noninstrumented_modules=1"
  options+=" history_size=7 second_deadlock_stack=1"
  # Only what was built runs: the other suites stand in ctest as <target>_NOT_BUILT.
  local run=(ctest --test-dir "$dir" --output-on-failure -j "$JOBS" -E '_NOT_BUILT$' "$@")
  # Kernels with a wide address randomisation break the checker's memory layout; without
  # randomisation it always fits.
  if setarch "$(uname -m)" -R true 2>/dev/null; then run=(setarch "$(uname -m)" -R "${run[@]}"); fi
  TSAN_OPTIONS="$options ${TSAN_OPTIONS:-}" "${run[@]}"
}

for pass in $PASSES; do
  case "$pass" in
    address) address_pass "$@" ;;
    thread) thread_pass "$@" ;;
    *)
      echo "sanitize.sh: unknown pass '$pass' (address, thread)" >&2
      exit 2
      ;;
  esac
done
