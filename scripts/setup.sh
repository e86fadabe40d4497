#!/usr/bin/env bash
# Installs every Debian 12 package Tembrel needs to build, test and run.
# Idempotent and quiet: prints nothing unless something goes wrong.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-private-dev libgl-dev
  librtaudio-dev libfftw3-dev
  librtmidi-dev jackd2 libjack-jackd2-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libsqlite3-dev
  rapidjson-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth fonts-dejavu-core xdotool libsm-dev
  pulseaudio pulseaudio-utils libasound2-plugins sox ffmpeg
  dpkg-dev file desktop-file-utils appstream shared-mime-info
)

# Node.js runs the official protocol client that the agent tests speak
# through; a machine that has it from elsewhere keeps its own.
command -v npm >/dev/null || PACKAGES+=(nodejs npm)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# That client, from the npm registry at the version the lock file names. A
# failure here is reported, not fatal: only the tests that need it fail.
client() {
  local dir
  dir="$(dirname "$0")/../tests/mcp"
  [ -d "$dir/node_modules/@modelcontextprotocol/sdk" ] && return 0
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null 2>&1) ||
    echo "setup: the protocol client could not be installed from the npm registry" >&2
}

if [ ${#missing[@]} -eq 0 ]; then
  client
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
log=$(mktemp)
export DEBIAN_FRONTEND=noninteractive
if ! { $SUDO apt-get update -qq && $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  exit 1
fi
rm -f "$log"
client
