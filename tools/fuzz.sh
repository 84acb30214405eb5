#!/usr/bin/env bash
# Runs every fuzz target of build-fuzz for SECONDS each, on the seed corpus
# of fuzz/corpus/<target>. KEEP=1 merges the entries that add coverage into
# that corpus; PARALLEL=1 starts every target at once. Prints each target's
# executions and findings; exits 1 when any target found something (the
# input is kept in build-fuzz/findings/<target>/).
set -euo pipefail
cd "$(dirname "$0")/.."
# Absolute paths: a target may change its working directory.
top=$PWD

seconds=${1:-60}
keep=${KEEP:-1}
parallel=${PARALLEL:-0}
bin=$top/build-fuzz/bin
work=$top/build-fuzz/fuzz-run
findings_dir=$top/build-fuzz/findings

run_target() {
  local name=$1 program=$bin/fuzz_$1
  local corpus=$top/fuzz/corpus/$name new=$work/new/$name findings=$findings_dir/$name
  rm -rf "$new"
  mkdir -p "$new" "$findings" "$corpus"
  # New entries go into the first folder; the tree's corpus is only read.
  "$program" -max_total_time="$seconds" -max_len=4096 -timeout=10 -close_fd_mask=3 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$new" "$corpus" >"$work/$name.log" 2>&1 || true
  if [ "$keep" = 1 ]; then
    "$program" -merge=1 -max_len=4096 -close_fd_mask=3 "$corpus" "$new" >"$work/$name.merge.log" 2>&1 || true
  fi
}

mkdir -p "$work"
# The targets' board folders: in memory where there is room (file writes on
# a disk cost most of a settings run), removed at the end even when a target
# stopped without cleaning up.
scratch_base=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch_base=/dev/shm
TMPDIR=$(mktemp -d "$scratch_base/solvane-fuzz-XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
# TARGETS="ntptime settings" runs only those.
read -r -a targets <<<"${TARGETS:-}"
if [ ${#targets[@]} -eq 0 ]; then
  for program in "$bin"/fuzz_*; do targets+=("${program#"$bin"/fuzz_}"); done
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $bin" >&2; exit 1; }
for name in "${targets[@]}"; do rm -rf "${findings_dir:?}/$name"; done

if [ "$parallel" = 1 ]; then
  for name in "${targets[@]}"; do run_target "$name" & done
  wait
else
  for name in "${targets[@]}"; do run_target "$name"; done
fi

found=0
printf '%-16s %12s %8s %8s  %s\n' target executions exec/s corpus finding
for name in "${targets[@]}"; do
  log=$work/$name.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  entries=$(find "fuzz/corpus/$name" -type f | wc -l)
  finding=none
  if [ -n "$(ls -A "$findings_dir/$name")" ] || grep -q "ERROR: libFuzzer\|ERROR: AddressSanitizer\|runtime error" "$log"; then
    finding="see $log"
    found=1
  fi
  printf '%-16s %12s %8s %8s  %s\n' "$name" "${runs:-?}" "${rate:-?}" "$entries" "$finding"
done
exit $found
