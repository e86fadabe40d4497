#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang into build-fuzz/ (FUZZ_BUILD) and
# runs each for FUZZ_SECONDS (60) on a copy of its own seeds, failing on any
# crash, leak, timeout, memory blow-up or sanitizer report. A crashing input is
# kept in build-fuzz/artifacts/ for reproducing: build-fuzz/fuzz/NAME FILE
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD:-build-fuzz}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DTEMBREL_FUZZ=ON >/dev/null
cmake --build "$build" -j"${JOBS:-2}"

# Each fuzzer's seeds, and the dictionary of those that read project text or MIDI.
seeds_of() {
  case $1 in
    decode_fuzz) echo fuzz/corpus-decode ;;
    midi_fuzz) echo fuzz/corpus-midi ;;
    *) echo fuzz/corpus ;;
  esac
}
dict_args() {
  case $1 in
    project_fuzz | json_fuzz) echo -dict=fuzz/project.dict ;;
    midi_fuzz) echo -dict=fuzz/midi.dict ;;
  esac
}

fuzzers=()
for f in "$build"/fuzz/*_fuzz; do [ -x "$f" ] && fuzzers+=("$f"); done
if [ ${#fuzzers[@]} -eq 0 ]; then
  echo "no fuzzers were built" >&2
  echo "0 passed, 1 failed"
  exit 1
fi
mkdir -p "$build/artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0 failed=0
for f in "${fuzzers[@]}"; do
  name=$(basename "$f")
  corpus="$work/$name"
  mkdir -p "$corpus"
  cp -R "$(seeds_of "$name")"/. "$corpus/"
  log="$build/$name.log"
  # shellcheck disable=SC2046 # no dictionary is no argument
  if "$f" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 $(dict_args "$name") \
      -artifact_prefix="$build/artifacts/$name-" -print_final_stats=1 "$corpus" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$name: ${runs:-?} inputs in ${seconds} s, no fault"
    passed=$((passed + 1))
  else
    echo "$name: FAILED; the end of its log ($log):"
    tail -n 40 "$log"
    failed=$((failed + 1))
  fi
done
echo "$passed $failed" >"$build/test-summary"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
