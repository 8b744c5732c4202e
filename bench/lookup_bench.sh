#!/bin/sh
# One whole local call whose caller's record lies in the last slot of a 65,536-record member
# file, beside one sequential read of the same file (cat FILE >/dev/null), in the same run.
# Usage: lookup_bench.sh BIN_DIR [RUNS] [RECORDS]
set -eu
bin_dir=$(cd "${1:?usage: lookup_bench.sh BIN_DIR [RUNS] [RECORDS]}" && pwd)
runs=${2:-15}
records=${3:-65536}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

python3 "$here/lookup_gen.py" "$work/template" "$records"
file="$work/template/VORNAXIL.DAT"

now_ns() { date +%s%N; }
median() { sort -n | awk '{v[NR]=$1} END {m=(NR%2)?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2; printf "%.2f %.2f %.2f", m/1e6, v[1]/1e6, v[NR]/1e6}'; }

: >"$work/call.ns"
: >"$work/cat.ns"
i=0
while [ "$i" -lt "$runs" ]; do
  rm -rf "$work/board"
  cp -R "$work/template" "$work/board"
  # The copy's dirty pages are flushed first, so the call pays only for its own writes.
  sync "$work/board/VORNAXIL.DAT" "$work/board"
  cat "$work/board/VORNAXIL.DAT" >/dev/null
  t0=$(now_ns)
  (cd "$work/board" && QUORVANE_LOCAL=none "$bin_dir/vornaxil" DOOR.SYS </dev/null >/dev/null)
  t1=$(now_ns)
  cat "$file" >/dev/null
  t2=$(now_ns)
  echo $((t1 - t0)) >>"$work/call.ns"
  echo $((t2 - t1)) >>"$work/cat.ns"
  # The record must have moved into slot 1 and its last slot been emptied.
  if [ "$i" -eq 0 ]; then
    head -c 16 "$work/board/VORNAXIL.DAT" | grep -q "LAST SLOT CALLER" || { echo "lookup_bench: record not moved" >&2; exit 1; }
  fi
  i=$((i + 1))
done

set -- $(median <"$work/call.ns")
call_med=$1 call_min=$2 call_max=$3
set -- $(median <"$work/cat.ns")
cat_med=$1 cat_min=$2 cat_max=$3
size=$(wc -c <"$file")
echo "member file: $records records, $size bytes; $runs runs; $(nproc) cores; $(date -u +%Y-%m-%d)"
printf "%-44s %10s %10s %10s\n" "figure (ms)" median min max
printf "%-44s %10s %10s %10s\n" "one whole local call, caller in the last slot" "$call_med" "$call_min" "$call_max"
printf "%-44s %10s %10s %10s\n" "cat VORNAXIL.DAT >/dev/null" "$cat_med" "$cat_min" "$cat_max"
awk -v a="$call_med" -v b="$cat_med" 'BEGIN {printf "call / read: %.1f (goal: at most 3)\n", a / b}'
