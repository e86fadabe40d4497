#!/usr/bin/env bash
# Builds the core floors (audio, composer, music, tools) and their tests with
# AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ and runs
# them: tests that can only fail by crashing mean something here. The window
# and the live-device tests stay out (no GUI in this build; -E below).
# Extra arguments go to ctest, e.g. scripts/sanitize.sh -R Convolver
set -euo pipefail
cd "$(dirname "$0")/.."
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DTEMBREL_SANITIZE=ON -DTEMBREL_BUILD_GUI=OFF -DTEMBREL_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"${JOBS:-2}"
# The sanitizers' options are set on each test (see tembrel_add_test), so a
# plain `ctest --test-dir build-asan` runs the same way.
exec scripts/ctest.sh build-asan -E '^Live' "$@"
