#!/usr/bin/env bash
# Builds the Debian package of Pellwyn: a release build of the program alone (no tests, no
# benchmarks) in build-package/, packed by CPack from what `cmake --install` puts in place.
# The .deb lands in the current directory, or in $PELLWYN_PACKAGE_DIR when that is set:
#   ./scripts/package.sh && sudo apt install ./pellwyn_*.deb
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${PELLWYN_PACKAGE_DIR:-$PWD}"
build="${PELLWYN_PACKAGE_BUILD_DIR:-$root/build-package}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DPELLWYN_BUILD_TESTS=OFF -DPELLWYN_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j "${PELLWYN_JOBS:-2}"
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
# CPack leaves its staging tree beside the package.
rm -rf "$out/_CPack_Packages"
ls "$out"/pellwyn_*.deb
