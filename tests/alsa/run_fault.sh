#!/usr/bin/env bash
# The ALSA driver losing its devices under a run: mmtest wave on the tests' ALSA
# configuration, over a private server of its own that is killed (or stopped for good,
# SIGSTOP) while the first device is tested. mmtest must say it in one line on standard
# error, not end green, and end within a minute.
#
#   run_fault.sh MMTEST DIR ASOUND_CONF kill|freeze
#
# Exits 77 (skip) when no server can be started, unless MMTEST_REQUIRE_PULSE=1.
set -uo pipefail

[ $# -eq 4 ] || { echo "usage: $0 MMTEST DIR ASOUND_CONF kill|freeze" >&2; exit 2; }
mmtest=$1
dir=$2
fault=$4
server="$(dirname "$0")/../pulse/server.sh"

bash "$server" start "$dir" alsa pulseaudio >/dev/null
rc=$?
[ $rc -eq 0 ] || exit $rc
cleanup() {
  [ -f "$dir/pids" ] && kill -CONT $(cat "$dir/pids") 2>/dev/null
  bash "$server" stop "$dir"
}
trap cleanup EXIT
export PULSE_SERVER="unix:$dir/native" ALSA_CONFIG_PATH=$3 MM_DEVICES=alsa TARNTEST_DEBUG=1
unset TARNTEST_INTERACTIVE TARNTEST_REPORT_SUCCESS

start=$(date +%s)
timeout -s KILL 100 "$mmtest" wave >"$dir/out" 2>"$dir/err" &
pid=$!
for _ in $(seq 1000); do
  grep -q '^wave.cpp:[0-9]*:  0: ' "$dir/out" && break
  kill -0 $pid 2>/dev/null || break
  sleep 0.01
done
case $fault in
  kill) kill -9 $(cat "$dir/pids") ;;
  freeze) kill -STOP $(cat "$dir/pids") ;;
  *) echo "unknown fault $fault" >&2; exit 2 ;;
esac
wait $pid
rc=$?
took=$(($(date +%s) - start))

fail() {
  echo "mmtest wave on ALSA, server $fault: $*; exit code $rc after ${took} s" >&2
  echo "--- stderr:" >&2; cat "$dir/err" >&2
  echo "--- last lines of stdout:" >&2; tail -n 5 "$dir/out" >&2
  exit 1
}
[ $rc -lt 128 ] || fail "mmtest was killed by a signal or the time-out"
[ $rc -ne 0 ] || fail "a run without its devices ended green"
want="went away"
[ "$fault" = freeze ] && want="stopped answering"
[ "$(wc -l <"$dir/err")" -eq 1 ] && grep -q "^mmtest: MM_DEVICES=alsa: the device .* $want (.*)" "$dir/err" ||
  fail "not one line saying a device $want"
[ "$took" -le 60 ] || fail "took too long"
echo "mmtest wave on ALSA, server $fault: exit code $rc after ${took} s; $(cat "$dir/err")"
