#!/usr/bin/env bash
# Runs every benchmark binary in BUILD_DIR/bench and prints its figures.
set -euo pipefail
build_dir=$1
shopt -s nullglob
found=0
for b in "$build_dir"/bench/*_bench; do
  [[ -x "$b" && -f "$b" ]] || continue
  found=1
  echo "=== $(basename "$b")"
  "$b"
done
if [[ $found -eq 0 ]]; then
  echo "run-benchmarks: no benchmarks in $build_dir/bench" >&2
  exit 1
fi
