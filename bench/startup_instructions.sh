#!/usr/bin/env bash
# The desktop program's start counted in instructions, which a busy machine does not disturb:
# from the start of the process to its first widget paint, under valgrind's callgrind, for
# `kelmprogrammer --simulate examples/blinky.hex` and for the toolkit's floor (a main window
# with one label, bench/trivial_window.cpp), each in a virtual X server of its own. Prints both
# counts and their ratio, and keeps each program's profile of that stretch for
# callgrind_annotate (--inclusive=yes shows where the start goes).
#
# usage: bench/startup_instructions.sh [BUILD_DIR] [PROFILE_DIR]
# (with KELM_DUMP_BEFORE=xcb_map_window the count ends where the window is mapped instead: the
# stretch that bench/desktop_startup.sh times)
# (the build's kelmprogrammer and kelm_trivial_window; PROFILE_DIR defaults to a new folder
# under /tmp, named at the end)
set -euo pipefail
build_dir=${1:-build}
gui="$(realpath "$build_dir/app/kelmprogrammer")"
floor="$(realpath "$build_dir/bench/kelm_trivial_window")"
profiles=${2:-$(mktemp -d /tmp/kelm-startup-instructions.XXXXXX)}
mkdir -p "$profiles"
profiles="$(realpath "$profiles")"
cd "$(dirname "$0")/.."
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
source bench/virtual_x_server.sh

work=$(mktemp -d)
xvfb_pid=
counted=
cleanup() {
  [[ -n $counted ]] && kill "$counted" 2>/dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Counts one program up to its first paint: $1 the profile's name, the rest the command. The
# profile is dumped when the first widget starts to paint; the program is ended then.
count_to_first_paint() {
  local name=$1
  shift
  rm -rf "$work/config"
  start_virtual_x_server "$work"
  rm -f "$profiles/$name".*
  XDG_CONFIG_HOME="$work/config" valgrind --tool=callgrind \
    --callgrind-out-file="$profiles/$name.%p" --dump-before="${KELM_DUMP_BEFORE:-QWidgetPrivate::drawWidget*}" \
    "$@" >/dev/null 2>"$work/valgrind" &
  counted=$!
  local first=
  for _ in $(seq 1 1200); do
    first=$(ls "$profiles/$name".*.1 2>/dev/null | head -1 || true)
    [[ -n $first ]] && break
    kill -0 "$counted" 2>/dev/null || break
    sleep 0.1
  done
  kill "$counted" 2>/dev/null || true
  wait "$counted" 2>/dev/null || true
  counted=
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=
  if [[ -z $first ]]; then
    echo "$name painted nothing within 120 s:" >&2
    cat "$work/valgrind" >&2
    exit 1
  fi
  mv "$first" "$profiles/$name.first-paint"
  rm -f "$profiles/$name".[0-9]*
  instructions=$(awk '/^summary:/ { print $2; exit }' "$profiles/$name.first-paint")
}

count_to_first_paint kelmprogrammer "$gui" --simulate examples/blinky.hex
program=$instructions
count_to_first_paint floor "$floor"
floor_count=$instructions
echo "instructions from the start to the first paint (callgrind):"
echo "  kelmprogrammer --simulate examples/blinky.hex  $program"
echo "  a main window with one label                   $floor_count"
echo "  ratio $(awk -v a="$program" -v b="$floor_count" 'BEGIN { printf "%.2f", a / b }')"
echo "profiles: $profiles/kelmprogrammer.first-paint and $profiles/floor.first-paint"
