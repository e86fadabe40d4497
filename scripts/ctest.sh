#!/usr/bin/env bash
# Runs the tests of one build: scripts/ctest.sh BUILD_DIR [ctest options...]
# Under CI (CI set, not "false" or "0") a skipped test fails the run: CI
# provides every resource the tests need, so a skip there hides a failure.
# The last line is "N passed, N failed" (skips counted as failures in CI);
# the same two numbers go to BUILD_DIR/test-summary for scripts/test.sh.
set -euo pipefail
build=${1:?usage: scripts/ctest.sh BUILD_DIR [ctest options...]}
shift
build=$(cd "$build" && pwd)
junit="$build/ctest-junit.xml"
rm -f "$junit" "$build/test-summary"

ci=false
case "${CI:-}" in "" | false | 0) ;; *) ci=true ;; esac

status=0
ctest --test-dir "$build" --no-tests=error --output-on-failure --timeout 900 -j2 \
  --output-junit "$junit" "$@" || status=$?
if [ ! -f "$junit" ]; then
  echo "ctest wrote no report (exit $status)" >&2
  echo "0 passed, 1 failed"
  exit 1
fi

# The totals are attributes of <testsuite>, one per line.
count() { sed -n "s/^[[:space:]]*$1=\"\([0-9]*\)\".*/\1/p" "$junit" | head -n1; }
tests=$(count tests) failures=$(count failures) skipped=$(count skipped) disabled=$(count disabled)
passed=$((tests - failures - skipped - disabled))
failed=$failures

if [ "$skipped" -gt 0 ]; then
  echo "Skipped tests:"
  awk '/<testcase /{ match($0, /name="[^"]*"/); name = substr($0, RSTART + 6, RLENGTH - 7) }
       /<skipped /{ print "  " name }' "$junit"
  if $ci; then
    echo "$skipped skipped under CI, where nothing may skip: counted as failed"
    failed=$((failed + skipped))
    status=1
  fi
fi

# A run that failed with nothing failing in it (no tests found, ctest
# itself failing) still counts as a failure.
[ "$status" -ne 0 ] && [ "$failed" -eq 0 ] && failed=1
echo "$passed $failed" >"$build/test-summary"
if [ "$skipped" -gt 0 ] && ! $ci; then
  echo "$passed passed, $failed failed, $skipped skipped"
else
  echo "$passed passed, $failed failed"
fi
exit "$status"
