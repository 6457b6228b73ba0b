#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time, starting from its
# committed seeds (fuzz/corpus/<target>/). Prints the executions of each run;
# fails when a target finds a crash (the input is left in build/fuzz/crashes/).
set -uo pipefail
build=${1:-build/fuzz}
seconds=${2:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
status=0
mkdir -p "$build/crashes"
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  work=$(mktemp -d)
  seeds="$root/fuzz/corpus/$name"
  [ -d "$seeds" ] || seeds=$(mktemp -d)
  log="$build/crashes/$name.log"
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/crashes/$name-" "$work" "$seeds" >"$log" 2>&1
  rc=$?
  runs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')
  if [ $rc -eq 0 ]; then
    echo "fuzz: $name ok, ${runs:-?} executions in ${seconds} s"
  else
    echo "fuzz: $name FAILED (exit $rc), see $log"; tail -n 40 "$log"; status=1
  fi
  rm -rf "$work"
done
exit $status
