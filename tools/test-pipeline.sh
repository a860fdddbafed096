#!/usr/bin/env bash
# test-pipeline.sh <state-dir> <first-build> <builds> <stages>
#   Runs `make test`'s stages with the later stages' builds beside the earlier
#   stages' tests. The tests mostly wait on timers and sockets (the plain
#   suite kept two cores 44 % busy), so one builder process works through
#   the trees in order at idle priority (SCHED_IDLE: it runs only on a CPU no
#   test wants, and a waking test preempts it at once) while the foreground
#   runs one stage's tests after another. When a stage's tests are waiting
#   for their tree, the builder runs at normal priority again.
#
#   <first-build>  make target built in the foreground first
#   <builds>       space-separated "name:make-target" the builder makes in order
#   <stages>       space-separated "make-target[:name]": the foreground runs
#                  each target after the build <name> (if given) is done
#   MAKE           the make to call (default make)
#   STAGE_TIMES    the stage-time file of tools/timed-stage.sh
#
#   A failing build or stage stops the builder, prints the table so far and
#   exits with its status.
set -uo pipefail

if [[ $# -ne 4 ]]; then
    echo "usage: $0 <state-dir> <first-build> <builds> <stages>" >&2
    exit 2
fi
state=$1 first=$2
read -r -a builds <<<"$3"
read -r -a stages <<<"$4"
make_cmd=${MAKE:-make}
times=${STAGE_TIMES:-}
here=$(cd "$(dirname "$0")" && pwd)
start=$(date +%s.%N)

table() {
    [[ -n "$times" ]] || return 0
    "$here/timed-stage.sh" --table "$times" \
        "$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')"
}

builder=
stop_builder() {
    if [[ -n "$builder" ]] && kill -0 "$builder" 2>/dev/null; then
        kill -TERM -- "-$builder" 2>/dev/null
        # Bounded: a compiler that ignores TERM is killed.
        for _ in $(seq 50); do
            kill -0 "$builder" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL -- "-$builder" 2>/dev/null
    fi
    builder=
}
trap stop_builder EXIT
trap 'exit 130' INT TERM

# Every process of the builder's group: ninja's later children inherit
# ninja's policy, and a compiler started between the listing and the change
# is caught by the second pass.
set_builder_policy() {
    local flag=$1 pass pid
    [[ -n "$builder" ]] || return 0
    for pass in 1 2; do
        for pid in $(pgrep -g "$builder"); do
            # Raising back from idle needs the right to (root, or a nice
            # limit that allows it); without it the builder stays idle,
            # which only costs time when other work shares the CPUs.
            chrt -a "$flag" -p 0 "$pid" >/dev/null 2>&1 || true
        done
    done
}

fail() {
    local status=$1
    shift
    echo "test-pipeline: $*" >&2
    stop_builder
    table
    exit "$status"
}

rm -rf "$state"
mkdir -p "$state"

"$make_cmd" --no-print-directory "$first" || fail $? "$first failed"

# The builder runs in a session of its own, so that it and everything it
# starts can be stopped and re-prioritised as one process group. Each
# build's output goes to a log of its own, shown when its stage needs it.
names=()
targets=()
for entry in "${builds[@]}"; do
    names+=("${entry%%:*}")
    targets+=("${entry#*:}")
done
chrt -i 0 setsid bash -c '
    state=$1 make_cmd=$2
    shift 2
    while [[ $# -gt 0 ]]; do
        name=$1 target=$2
        shift 2
        "$make_cmd" --no-print-directory "$target" >"$state/$name.log" 2>&1
        status=$?
        echo "$status" >"$state/$name.status"
        [[ $status -eq 0 ]] || exit "$status"
    done
' builder "$state" "$make_cmd" $(for i in "${!names[@]}"; do echo "${names[$i]} ${targets[$i]}"; done) &
builder=$!

# Waits for build <name> at normal priority, shows its log, and records the
# wait as the stage's "wait" step. The builds before it are taken first, so
# that a failed one is the one reported.
shown=" "
await_one() {
    local name=$1 begin status
    [[ "$shown" == *" $name "* ]] && return 0
    begin=$(date +%s.%N)
    set_builder_policy -o
    while [[ ! -f "$state/$name.status" ]]; do
        kill -0 "$builder" 2>/dev/null || [[ -f "$state/$name.status" ]] ||
            fail 1 "the builder ended before building $name"
        sleep 0.2
    done
    shown+="$name "
    cat "$state/$name.log"
    if [[ -n "$times" ]]; then
        awk -v s="$name" -v a="$begin" -v b="$(date +%s.%N)" \
            'BEGIN { printf "%s wait %.1f\n", s, b - a }' >>"$times"
    fi
    status=$(cat "$state/$name.status")
    [[ "$status" == 0 ]] || fail "$status" "build of $name failed (exit $status)"
}
await() {
    local n
    for n in "${names[@]}"; do
        await_one "$n"
        [[ "$n" != "$1" ]] || return 0
    done
    fail 2 "no build is named $1"
}

for entry in "${stages[@]}"; do
    target=${entry%%:*}
    needs=
    [[ "$entry" == *:* ]] && needs=${entry#*:}
    [[ -z "$needs" ]] || await "$needs"
    set_builder_policy -i
    "$make_cmd" --no-print-directory "$target" || fail $? "$target failed"
done
# Builds no stage waited for (the last ones may only be compile checks).
await "${names[-1]}"
stop_builder
table
