#!/usr/bin/env bash
# The desktop program's start and idle memory, whole process, in a virtual X server:
#  - from the start of the process to its main window being mapped (shown and painted),
#    median of RUNS runs with the example firmware;
#  - resident memory of the idle window with a 2 MB image open (a HEX file made here).
#
# usage: bench/desktop_startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build_dir=${1:-build}
runs=${2:-7}
gui="$(realpath "$build_dir/app/kelmprogrammer")"

if [[ -z "${KELM_INSIDE_XVFB:-}" ]]; then
  export KELM_INSIDE_XVFB=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24" bash "$0" "$@"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"

# Starts the program with $1 and waits for its window: the milliseconds in $elapsed, the
# process in $pid.
start_and_wait() {
  local begin end
  begin=$(date +%s%N)
  "$gui" --simulate "$1" >/dev/null 2>&1 &
  pid=$!
  # xdotool's own --sync looks only every half second; a tight poll sees the window within
  # a few milliseconds of its mapping.
  local deadline=$(( begin + 30000000000 ))
  until xdotool search --onlyvisible --name '^KelmProgrammer 1\.0\.0\.4$' >/dev/null 2>&1; do
    if (( $(date +%s%N) > deadline )); then
      echo "the window did not appear within 30 s" >&2
      exit 1
    fi
    sleep 0.005
  done
  end=$(date +%s%N)
  elapsed=$(( (end - begin) / 1000000 ))
}

times=()
for _ in $(seq 1 "$runs"); do
  start_and_wait examples/blinky.hex
  times+=("$elapsed")
  kill "$pid"; wait "$pid" 2>/dev/null || true
done
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
echo "start to first painted window: median ${median} ms of ${runs} runs (${times[*]} ms); goal at most 500 ms"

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
start_and_wait "$work/image2m.hex"
sleep 2
rss_kib=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
kill "$pid"; wait "$pid" 2>/dev/null || true
echo "resident memory of the idle window with a 2 MB image open: $(( rss_kib / 1024 )) MiB; goal at most 80 MiB"
