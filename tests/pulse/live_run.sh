# The set-up that the scripts running mmtest on a test server share, sourced once they have
# their arguments (mmtest's path in $mmtest):
# - no server answering at PULSE_SERVER is a skip (exit 77), or a failure when
#   MMTEST_REQUIRE_PULSE=1 says that one must be there;
# - $work, a directory removed at exit (after the commands a script puts in $on_exit);
# - fail MESSAGE: says it and notes the failure in $status, and the script goes on;
# - start_run NAME ARGS...: mmtest ARGS in the background, as a terminal would start it;
# - wait_output NAME PATTERN TRIES PAUSE: until that run prints a line it waits for;
# - what a run must leave as it was (server_levels.sh).

if ! pactl info >/dev/null 2>&1; then
  echo "no sound server answers at ${PULSE_SERVER:-the default place}" >&2
  [ "${MMTEST_REQUIRE_PULSE:-0}" = 1 ] && exit 1
  exit 77
fi
# shellcheck source=tests/pulse/server_levels.sh
source "$(dirname "${BASH_SOURCE[0]}")/server_levels.sh"

work=$(mktemp -d)
on_exit=${on_exit:-}
trap 'eval "$on_exit"; rm -rf "$work"' EXIT

status=0
fail() {
  echo "$*" >&2
  status=1
}

# Output in $work/out.NAME and $work/err.NAME; sets $run_pid. A script's background job
# starts with SIGINT and SIGQUIT ignored; mmtest gets them as a terminal would give them.
# run_env_unset=VARIABLE start_run ... starts it without that variable.
start_run() {
  local name=$1
  shift
  env ${run_env_unset:+-u "$run_env_unset"} --default-signal=INT,QUIT "$mmtest" "$@" \
    >"$work/out.$name" 2>"$work/err.$name" &
  run_pid=$!
}

# Until the run's stdout has a line matching PATTERN (grep -E), the run is gone, or TRIES
# pauses of PAUSE seconds went by; says which by its status (0: the line is there, also when
# the run printed it as it ended).
wait_output() {
  local _
  for _ in $(seq "$3"); do
    grep -aqE "$2" "$work/out.$1" && return 0
    kill -0 "$run_pid" 2>/dev/null || { grep -aqE "$2" "$work/out.$1"; return; }
    sleep "$4"
  done
  return 1
}
