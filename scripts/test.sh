#!/usr/bin/env bash
# Builds and runs the whole test suite: the development build (with the Qt
# window's tests offscreen, and again on an X server under Xvfb), the core
# under AddressSanitizer + UndefinedBehaviorSanitizer, the threaded tests
# under ThreadSanitizer, and a bounded run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
# The tests talk to loopback servers only; a proxy the user's shell names
# (for the package installs above) must not route them.
unset http_proxy https_proxy all_proxy no_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY NO_PROXY

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export CTEST_OUTPUT_ON_FAILURE=1
status=0

run_config() {  # name, ctest arguments...; builds the targets in $targets, or all
  local name=$1; shift
  echo "== build: $name"
  cmake --preset "$name" >/dev/null
  cmake --build --preset "$name" -j "$jobs" ${targets:+--target $targets}
  echo "== tests: $name"
  ctest --test-dir "build/$name" -j "$jobs" --timeout 600 "$@" 2>&1 | tee "build/$name/ctest.log" || status=1
  tally "build/$name/ctest.log"
}
tally() {  # a ctest log: "N% tests passed, F tests failed out of T"
  local line
  line=$( { grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" || true; } | tail -n 1)
  if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    failed=$((failed + BASH_REMATCH[1]))
    passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
  else
    status=1
  fi
}
passed=0
failed=0

targets=
# The window's tests run offscreen here; their copies labelled xcb run next
# on an X server (Xvfb, a 1920 x 1080 screen), one at a time: they click and
# type for real, and share the pointer and the keyboard focus.
run_config dev -LE xcb
echo "== tests: dev, the window on an X server (Xvfb)"
xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --test-dir build/dev -j 1 --timeout 600 -L xcb 2>&1 | tee build/dev/ctest-xvfb.log || status=1
tally build/dev/ctest-xvfb.log
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_config asan -LE gui
# The tsan build makes only the executables of the tests it runs, those that
# the dev build lists as labelled threaded (the programs they start come
# along as their dependencies).
targets=$(ctest --test-dir build/dev -L threaded --show-only=json-v1 | python3 -c '
import json, os, sys
print(" ".join(sorted({os.path.basename(t["command"][0]) for t in json.load(sys.stdin)["tests"] if t.get("command")})))')
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_config tsan -L threaded
targets=

if [ -f fuzz/CMakeLists.txt ]; then
  echo "== build: fuzz"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  scripts/run-fuzzers.sh build/fuzz "${TIDEWELL_FUZZ_SECONDS:-20}" || status=1
fi

echo "tests: $passed passed, $failed failed"
exit $status
