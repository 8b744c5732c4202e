#!/bin/sh
# Runs every fuzz target for SECONDS seconds (JOBS at a time) from its seed corpus in
# tests/fuzz/corpus/<target>/, new inputs going to a scratch corpus, and prints each target's
# executions. Exits 1 when any target finds a crash, a sanitizer report or a broken property;
# the input that did it is kept as build-fuzz/crashes/<target>/.
# Usage: tests/fuzz/run.sh BUILD_DIR SECONDS JOBS
set -u
build=$1
seconds=$2
jobs=${3:-2}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/crashes"

run_one() {
  name=$1
  mkdir -p "$work/$name" "$build/crashes/$name"
  log="$work/$name.log"
  if TMPDIR="$work" "$build/bin/$name" -max_total_time="$seconds" -print_final_stats=1 \
       -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$build/crashes/$name/" \
       "$work/$name" "$here/corpus/$name" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz $name: ${runs:-?} executions, no findings"
  else
    echo "fuzz $name: FAILED (input kept in $build/crashes/$name/)"
    grep -E 'ERROR|SUMMARY|runtime error|deadly signal' "$log" | head -5
    return 1
  fi
}

status=0
names=$(cd "$here/corpus" && ls)
running=0
pids=""
for name in $names; do
  run_one "$name" > "$work/$name.result" &
  pids="$pids $!"
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    for p in $pids; do wait "$p" || status=1; done
    pids=""
    running=0
  fi
done
for p in $pids; do wait "$p" || status=1; done
failed=0
passed=0
for name in $names; do
  cat "$work/$name.result"
  if grep -q FAILED "$work/$name.result"; then failed=$((failed + 1)); else passed=$((passed + 1)); fi
done
echo "fuzz: $passed passed, $failed failed"
exit $status
