#!/usr/bin/env bash
# Everything CI checks (.ci/run), in order; each step is a script of its own
# that a developer can run alone:
#   setup      scripts/setup.sh       the Debian packages
#   build      scripts/build.sh       everything into build/
#   tests      scripts/ctest.sh build every test (a skip fails under CI)
#   sanitize   scripts/sanitize.sh    core floors' tests under ASan + UBSan
#   fuzz       scripts/fuzz_smoke.sh  each fuzzer for a minute
# The last line is the total over tests, sanitized tests and fuzzers, in the
# form "N passed, N failed"; a step that stops before counting counts as one
# failure. Setup or build failing ends the run; a failing test step does not.
set -euo pipefail
cd "$(dirname "$0")/.."

summaries=()
total_passed=0 total_failed=0
current=""

step() {
  current=$1
  start=$SECONDS
  echo "=== $1: $2"
}

# Adds a step's counts (written by scripts/ctest.sh or fuzz_smoke.sh).
count() {
  local passed failed
  read -r passed failed <"$1"
  total_passed=$((total_passed + passed)) total_failed=$((total_failed + failed))
  summaries+=("$current: $passed passed, $failed failed ($((SECONDS - start)) s)")
}

finish() {
  local status=$?
  if [ "$status" -ne 0 ] && [ -n "$current" ]; then
    summaries+=("$current: stopped (exit $status)")
    total_failed=$((total_failed + 1))
  fi
  echo "=== summary"
  for s in "${summaries[@]}"; do echo "$s"; done
  echo "$total_passed passed, $total_failed failed"
}
trap finish EXIT

step setup "installing packages"
scripts/setup.sh
summaries+=("setup: $((SECONDS - start)) s")

step build "building build/"
scripts/build.sh
summaries+=("build: $((SECONDS - start)) s")

# Runs a step that counts its tests into FILE. A failing step does not stop
# the run: the later ones still report, and the run fails at the end.
failed_steps=0
counted() {
  local file=$1
  shift
  rm -f "$file"
  if ! "$@"; then
    failed_steps=$((failed_steps + 1))
    if [ ! -f "$file" ]; then
      summaries+=("$current: stopped before counting ($((SECONDS - start)) s)")
      total_failed=$((total_failed + 1))
      return
    fi
  fi
  count "$file"
}

step tests "running every test in build/"
counted build/test-summary scripts/ctest.sh build

step sanitize "building build-asan/ with ASan and UBSan, running the core tests"
counted build-asan/test-summary scripts/sanitize.sh

step fuzz "building the fuzzers into build-fuzz/, one minute each"
counted build-fuzz/test-summary scripts/fuzz_smoke.sh
current=""
[ "$failed_steps" -eq 0 ]
