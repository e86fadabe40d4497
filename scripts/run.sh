#!/usr/bin/env bash
# Sets up, builds and starts the composer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
if [ -x build/host/tembrel ]; then
  exec build/host/tembrel
fi
exec build/tools/tembrel-cli --help
