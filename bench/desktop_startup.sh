#!/usr/bin/env bash
# The desktop program's start and idle memory, whole process, in a virtual X server:
#  - from the start of the process to the mapping of its main window, median of RUNS runs
#    with the example firmware, beside the same for the toolkit's floor: a main window with
#    one label (bench/trivial_window.cpp). The two are started in turn in the same server, so
#    a machine that gets busier or quieter slows both alike; the ratio of the medians is the
#    figure to hold (goal at most 1.2). bench/time_to_window.cpp starts each and hears of
#    the mapping from the X server itself, so no polling competes with the program. Beside
#    the wall-clock times it prints the processor time each had used by the mapping, which
#    other work on a shared machine disturbs far less (the threads still there at the mapping:
#    one that has ended by then, such as the desktop program's font-configuration reader, is
#    not counted);
#  - resident memory of the idle window with a 2 MB image open (a HEX file made here).
#
# usage: bench/desktop_startup.sh [BUILD_DIR] [RUNS]
# (the build's benchmarks: kelmprogrammer, kelm_trivial_window, kelm_time_to_window)
set -euo pipefail
build_dir=${1:-build}
runs=${2:-9}
gui="$(realpath "$build_dir/app/kelmprogrammer")"
floor="$(realpath "$build_dir/bench/kelm_trivial_window")"
timer="$(realpath "$build_dir/bench/kelm_time_to_window")"
cd "$(dirname "$0")/.."

work=$(mktemp -d)
xvfb_pid=
pid=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config"

source bench/virtual_x_server.sh
start_virtual_x_server "$work"

# Starts a program and waits for the mapping of its window: $1 the window's title, the rest
# the command. The milliseconds in $elapsed, the processor milliseconds in $cpu, the process
# in $pid (left running).
start_and_wait() {
  local reply
  if ! reply=$("$timer" "$@" 2>"$work/output"); then
    cat "$work/output" >&2
    exit 1
  fi
  read -r elapsed cpu pid <<<"$reply"
}

# Ends the program that start_and_wait left running, and waits until it has gone. The timer
# has left it to the system's first process, which may take its time to collect it: a program
# that has ended and waits only to be collected (a zombie) has gone for this purpose.
end_program() {
  kill "$pid" 2>/dev/null || true
  local state
  for _ in $(seq 1 500); do
    state=$(awk '/^State:/ { print $2 }' "/proc/$pid/status" 2>/dev/null) || break
    [[ -z $state || $state == Z ]] && break
    sleep 0.01
  done
  pid=
}

program_title='KelmProgrammer 1.0.0.4'
floor_title='Trivial window'
time_program() {
  start_and_wait "$program_title" "$gui" --simulate examples/blinky.hex
  program_times+=("$elapsed"); program_cpu+=("$cpu")
  end_program
}
time_floor() {
  start_and_wait "$floor_title" "$floor"
  floor_times+=("$elapsed"); floor_cpu+=("$cpu")
  end_program
}
median_of() {
  printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"
}

# One untimed start of each first, so that neither is timed with cold files; then the two in
# turn, each going first every other round.
time_program; time_floor
program_times=(); floor_times=(); program_cpu=(); floor_cpu=()
for round in $(seq 1 "$runs"); do
  if (( round % 2 )); then time_program; time_floor; else time_floor; time_program; fi
done
ratio_of() {
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}
program_median=$(median_of "${program_times[@]}")
floor_median=$(median_of "${floor_times[@]}")
program_cpu_median=$(median_of "${program_cpu[@]}")
floor_cpu_median=$(median_of "${floor_cpu[@]}")
echo "start to mapped window, median of ${runs} runs each, in turn (milliseconds):"
echo "  kelmprogrammer --simulate examples/blinky.hex  ${program_median} (${program_times[*]})"
echo "  a main window with one label                   ${floor_median} (${floor_times[*]})"
echo "  ratio $(ratio_of "$program_median" "$floor_median"); goal at most 1.2"
echo "processor time used by then, medians: ${program_cpu_median} and ${floor_cpu_median} ms," \
  "ratio $(ratio_of "$program_cpu_median" "$floor_cpu_median")"

# A 2 MB image at the flash base as Intel HEX.
python3 - "$work/image2m.hex" <<'PY'
import sys

def record(count_address_type_data):
    body = count_address_type_data
    return ":" + "".join(f"{b:02X}" for b in body) + f"{(-sum(body)) & 0xFF:02X}\n"

size = 2 * 1024 * 1024
with open(sys.argv[1], "w") as out:
    for upper in range(size >> 16):
        out.write(record([2, 0, 0, 4, 0x08, upper]))
        for offset in range(0, 0x10000, 32):
            data = [((upper << 16) + offset + i) * 7 & 0xFF for i in range(32)]
            out.write(record([32, offset >> 8, offset & 0xFF, 0] + data))
    out.write(":00000001FF\n")
PY
start_and_wait "$program_title" "$gui" --simulate "$work/image2m.hex"
sleep 2
rss_kib=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
end_program
echo "resident memory of the idle window with a 2 MB image open: $(( rss_kib / 1024 )) MiB; goal at most 80 MiB"
