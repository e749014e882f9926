#!/usr/bin/env bash
# The desktop program end to end in a real X server: start it on the simulated bench with the
# example firmware, run Download through the Target menu with real key events, wait for the
# green bar, take a screenshot, leave through File > Exit; then the command line verifies the
# chip that the desktop program left in the state file.
#
# usage: desktop_end_to_end.sh KELMPROGRAMMER KELMPROG SOURCE_DIR OUTPUT_DIR
set -euo pipefail
gui=$1 cli=$2 source_dir=$3 output_dir=$4

if [[ -z "${KELM_INSIDE_XVFB:-}" ]]; then
  export KELM_INSIDE_XVFB=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24" bash "$0" "$@"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"   # a profile of its own: default look, default layout
state="$work/chip.state"
screenshot="$output_dir/kelmprogrammer-download.png"

fail() {
  echo "FAILED: $*" >&2
  import -window root "$output_dir/kelmprogrammer-failure.png" 2>/dev/null || true
  echo "(screenshot of the screen at the failure: $output_dir/kelmprogrammer-failure.png)" >&2
  exit 1
}

# How many pixels of the screen have the colour (#RRGGBB).
pixels_of() {
  import -window root "$work/screen.png"
  convert "$work/screen.png" -format %c histogram:info:- | awk -v colour="$1" '
    index($0, colour) { gsub(":", "", $1); total += $1 } END { print total + 0 }'
}

"$gui" --simulate --sim-state "$state" "$source_dir/examples/blinky.hex" &
gui_pid=$!

window=$(timeout 20 xdotool search --sync --onlyvisible --name '^KelmProgrammer 1\.0\.0\.4$' | head -1) ||
  fail "the main window did not appear within 20 s"
# No window manager runs here: the window gets the keyboard focus directly, and the keys go
# through the X test extension, as a keyboard's would.
xdotool windowfocus --sync "$window"
sleep 1

# Target(&T) opens with Alt+T; Connect is its first enabled item and Download the next one.
xdotool key alt+t
sleep 0.5
xdotool key Down Return

# The bar turns green (0x009B00) when the run has succeeded, red when it failed.
for _ in $(seq 1 100); do
  sleep 0.3
  green=$(pixels_of "#009B00")
  red=$(pixels_of "#FF0000")
  if (( green > 1000 )); then break; fi
  if (( red > 1000 )); then fail "the Download ended with a red bar"; fi
done
(( green > 1000 )) || fail "the bar did not turn green within 30 s"
import -window root "$screenshot"
echo "screenshot: $screenshot"

# File(&F) > Exit(&X); the program saves the simulated chip when it ends.
xdotool key alt+f
sleep 0.5
xdotool key x
for _ in $(seq 1 100); do
  kill -0 "$gui_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$gui_pid" 2>/dev/null; then
  kill "$gui_pid"
  fail "the program did not end within 10 s of File > Exit"
fi
wait "$gui_pid" || fail "the program ended with status $?"

"$cli" --simulate --sim-state "$state" --quiet --file "$source_dir/examples/blinky.hex" connect verify ||
  fail "the chip that the desktop program programmed does not verify"
