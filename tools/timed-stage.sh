#!/usr/bin/env bash
# timed-stage.sh <file> <stage> <step> <command...>
#   Runs the command and adds its wall time in seconds to <file> as
#   "<stage> <step> <seconds>". Several commands of one stage and step add up.
#   When the command fails, prints the table so far, so that a failed CI log
#   still shows where the time went, and exits with the command's status.
# timed-stage.sh --table <file>
#   Prints one row per stage (in the order they first ran) with its build and
#   test seconds, and the total.
set -uo pipefail

print_table() {
    local file=$1
    [[ -f "$file" ]] || return 0
    awk '
        {
            if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 }
            secs[$1, $2] += $3
            total += $3
        }
        END {
            printf "\n%-10s %8s %8s\n", "stage", "build s", "test s"
            for (i = 1; i <= n; i++) {
                s = order[i]
                printf "%-10s %8.0f %8.0f\n", s, secs[s, "build"], secs[s, "test"]
            }
            printf "%-10s %17.0f\n", "total", total
        }' "$file"
}

if [[ "${1:-}" == "--table" ]]; then
    print_table "$2"
    exit 0
fi

if [[ $# -lt 4 ]]; then
    echo "usage: $0 <file> <stage> <build|test> <command...>" >&2
    echo "       $0 --table <file>" >&2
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
