#!/usr/bin/env bash
# package_test.sh CHECK: one check of the Debian package (see CMakeLists.txt).
# PELLWYN_BUILD_DIR is the build tree; PELLWYN_PACKAGE_TEST_DIR where the package is built.
# Exit status 77 means skipped (a tool the check needs is not installed).
set -euo pipefail
check="$1"
build="${PELLWYN_BUILD_DIR:?}"
dir="${PELLWYN_PACKAGE_TEST_DIR:?}"
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
need() {
  command -v "$1" >/dev/null || { echo "SKIP: $1 is not installed"; exit 77; }
}
deb() {
  local found=("$dir"/deb/pellwyn_*.deb)
  [ -f "${found[0]}" ] || { echo "FAIL: no package in $dir/deb" >&2; exit 1; }
  echo "${found[0]}"
}
# The package unpacked into a fresh root of the caller's.
unpack() {
  local root
  root="$(mktemp -d "$dir/root.XXXXXX")"
  dpkg -x "$(deb)" "$root"
  echo "$root"
}

case "$check" in
build)
  rm -rf "$dir"
  mkdir -p "$dir/deb"
  (cd "$build" && cpack -G DEB -B "$dir/deb" >"$dir/cpack.log") || { cat "$dir/cpack.log"; exit 1; }
  # What the install rules put in place, for the file list to be compared with.
  DESTDIR="$dir/installed" cmake --install "$build" --prefix /usr >/dev/null
  deb >/dev/null
  ;;

files)
  # Files and links only: the folders a package lists come with them.
  dpkg-deb --fsys-tarfile "$(deb)" | tar -t | grep -v '/$' | sort >"$dir/package.list"
  (cd "$dir/installed" && find . -type f -o -type l) | sort >"$dir/installed.list"
  if ! diff -u "$dir/installed.list" "$dir/package.list"; then
    fail "the package holds other files than cmake --install installs (diff above)"
  fi
  for path in \
    ./usr/bin/pellwyn \
    ./usr/bin/pellwyn-ctl \
    ./usr/share/applications/pellwyn.desktop \
    ./usr/share/icons/hicolor/scalable/apps/pellwyn.svg \
    ./usr/share/icons/hicolor/256x256/apps/pellwyn.png \
    ./usr/share/metainfo/org.pellwyn.Pellwyn.metainfo.xml \
    ./usr/share/man/man1/pellwyn.1 \
    ./usr/share/man/man1/pellwyn-ctl.1; do
    grep -qxF "$path" "$dir/package.list" || fail "missing $path"
  done
  # Nothing of the build, the tests or the benchmarks.
  if grep -E '/include/|\.a$|\.cmake$|test|bench|/lib/.*\.so' "$dir/package.list"; then
    fail "build or test files in the package (listed above)"
  fi
  ;;

depends)
  depends="$(dpkg-deb -f "$(deb)" Depends)"
  echo "Depends: $depends"
  [ "$(dpkg-deb -f "$(deb)" Package)" = pellwyn ] || fail "the package is not called pellwyn"
  [ "$(dpkg-deb -f "$(deb)" Architecture)" = "$(dpkg --print-architecture)" ] ||
    fail "the package is not for $(dpkg --print-architecture)"
  names=" $(echo "$depends" | sed -E 's/\([^)]*\)//g; s/[,|]/ /g') "
  for needed in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libsqlite3-0 \
    libutf8proc2 libstdc++6 fonts-jetbrains-mono fonts-dejavu-core fonts-noto-color-emoji \
    bash git lsof procps; do
    case "$names" in *" $needed "*) ;; *) fail "does not depend on $needed" ;; esac
  done
  for word in $names; do
    case "$word" in
    *-dev | *gtest* | *gmock* | *benchmark* | clang* | *vterm* | vttest | xterm | xvfb | xdotool)
      fail "depends on $word, which only building or testing needs" ;;
    esac
  done
  ;;

desktop-entry)
  need desktop-file-validate
  root="$(unpack)"
  entry="$root/usr/share/applications/pellwyn.desktop"
  desktop-file-validate "$entry" || fail "desktop-file-validate rejects the entry"
  value() { sed -n "s/^$1=//p" "$entry" | head -n 1; }
  [ -x "$root/usr/bin/$(value Exec)" ] || fail "Exec=$(value Exec) is not a program of the package"
  case ";$(value Categories)" in *";TerminalEmulator;"*) ;; *) fail "not a TerminalEmulator" ;; esac
  icon="$(value Icon)"
  [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable $icon icon"
  png="$root/usr/share/icons/hicolor/256x256/apps/$icon.png"
  # The PNG header's width and height, four bytes each, after the signature and chunk head.
  size="$(od -An -tx1 -j16 -N8 "$png" 2>/dev/null | tr -d ' \n')"
  [ "$size" = 0000010000000100 ] || fail "the 256x256 icon is not 256 by 256 pixels ($size)"
  ;;

metadata)
  need appstreamcli
  root="$(unpack)"
  metainfo="$root/usr/share/metainfo/org.pellwyn.Pellwyn.metainfo.xml"
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects the metadata"
  launchable="$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")"
  [ -f "$root/usr/share/applications/$launchable" ] || fail "launchable $launchable is not installed"
  ;;

starts)
  need Xvfb
  need xdpyinfo
  root="$(unpack)"
  home="$(mktemp -d "$dir/home.XXXXXX")"
  chmod 700 "$home"
  pids=()
  cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  }
  trap cleanup EXIT
  # An X server of its own, on the first free display from 90 up.
  display=""
  for n in $(seq 90 140); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >"$dir/xvfb.log" 2>&1 &
    xpid=$!
    until xdpyinfo -display ":$n" >/dev/null 2>&1 || ! kill -0 "$xpid" 2>/dev/null; do
      sleep 0.1
    done
    if kill -0 "$xpid" 2>/dev/null; then
      display=":$n"
      pids+=("$xpid")
      break
    fi
  done
  [ -n "$display" ] || { echo "FAIL: no X server could be started" >&2; exit 1; }
  socket="$home/control.sock"
  env -i PATH=/usr/bin:/bin HOME="$home" XDG_DATA_HOME="$home/data" \
    XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home" SHELL=/bin/bash USER="${USER:-user}" \
    DISPLAY="$display" QT_QPA_PLATFORM=xcb PELLWYN_CONTROL_SOCKET="$socket" \
    "$root/usr/bin/pellwyn" >"$dir/pellwyn.log" 2>&1 &
  app=$!
  pids+=("$app")
  # Started once its control socket reports an open tab.
  state=""
  until state="$("$root/usr/bin/pellwyn-ctl" --socket "$socket" state 2>/dev/null)" &&
    [[ "$state" == *'"title"'* ]]; do
    kill -0 "$app" 2>/dev/null || { cat "$dir/pellwyn.log"; fail "pellwyn ended at start"; break; }
    sleep 0.2
  done
  echo "state: $state"
  [[ "$state" == *'"active": true'* ]] || fail "no active first tab reported"
  # Control+Shift+Q quits at once while only the idle shell runs.
  need xdotool
  window="$(DISPLAY="$display" xdotool search --sync --pid "$app" --name Pellwyn | head -n 1)"
  DISPLAY="$display" xdotool windowfocus "$window" 2>/dev/null || true
  DISPLAY="$display" xdotool key ctrl+shift+q
  status=0
  wait "$app" || status=$?
  [ "$status" -eq 0 ] || fail "pellwyn ended with status $status after Control+Shift+Q"
  ;;

*)
  echo "unknown check $check" >&2
  exit 2
  ;;
esac
[ "$failures" -eq 0 ]
