#!/usr/bin/env bash
# The desktop program ends on SIGTERM and SIGHUP as File > Exit does: it saves the simulated
# bench to its state file and the window layout to the profile, and exits with status 0.
#
# usage: ending_by_signal.sh KELMPROGRAMMER
set -euo pipefail
gui=$1
work=$(mktemp -d)
trap 'kill -9 "${pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config"

for signal in TERM HUP; do
  state="$work/$signal.state"
  "$gui" --simulate --sim-state "$state" &
  pid=$!
  # The lock file appears when the program has taken its state; the window follows at once.
  for _ in $(seq 1 100); do [[ -e "$state.lock" ]] && break; sleep 0.1; done
  [[ -e "$state.lock" ]] || { echo "FAILED: the program did not start" >&2; exit 1; }
  sleep 1
  kill -s "$signal" "$pid"
  status=0
  timeout 20 tail --pid="$pid" -f /dev/null || { echo "FAILED: SIG$signal did not end the program" >&2; exit 1; }
  wait "$pid" || status=$?
  pid=
  [[ $status -eq 0 ]] || { echo "FAILED: SIG$signal gave exit status $status" >&2; exit 1; }
  [[ -s "$state" ]] || { echo "FAILED: SIG$signal left no simulator state in $state" >&2; exit 1; }
  grep -q '^Geometry=' "$work/config/Kelm Dorodedirevir/KelmProgrammer.conf" ||
    { echo "FAILED: SIG$signal left no window layout in the profile" >&2; exit 1; }
  rm -f "$work/config/Kelm Dorodedirevir/KelmProgrammer.conf"
done
echo "SIGTERM and SIGHUP end the program as File > Exit does"
