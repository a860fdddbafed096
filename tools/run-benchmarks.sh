#!/usr/bin/env bash
# Runs every benchmark program in BUILD_DIR/bench, then prints a summary of
# the targets they printed and exits 1 if one was missed.
#
#   BENCH_RUNS=N     runs of each program, in turns (run 1 of every program,
#                    then run 2, ...), so that a load which comes and goes
#                    spreads over all of them (default 1)
#   BENCH_CPUS=LIST  pins every program to these CPUs with taskset
#
# Every program runs whatever the others did. The output of each run is kept
# in BUILD_DIR/bench-results/<program>.<run>.log. The summary reads the lines
# the programs print for their targets (bench/TargetVerdict.h):
#   <name> ratio: <v> (target <t>)[ FAILED: <why>]
#   <name>: <v> <unit> (target <t>)
#   <name>: <v> <unit> (at most <t>)    a ceiling
#   <name>: FAILED: <why>
# and gives each target the median and range of its value over the runs. A
# target is missed when its median is below it (above it, for a ceiling),
# when it failed in any run,
# or when a run ended without printing it. A run that ends with an exit code
# other than 0 and prints no target at all could not measure: that is a
# miss as well.
set -uo pipefail

build_dir=${1:?usage: run-benchmarks.sh BUILD_DIR}
runs=${BENCH_RUNS:-1}
cpus=${BENCH_CPUS:-}
results=$build_dir/bench-results

programs=()
for b in "$build_dir"/bench/*_bench; do
  [[ -x "$b" && -f "$b" ]] && programs+=("$b")
done
if [[ ${#programs[@]} -eq 0 ]]; then
  echo "run-benchmarks: no benchmarks in $build_dir/bench" >&2
  exit 1
fi

loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

run_one() {
  if [[ -n "$cpus" ]]; then
    taskset -c "$cpus" "$1"
  else
    "$1"
  fi
}

rm -rf "$results"
mkdir -p "$results"
load_start=$(loadavg)
for ((run = 1; run <= runs; ++run)); do
  for b in "${programs[@]}"; do
    name=$(basename "$b")
    echo "=== $name, run $run of $runs${cpus:+, CPUs $cpus}, load $(loadavg)"
    run_one "$b" 2>&1 | tee "$results/$name.$run.log"
    echo "$name $run ${PIPESTATUS[0]}" >>"$results/status"
  done
done
load_end=$(loadavg)

echo
echo "=== summary: $runs run(s) of ${#programs[@]} programs${cpus:+ on CPUs $cpus}," \
  "load average $load_start at the start, $load_end at the end"
cd "$results" || exit 1
awk -v runs="$runs" '
  function note(key, value, target, failed, ceiling) {
    if (!(key in seen)) {
      order[++keys] = key
      targetOf[key] = target
      ceilingOf[key] = ceiling
    }
    seen[key]++
    values[key] = values[key] " " value
    if (failed)
      failures[key]++
  }
  FNR == 1 {
    program = FILENAME
    sub(/\.[0-9]+\.log$/, "", program)
    run = FILENAME
    sub(/\.log$/, "", run)
    sub(/^.*\./, "", run)
  }
  FILENAME == "status" {
    status[$1 "." $2] = $3
    statusOrder[++statuses] = $1 "." $2
    runName[$1 "." $2] = $1 " run " $2
    programRuns[$1]++
    next
  }
  {
    line = $0
    sub(/\r$/, "", line)
    if ((i = index(line, " ratio: ")) > 0 && match(line, /\(target [^)]*\)/)) {
      target = substr(line, RSTART + 8, RLENGTH - 9)
      rest = substr(line, i + 8)
      split(rest, field, " ")
      note(program "\t" substr(line, 1, i - 1) " ratio", field[1] + 0, target + 0,
           index(rest, " FAILED: ") > 0, 0)
    } else if (match(line, /: [0-9.eE+-]+ [^ ]+ \(target [0-9.eE+-]+\)$/)) {
      rest = substr(line, RSTART + 2)
      split(rest, field, " ")
      target = field[4]
      sub(/\)$/, "", target)
      note(program "\t" substr(line, 1, RSTART - 1), field[1] + 0, target + 0, 0, 0)
    } else if (match(line, /: [0-9.eE+-]+ [^ ]+ \(at most [0-9.eE+-]+\)$/)) {
      rest = substr(line, RSTART + 2)
      split(rest, field, " ")
      target = field[5]
      sub(/\)$/, "", target)
      note(program "\t" substr(line, 1, RSTART - 1), field[1] + 0, target + 0, 0, 1)
    } else if (match(line, /: FAILED: /)) {
      note(program "\t" substr(line, 1, RSTART - 1), 0, 0, 1, 0)
    } else {
      next
    }
    printed[program "." run] = 1
  }
  END {
    total = 0
    missed = 0
    for (k = 1; k <= keys; ++k) {
      key = order[k]
      n = split(substr(values[key], 2), list, " ")
      for (a = 2; a <= n; ++a) {
        v = list[a]
        for (b = a - 1; b >= 1 && list[b] + 0 > v + 0; --b)
          list[b + 1] = list[b]
        list[b + 1] = v
      }
      median = n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
      split(key, part, "\t")
      expected = programRuns[part[1]]
      verdict = "met"
      if (failures[key] > 0)
        verdict = "FAILED in " failures[key] " of " n " runs"
      else if (n < expected)
        verdict = "missing from " (expected - n) " of " expected " runs"
      else if (ceilingOf[key] ? median + 0 > targetOf[key] + 0 : median + 0 < targetOf[key] + 0)
        verdict = "missed"
      total++
      if (verdict != "met")
        lost[++missed] = part[1] ": " part[2]
      printf "%s: %s: median %.6g, range %.6g .. %.6g over %d run(s), %s %.6g: %s\n",
             part[1], part[2], median, list[1], list[n], n,
             ceilingOf[key] ? "at most" : "target", targetOf[key], verdict
    }
    for (s = 1; s <= statuses; ++s) {
      r = statusOrder[s]
      if (status[r] != 0 && !(r in printed)) {
        total++
        lost[++missed] = runName[r] ": exit " status[r] " without figures"
        printf "%s: exit %s without figures\n", runName[r], status[r]
      }
    }
    if (missed == 0) {
      printf "benchmarks: met (%d targets)\n", total
      exit 0
    }
    printf "benchmarks: missed %d of %d targets:\n", missed, total
    for (m = 1; m <= missed; ++m)
      printf "  %s\n", lost[m]
    exit 1
  }
' status *.log
