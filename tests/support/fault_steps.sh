# The steps that the drivers' fault tests share (tests/pulse/run_fault.sh,
# tests/alsa/run_fault.sh): a private sound server of the test's own, mmtest on it in the
# background (the wave test unless the caller names another), a fault while it runs, and
# the report of a run that did not answer as it must. Sourced; the caller sets `dir` (the server's directory) and
# `label` (what the messages call the run).

fault_server="$(dirname "${BASH_SOURCE[0]}")/../pulse/server.sh"

# Starts a server (server.sh's LAYOUT and KIND) in $dir, woken if frozen and stopped when
# the script exits. Exits with server.sh's code (77: skip) when none can be started.
fault_start_server() {
  bash "$fault_server" start "$dir" "$1" "$2" >/dev/null
  local code=$?
  [ $code -eq 0 ] || exit $code
  trap fault_stop_server EXIT
}

fault_stop_server() {
  [ -f "$dir/pids" ] && kill -CONT $(cat "$dir/pids") 2>/dev/null
  bash "$fault_server" stop "$dir"
}

# What fault_run runs and when its fault comes; a caller may set them before: the test, the
# line of its output after which the fault comes (the first device's line of the wave
# test), and the seconds to wait after that line.
fault_test=wave
fault_after='^wave.cpp:[0-9]*:  0: '
fault_delay=0

# Runs MMTEST $fault_test, killed after SECONDS, and does FAULT once $fault_after is out
# (a plain wave run takes well under a second): `kill` the server, `freeze*` it (SIGSTOP),
# or the caller's own function fault_FAULT. Leaves the exit code in rc and the seconds in
# took.
fault_run() {
  local mmtest=$1 seconds=$2 fault=$3 pid start
  start=$(date +%s)
  timeout -s KILL "$seconds" "$mmtest" "$fault_test" >"$dir/out" 2>"$dir/err" &
  pid=$!
  for _ in $(seq 2000); do
    grep -q "$fault_after" "$dir/out" && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.01
  done
  sleep "$fault_delay"
  case $fault in
    kill) kill -9 $(cat "$dir/pids") ;;
    freeze*) kill -STOP $(cat "$dir/pids") ;;
    *)
      declare -F "fault_$fault" >/dev/null || { echo "unknown fault $fault" >&2; exit 2; }
      "fault_$fault"
      ;;
  esac
  wait $pid
  rc=$?
  took=$(($(date +%s) - start))
}

# Says what was wrong with the run, with its standard error and the end of its output.
fail() {
  echo "$label: $*; exit code $rc after ${took} s" >&2
  echo "--- stderr:" >&2; cat "$dir/err" >&2
  echo "--- last lines of stdout:" >&2; tail -n 5 "$dir/out" >&2
  exit 1
}
