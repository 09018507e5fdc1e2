#!/usr/bin/env bash
# Installs the Debian 12 packages Pellwyn needs. `setup.sh` installs everything building, running
# and testing needs; `setup.sh run` only what building and running the program needs (no test
# tools, no test oracles). Idempotent: packages already present are left alone.
set -euo pipefail

BUILD=(
  # toolchain and build
  build-essential cmake ninja-build pkg-config git ccache
  # libraries
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev
  libsqlite3-dev nlohmann-json3-dev libutf8proc-dev
)
RUN=(
  # programs the terminal uses
  bash lsof procps util-linux coreutils xdg-utils
  # windowing for the program
  libxkbcommon-x11-0 libxcb-cursor0 libxcb-icccm4 libxcb-image0 libxcb-keysyms1
  libxcb-randr0 libxcb-render-util0 libxcb-shape0 libxcb-xinerama0 libxcb-xkb1
  qt6-qpa-plugins
  # fonts: terminal text, colour emoji, CJK fallback, icons
  fonts-jetbrains-mono fonts-noto-color-emoji fonts-noto-cjk fonts-dejavu-core
  fonts-material-design-icons-iconfont
)
TEST=(
  clang libclang-rt-14-dev clang-format sqlite3
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # test oracle for the terminal engine; vttest side by side with xterm for checks by eye
  libvterm-dev vttest xterm
  # programs the tests drive
  python3 vim-tiny less tmux
  # the other shells whose integration the tests start for real
  zsh fish
  # a real X server and input for the tests that need one
  xvfb xauth x11-utils xdotool imagemagick
  # the package's checks: its desktop entry and AppStream metadata
  desktop-file-utils appstream
)

case "${1:-all}" in
  run) PACKAGES=("${BUILD[@]}" "${RUN[@]}") ;;
  all) PACKAGES=("${BUILD[@]}" "${RUN[@]}" "${TEST[@]}") ;;
  *) echo "usage: setup.sh [run|all]" >&2; exit 2 ;;
esac

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi
