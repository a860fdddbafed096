#!/usr/bin/env bash
# tools/test-pipeline.sh over a stand-in Makefile: stages wait for their
# builds, the builder yields to the tests and is raised while a stage waits
# for it, and a failure on either side stops both and names itself.
set -euo pipefail
pipeline=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Bounded wait for a file, inside the stand-in recipes: 20 s, then give up.
cat >"$work/Makefile" <<'EOF2'
W = for i in $$(seq 200); do [ -e $(1) ] && break; sleep 0.1; done; [ -e $(1) ]
policy = chrt -p $$$$ | sed -n 's/.*scheduling policy: //p' | head -n 1
first: ; echo first >> order
b1: ; $(call W,s1.started) && echo b1 >> order && $(policy) > b1.policy
b2: ; for i in $$(seq 200); do p=$$($(policy)); [ "$$p" = SCHED_OTHER ] && break; sleep 0.1; done; echo "$$p" > b2.policy; echo b2 >> order
b3: ; echo b3 >> order; [ ! -e fail-b3 ]
bslow: ; echo $$$$ > bslow.pid; sleep 30; echo bslow >> order
s1: ; touch s1.started; $(call W,b1.policy) && echo s1 >> order
s2: ; echo s2 >> order
s3: ; echo s3 >> order; [ ! -e fail-s3 ] || { $(call W,bslow.pid); false; }
EOF2

run() {
  local status=0
  output=$(cd "$work" && MAKE=make STAGE_TIMES="$work/times" "$pipeline" "$work/state" first "$@" 2>&1) || status=$?
  return $status
}

# A stage after its build, the builder idle while a stage runs and at
# normal priority while a stage waits for it.
run "b1:b1 b2:b2 b3:b3" "s1 s2:b2 s3:b3" || fail "pipeline failed:"$'\n'"$output"
order=$(tr '\n' ' ' <"$work/order")
line() { grep -nx "$1" "$work/order" | cut -d: -f1; }
[[ $(line first) == 1 ]] || fail "the first build did not come first: $order"
for pair in b1:s1 b2:s2 b3:s3 s1:s2 s2:s3 b1:b2 b2:b3; do
  before=$(line "${pair%%:*}") after=$(line "${pair#*:}")
  [[ -n "$before" && -n "$after" ]] && (( before < after )) || fail "${pair%%:*} not before ${pair#*:}: $order"
done
[[ $(cat "$work/b1.policy") == SCHED_IDLE ]] || fail "b1 ran as $(cat "$work/b1.policy") beside a stage"
if [[ $EUID -eq 0 ]]; then
  [[ $(cat "$work/b2.policy") == SCHED_OTHER ]] || fail "b2 stayed $(cat "$work/b2.policy") while s2 waited for it"
fi
grep -qE '^b2 wait [0-9.]+$' "$work/times" || fail "no wait recorded for b2: $(cat "$work/times")"
grep -q "elapsed" <<<"$output" || fail "no table with the elapsed time:"$'\n'"$output"

# A failed build: its status, no stage that needs it, and it is named.
rm -f "$work"/order "$work"/*.policy "$work"/s1.started "$work/times"
touch "$work/fail-b3"
status=0
run "b1:b1 b3:b3" "s1 s3:b3" || status=$?
[[ $status != 0 ]] || fail "a failed build passed"
grep -q "build of b3 failed" <<<"$output" || fail "the failed build is not named:"$'\n'"$output"
! grep -qx s3 "$work/order" || fail "s3 ran although its build failed"
rm -f "$work/fail-b3"

# A failed stage stops the builder rather than waiting for it or leaving
# it behind.
rm -f "$work"/order "$work"/*.policy "$work"/s1.started
touch "$work/fail-s3"
status=0
run "bslow:bslow" "s3" || status=$?
[[ $status != 0 ]] || fail "a failed stage passed"
! grep -qx bslow "$work/order" || fail "the pipeline waited for the builder after a failed stage"
pid=$(cat "$work/bslow.pid")
for i in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$pid" 2>/dev/null || fail "the builder's build $pid outlived the pipeline"
grep -q "s3 failed" <<<"$output" || fail "the failed stage is not named:"$'\n'"$output"
echo "test-pipeline: ok"
