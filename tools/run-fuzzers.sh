#!/usr/bin/env bash
# Runs every fuzz_<name> target in BUILD_DIR for SECONDS on a scratch copy
# of its seed corpus, so that a run never rewrites the checked-in seeds.
set -euo pipefail
build_dir=$1
corpus_root=$2
seconds=$3

shopt -s nullglob
targets=("$build_dir"/fuzz/fuzz_*)
if [[ ${#targets[@]} -eq 0 ]]; then
  echo "run-fuzzers: no fuzz targets in $build_dir/fuzz" >&2
  exit 1
fi

for target in "${targets[@]}"; do
  [[ -x "$target" && -f "$target" ]] || continue
  name=$(basename "$target")
  name=${name#fuzz_}
  seeds="$corpus_root/$name"
  work="$build_dir/fuzz-work/$name"
  rm -rf "$work"
  mkdir -p "$work"
  echo "=== fuzz_$name for ${seconds}s (seeds: $seeds)"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$work")
  if [[ -d "$seeds" ]]; then
    args+=("$seeds")
  fi
  "$target" "${args[@]}" 2>"$work.log" || {
    tail -n 60 "$work.log" >&2
    echo "run-fuzzers: fuzz_$name failed" >&2
    exit 1
  }
  grep -E '^(stat::number_of_executed_units|Done)' "$work.log" || true
done
echo "run-fuzzers: all targets clean"
