#!/usr/bin/env bash
# The whole fault sweep, one process per case and fault kind, JOBS at a time (default 2):
#   bash bench/fault_campaign.sh [BUILD_DIR] [-- OPTIONS for kelm_fault_campaign, e.g. --stride 3]
# The cases differ tenfold in length (a serial frame costs a pseudo-terminal round trip), so
# the work is cut by kind as well, and no job waits long for the last long case. Every line of
# every process goes to BUILD_DIR/fault-campaign/CASE__KIND.txt; the summary closes the run:
# for each case and in all, the runs with a fault, how many failed, how many broke the promise,
# and the time. Exit status 1 when any run broke it or a process did not finish.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
if [[ $# -gt 0 && $1 != -- ]]; then build=$1; shift; fi
[[ ${1:-} == -- ]] && shift
program=$build/bench/kelm_fault_campaign
[[ -x $program ]] || { echo "fault_campaign.sh: build $program first" >&2; exit 2; }
out=$build/fault-campaign
rm -rf "$out"
mkdir -p "$out"
jobs=$("$program" --list)
started=$(date +%s)
# Each process gets the options first, then its case and kind (xargs puts those last).
tr '\t\n' '\0\0' <<<"$jobs" |
  xargs -0 -n 2 -P "${JOBS:-2}" bash -c '
    program=$1 out=$2; shift 2
    kind=${!#} case=${*: -2:1}
    f="$out/$(echo "$case" | tr " +" "__")__$kind.txt"
    "$program" "${@:1:$#-2}" --case "$case" --kind "$kind" > "$f" 2>&1 || true' \
    fault-campaign "$program" "$out" "$@"
ended=$(date +%s)
cat "$out"/*.txt | grep -v '^[0-9]* runs with a fault'
echo
# The kinds' own lines: CASE (two words), KIND, points, runs, failed, broke the promise, seconds.
awk '/ points .* runs .* failed .* broke the promise / {
       c = $1 " " $2; runs[c] += $6; failed[c] += $8; broken[c] += $10; secs[c] += $14
     }
     END { for (c in runs) printf "%-26s %6d runs %6d failed %4d broke the promise %8.0f s of work\n",
                                  c, runs[c], failed[c], broken[c], secs[c] }' \
  "$out"/*.txt | sort
totals=$(sed -n 's/^\([0-9]*\) runs with a fault.*, \([0-9]*\) broke the promise.*/\1 \2/p' "$out"/*.txt)
runs=$(awk '{s += $1} END {print s + 0}' <<<"$totals")
broken=$(awk '{s += $2} END {print s + 0}' <<<"$totals")
finished=$(grep -c . <<<"$totals" || true)
expected=$(grep -c . <<<"$jobs")
echo "$runs runs with a fault in $finished of $expected case and kind processes, $broken broke the promise, $((ended - started)) s"
[[ $broken -eq 0 && $finished -eq $expected ]]
