#!/usr/bin/env bash
# tools/run-benchmarks.sh over stand-in programs: every *_bench runs in every
# round whatever the others did, and the summary judges each target by its
# median over the rounds, a failure in any round, or a round that printed
# nothing.
set -euo pipefail
runner=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# stand_in NAME BODY: a program that knows which round it is in ($round).
stand_in() {
  cat >"$work/build/bench/$1" <<EOF
#!/usr/bin/env bash
round=\$(( \$(cat "$work/$1.count" 2>/dev/null || echo 0) + 1 ))
echo \$round >"$work/$1.count"
$2
EOF
  chmod +x "$work/build/bench/$1"
}

mkdir -p "$work/build/bench"
# Misses in round 1 (and says so with its exit code), meets in the others:
# the median decides.
stand_in a_bench 'values=(0 0.400 0.600 0.700)
echo "x ratio: ${values[$round]} (target 0.5)"
echo "y ratio: 0.100 (no target)"
[[ $round != 1 ]]'
# Cannot set up in round 2.
stand_in b_bench 'if [[ $round == 2 ]]; then echo "no socket" >&2; exit 1; fi
echo "b ratio: 0.900 (target 0.7)"'
# A case fails in round 3 only.
stand_in c_bench 'if [[ $round == 3 ]]; then echo "c ratio: 0 (target 0.5) FAILED: lost a frame"; exit 1; fi
echo "c ratio: 0.800 (target 0.5)"'
# A target in the figure unit.
stand_in d_bench 'values=(0 9000 9500 11000)
echo "d per receiver: ${values[$round]} frames/s (target 10000)"
echo "d delivered: 100 % (target 100)"
# Ceilings: met when the median is at or below them.
allocations=(0 0 0.5 0)
copies=(0 2 3 1)
echo "d allocations: ${allocations[$round]} allocations (at most 0)"
echo "d copies: ${copies[$round]} copies (at most 1)"'
# A helper the benchmarks start, not a benchmark.
stand_in epoll_relay 'true'

status=0
output=$(BENCH_RUNS=3 "$runner" "$work/build" 2>&1) || status=$?
[[ $status == 1 ]] || fail "a missed target must make the runner's exit code 1, got $status"$'\n'"$output"
for b in a_bench b_bench c_bench d_bench; do
  [[ $(cat "$work/$b.count") == 3 ]] || fail "$b ran $(cat "$work/$b.count") times, not 3"
done
[[ ! -e "$work/epoll_relay.count" ]] || fail "the runner started a program not named *_bench"
expected=(
  "a_bench: x ratio: median 0.6, range 0.4 .. 0.7 over 3 run(s), target 0.5: met"
  "b_bench: b ratio: median 0.9, range 0.9 .. 0.9 over 2 run(s), target 0.7: missing from 1 of 3 runs"
  "c_bench: c ratio: median 0.8, range 0 .. 0.8 over 3 run(s), target 0.5: FAILED in 1 of 3 runs"
  "d_bench: d per receiver: median 9500, range 9000 .. 11000 over 3 run(s), target 10000: missed"
  "d_bench: d delivered: median 100, range 100 .. 100 over 3 run(s), target 100: met"
  "d_bench: d allocations: median 0, range 0 .. 0.5 over 3 run(s), at most 0: met"
  "d_bench: d copies: median 2, range 1 .. 3 over 3 run(s), at most 1: missed"
  "b_bench run 2: exit 1 without figures"
  "benchmarks: missed 5 of 8 targets:"
)
for line in "${expected[@]}"; do
  grep -qxF -- "$line" <<<"$output" || fail "no line '$line' in:"$'\n'"$output"
done
! grep -q "y ratio" <<<"$(sed -n '/=== summary/,$p' <<<"$output")" || fail "a ratio without a target was judged"

# All met: exit code 0, and each run's output kept.
rm -f "$work"/build/bench/[bcd]_bench "$work"/*.count
status=0
output=$("$runner" "$work/build" 2>&1) || status=$?
[[ $status == 1 ]] || fail "one run of a_bench misses in its round 1; that is the only run, so it must miss"
rm -f "$work"/*.count
echo 1 >"$work/a_bench.count"
status=0
output=$("$runner" "$work/build" 2>&1) || status=$?
[[ $status == 0 ]] || fail "every target met must give exit code 0, got $status"$'\n'"$output"
grep -qxF "benchmarks: met (1 targets)" <<<"$output" || fail "no met summary in:"$'\n'"$output"
[[ -s "$work/build/bench-results/a_bench.1.log" ]] || fail "the run's output was not kept"
echo "run-benchmarks summary: ok"
