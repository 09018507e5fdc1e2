#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Pellwyn needs.
# Idempotent: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  # toolchain and build
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev clang-format ccache
  # libraries
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev
  libsqlite3-dev sqlite3 nlohmann-json3-dev libutf8proc-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # test oracle for the terminal engine; vttest side by side with xterm for checks by eye
  libvterm-dev vttest xterm
  # programs the terminal uses or the tests drive
  bash lsof procps util-linux coreutils python3 vim-tiny less tmux
  # the other shells whose integration the tests start for real
  zsh fish
  # windowing for the program and for tests that need a real X server
  xvfb xauth x11-utils xdotool imagemagick
  libxkbcommon-x11-0 libxcb-cursor0 libxcb-icccm4 libxcb-image0 libxcb-keysyms1
  libxcb-randr0 libxcb-render-util0 libxcb-shape0 libxcb-xinerama0 libxcb-xkb1
  qt6-qpa-plugins
  # fonts: terminal text, colour emoji, CJK fallback, icons
  fonts-jetbrains-mono fonts-noto-color-emoji fonts-noto-cjk fonts-dejavu-core
  fonts-material-design-icons-iconfont
)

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
