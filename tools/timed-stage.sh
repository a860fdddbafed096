#!/usr/bin/env bash
# timed-stage.sh <file> <stage> <step> <command...>
#   Runs the command and adds its wall time in seconds to <file> as
#   "<stage> <step> <seconds>". Several commands of one stage and step add up.
#   When the command fails, prints the table so far, so that a failed CI log
#   still shows where the time went, and exits with the command's status.
# timed-stage.sh --table <file> [<elapsed seconds>]
#   Prints one row per stage (in the order they first ran) with its build,
#   wait and test seconds, and the total. A "wait" step is the time a stage's
#   tests waited for a build that ran beside the stage before
#   (tools/test-pipeline.sh); then the steps overlap, and the total is the
#   elapsed time given.
set -uo pipefail

print_table() {
    local file=$1 elapsed=${2:-}
    [[ -f "$file" ]] || return 0
    awk -v elapsed="$elapsed" '
        {
            if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 }
            secs[$1, $2] += $3
            total += $3
        }
        END {
            printf "\n%-10s %8s %8s %8s\n", "stage", "build s", "wait s", "test s"
            for (i = 1; i <= n; i++) {
                s = order[i]
                printf "%-10s %8.0f %8.0f %8.0f\n", s, secs[s, "build"], secs[s, "wait"], secs[s, "test"]
            }
            if (elapsed != "")
                printf "%-10s %26.0f  (elapsed; builds ran beside the tests before them)\n", "total", elapsed
            else
                printf "%-10s %26.0f\n", "total", total
        }' "$file"
}

if [[ "${1:-}" == "--table" ]]; then
    print_table "$2" "${3:-}"
    exit 0
fi

if [[ $# -lt 4 ]]; then
    echo "usage: $0 <file> <stage> <build|test> <command...>" >&2
    echo "       $0 --table <file> [<elapsed seconds>]" >&2
    exit 2
fi
file=$1 stage=$2 step=$3
shift 3
if [[ "$step" != build && "$step" != test ]]; then
    echo "timed-stage: step must be build or test, not '$step'" >&2
    exit 2
fi

start=$(date +%s.%N)
"$@"
status=$?
end=$(date +%s.%N)
mkdir -p "$(dirname "$file")"
awk -v s="$stage" -v t="$step" -v a="$start" -v b="$end" \
    'BEGIN { printf "%s %s %.1f\n", s, t, b - a }' >> "$file"
if [[ $status -ne 0 ]]; then
    echo "timed-stage: $stage $step failed (exit $status)" >&2
    print_table "$file"
fi
exit $status
