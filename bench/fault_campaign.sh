#!/usr/bin/env bash
# The whole fault sweep, one process per case, JOBS at a time (default 2):
#   bash bench/fault_campaign.sh [BUILD_DIR] [-- OPTIONS for kelm_fault_campaign, e.g. --stride 3]
# Every line of every case goes to BUILD_DIR/fault-campaign/CASE.txt; the summary closes the
# run: the runs with a fault, how many broke the promise, and the time. Exit status 1 when any
# run broke it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
if [[ $# -gt 0 && $1 != -- ]]; then build=$1; shift; fi
[[ ${1:-} == -- ]] && shift
program=$build/bench/kelm_fault_campaign
[[ -x $program ]] || { echo "fault_campaign.sh: build $program first" >&2; exit 2; }
out=$build/fault-campaign
mkdir -p "$out"
cases=("swd download" "swd program+verify" "swd erase-sectors+program"
       "isp download" "isp program+verify" "isp erase-sectors+program")
started=$(date +%s)
printf '%s\0' "${cases[@]}" |
  xargs -0 -P "${JOBS:-2}" -I{} bash -c \
    'f="$1/$(echo "$2" | tr " +" "__").txt"; "$0" --case "$2" "${@:3}" > "$f" 2>&1 || true' \
    "$program" "$out" {} "$@"
ended=$(date +%s)
cat "$out"/*.txt
totals=$(sed -n 's/^\([0-9]*\) runs with a fault.*, \([0-9]*\) broke the promise.*/\1 \2/p' "$out"/*.txt)
runs=$(awk '{s += $1} END {print s + 0}' <<<"$totals")
broken=$(awk '{s += $2} END {print s + 0}' <<<"$totals")
finished=$(grep -c . <<<"$totals" || true)
echo "$runs runs with a fault in $finished of ${#cases[@]} cases, $broken broke the promise, $((ended - started)) s"
[[ $broken -eq 0 && $finished -eq ${#cases[@]} ]]
