#!/usr/bin/env bash
# Installs the Debian package on this machine and uses it as a person would:
#   scripts/check_deb.sh build/tembrel_VERSION_ARCH.deb [SCREENSHOT.png]
# As root, on a Debian 12 machine that may be changed (the package stays
# installed): apt installs the file with what it depends on; the composer is
# started with the desktop entry's Exec line under Xvfb and must show its
# window (saved to SCREENSHOT.png if given); the installed tembrel-cli renders
# the demo, and the installed manual pages open.
# Needs xvfb, xdotool, x11-apps and netpbm besides the package's own needs.
set -euo pipefail
deb=${1:?usage: scripts/check_deb.sh PACKAGE.deb [SCREENSHOT.png]}
shot=${2:-}
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")

fail() {
  echo "check_deb: $*" >&2
  exit 1
}

[ "$(id -u)" = 0 ] || fail "run as root: it installs the package"
echo "== $(basename "$deb"): $(du -k "$deb" | cut -f1) KiB"
dpkg-deb --field "$deb" Depends | tr ',' '\n' | sed 's/^ */   /'
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >/dev/null

entry=/usr/share/applications/dostavel.tembrel.desktop
[ -f "$entry" ] || fail "no desktop entry at $entry"
exec_line=$(sed -n 's/^Exec=//p' "$entry" | head -1)
# %f stands for a file the desktop passes; none here.
command=${exec_line//%f/}
command=${command//%F/}
echo "== Exec: $exec_line"

work=$(mktemp -d)
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x900x24 >/dev/null 2>&1 &
xvfb=$!
app=
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
sleep 1
# A fresh user's data folder, so no saved session is restored.
(cd "$work" && DISPLAY=$display XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config $command \
  >"$work/app.log" 2>&1) &
app=$!
window=
for _ in $(seq 1 30); do
  window=$(DISPLAY=$display xdotool search --onlyvisible --name Tembrel 2>/dev/null | tail -1) || true
  [ -n "$window" ] && break
  kill -0 "$app" 2>/dev/null || fail "the composer exited: $(cat "$work/app.log")"
  sleep 0.5
done
[ -n "$window" ] || fail "no Tembrel window after 15 s: $(cat "$work/app.log")"
echo "== window $(DISPLAY=$display xdotool getwindowname "$window")"
if [ -n "$shot" ]; then
  sleep 2
  DISPLAY=$display xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$shot"
  echo "== screenshot $shot"
fi

out=$(cd "$work" && tembrel-cli render --demo --source pattern --out "$work/demo.flac" --quiet)
echo "== tembrel-cli render: $out"
[ -s "$work/demo.flac" ] || fail "the installed tembrel-cli wrote no file"
echo "== $(tembrel-cli --version), $(tembrel --version)"
man -P cat tembrel-cli >/dev/null 2>&1 || [ ! -x /usr/bin/man ] || fail "man tembrel-cli does not open"
echo "check_deb: ok"
