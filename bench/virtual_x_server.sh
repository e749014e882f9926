# Sourced by the desktop benchmarks. start_virtual_x_server FOLDER starts a virtual X server of
# the benchmark's own and exports its DISPLAY; its process is in $xvfb_pid, for the caller to end.
# The server itself picks a display number that no other is using (two servers guessing the same
# free number lose one's windows), and it does not reset when its last client leaves (a program
# starting during a reset is turned away). Ends the benchmark when the server does not start.
start_virtual_x_server() {
  local folder=$1
  rm -f "$folder/display"
  Xvfb -displayfd 3 -noreset -screen 0 1600x1000x24 -nolisten tcp 3>"$folder/display" \
    >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do
    [[ -s "$folder/display" ]] && break
    sleep 0.1
  done
  if [[ ! -s "$folder/display" ]]; then
    echo "the virtual X server did not start within 10 s" >&2
    exit 1
  fi
  export DISPLAY=":$(head -1 "$folder/display")"
}
