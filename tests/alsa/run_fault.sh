#!/usr/bin/env bash
# The ALSA driver losing its devices under a run: mmtest wave on the tests' ALSA
# configuration, over a private server of its own that is killed while the first device is
# tested. mmtest must say it in one line on standard error and not end green.
#
#   run_fault.sh MMTEST DIR ASOUND_CONF
#
# Exits 77 (skip) when no server can be started, unless MMTEST_REQUIRE_PULSE=1.
set -uo pipefail

[ $# -eq 3 ] || { echo "usage: $0 MMTEST DIR ASOUND_CONF" >&2; exit 2; }
mmtest=$1
dir=$2
server="$(dirname "$0")/../pulse/server.sh"

bash "$server" start "$dir" alsa pulseaudio >/dev/null
rc=$?
[ $rc -eq 0 ] || exit $rc
trap 'bash "$server" stop "$dir"' EXIT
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
kill -9 $(cat "$dir/pids")
wait $pid
rc=$?
took=$(($(date +%s) - start))

fail() {
  echo "mmtest wave on ALSA, server killed: $*; exit code $rc after ${took} s" >&2
  echo "--- stderr:" >&2; cat "$dir/err" >&2
  echo "--- last lines of stdout:" >&2; tail -n 5 "$dir/out" >&2
  exit 1
}
[ $rc -lt 128 ] || fail "mmtest was killed by a signal or the time-out"
[ $rc -ne 0 ] || fail "a run without its devices ended green"
[ "$(wc -l <"$dir/err")" -eq 1 ] && grep -q '^mmtest: MM_DEVICES=alsa: the device .* went away (.*)' "$dir/err" ||
  fail "not one line saying a device went away"
echo "mmtest wave on ALSA, server killed: exit code $rc after ${took} s; $(cat "$dir/err")"
