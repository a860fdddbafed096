#!/usr/bin/env bash
# vesk_case_client over runner_probe: a case's outcome, output, environment
# and working directory are those of a program started for it, each case
# starts from a state no other case has touched, and a client that goes
# takes its case with it.
set -euo pipefail
client=$1
probe=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PROBE_DIR=$work
# Zygotes of this test only, whatever runs beside it.
export PROBE_RUN=$$.$RANDOM

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

run() {
  "$client" "$probe" "--gtest_filter=$1" --gtest_also_run_disabled_tests
}

out=$(run Probe.Passes) || fail "a passing case failed: $out"
grep -q "probe output" <<<"$out" || fail "the case's output is missing: $out"
status=0
out=$(run Probe.Fails 2>&1) || status=$?
[[ $status == 1 ]] || fail "a failing case ended with $status"
grep -q "probe failure" <<<"$out" || fail "the failure's message is missing: $out"
status=0
(run Probe.Aborts >/dev/null 2>&1) || status=$?
[[ $status == $((128 + 6)) ]] || fail "an aborting case ended with $status, not by SIGABRT"

run Probe.LeavesAMark >/dev/null || fail "LeavesAMark failed"
run Probe.SeesNoMark >/dev/null || fail "a case saw what the case before it did"

mkdir "$work/elsewhere"
(cd "$work/elsewhere" && PROBE_VALUE=first run Probe.WritesItsEnvironmentAndDirectory >/dev/null)
[[ $(sed -n 1p "$work/environment") == first ]] || fail "environment: $(cat "$work/environment")"
[[ $(sed -n 2p "$work/environment") == "$work/elsewhere" ]] || fail "directory: $(cat "$work/environment")"
PROBE_VALUE=second run Probe.WritesItsEnvironmentAndDirectory >/dev/null
[[ $(sed -n 1p "$work/environment") == second ]] || fail "a changed environment was not seen: $(cat "$work/environment")"

# A listing is not a case: it runs the program itself.
"$client" "$probe" --gtest_list_tests | grep -q "WaitsToBeKilled" || fail "no listing"

# A client killed (ctest's time limit) takes its case with it.
"$client" "$probe" --gtest_filter=Probe.WaitsToBeKilled >/dev/null &
client_pid=$!
for i in $(seq 200); do [[ -s "$work/pid" ]] && break; sleep 0.1; done
[[ -s "$work/pid" ]] || fail "the waiting case did not start"
case_pid=$(cat "$work/pid")
kill -KILL "$client_pid"
wait "$client_pid" 2>/dev/null || true
for i in $(seq 100); do kill -0 "$case_pid" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$case_pid" 2>/dev/null || fail "the case $case_pid outlived its client"
echo "runner: ok"
