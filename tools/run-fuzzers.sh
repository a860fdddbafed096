#!/usr/bin/env bash
# Runs every fuzz_<name> target in BUILD_DIR for SECONDS on a scratch copy
# of its seed corpus, so that a run never rewrites the checked-in seeds.
# JOBS targets (default 1) run side by side: each is a single process on one
# core, so running them one after another left the other cores idle.
set -euo pipefail
build_dir=$1
corpus_root=$2
seconds=$3
jobs=${4:-1}
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "run-fuzzers: JOBS must be a positive number, not '$jobs'" >&2
  exit 1
fi

shopt -s nullglob
targets=()
for target in "$build_dir"/fuzz/fuzz_*; do
  [[ -x "$target" && -f "$target" ]] && targets+=("$target")
done
if [[ ${#targets[@]} -eq 0 ]]; then
  echo "run-fuzzers: no fuzz targets in $build_dir/fuzz" >&2
  exit 1
fi

# Runs one target; its exit status lands in <work>.status, which outlives
# the background job whatever order the jobs end in.
run_one() {
  local target=$1 name=$2 seeds=$3 work=$4
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$work")
  if [[ -d "$seeds" ]]; then
    args+=("$seeds")
  fi
  local status=0
  "$target" "${args[@]}" 2>"$work.log" || status=$?
  echo "$status" >"$work.status"
}

names=()
for target in "${targets[@]}"; do
  name=$(basename "$target")
  name=${name#fuzz_}
  seeds="$corpus_root/$name"
  work="$build_dir/fuzz-work/$name"
  rm -rf "$work" "$work.log" "$work.status"
  mkdir -p "$work"
  while [[ $(jobs -rp | wc -l) -ge $jobs ]]; do
    wait -n || true
  done
  echo "=== fuzz_$name for ${seconds}s (seeds: $seeds)"
  run_one "$target" "$name" "$seeds" "$work" &
  names+=("$name")
done
wait

failed=()
for name in "${names[@]}"; do
  work="$build_dir/fuzz-work/$name"
  echo "=== fuzz_$name"
  if [[ "$(cat "$work.status" 2>/dev/null)" != 0 ]]; then
    tail -n 60 "$work.log" >&2
    echo "run-fuzzers: fuzz_$name failed" >&2
    failed+=("$name")
    continue
  fi
  grep -E '^(stat::number_of_executed_units|Done)' "$work.log" || true
done
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "run-fuzzers: failed: ${failed[*]}" >&2
  exit 1
fi
echo "run-fuzzers: all targets clean"
