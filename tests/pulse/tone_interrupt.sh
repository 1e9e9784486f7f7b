#!/usr/bin/env bash
# An interactive wave run interrupted amid a tone (played at the tone's volume, 0x2000)
# leaves the stream volume the sound server keeps for mmtest as it was, ends by its signal
# (exit status 128 + its number) and says so in one line.
#
#   tone_interrupt.sh MMTEST
#
# 40% is kept for mmtest first, so that a run that leaves the tone's volume, or the 100% a
# handle answers before it plays, kept for mmtest shows; the server's levels and, on
# PipeWire, WirePlumber's state file are compared after each run. Exits 77 (skip) when no
# server answers, unless MMTEST_REQUIRE_PULSE=1.
set -uo pipefail

[ $# -eq 1 ] || { echo "usage: $0 MMTEST" >&2; exit 2; }
mmtest=$1

# shellcheck source=tests/pulse/live_run.sh
source "$(dirname "$0")/live_run.sh"
export MM_DEVICES=pulse TARNTEST_INTERACTIVE=1
unset TARNTEST_DEBUG TARNTEST_REPORT_SUCCESS

n=0
for signal in INT TERM HUP PIPE; do
  number=$(kill -l "$signal")
  n=$((n + 1))
  # Kept anew before each run, so that each run is judged on its own (the record volume
  # stays what the server keeps).
  keep_stream_volume playback sink-input 26214 26214 || exit 1
  before=$(levels)
  case $before in
    *'new mmtest stream:'*'26214 /  40%'*'26214 /  40%'*) ;;
    *) echo "the server did not keep 40% for mmtest: $before" >&2; exit 1 ;;
  esac
  start_run "$n" wave
  # The first tone is the 5 s reference tone; its line comes just before its volume is set.
  wait_output "$n" '^Playing ' 400 0.025 || true
  sleep "0.$((RANDOM % 8 + 1))"
  kill "-$signal" "$run_pid" 2>/dev/null
  wait "$run_pid" 2>/dev/null
  rc=$?
  [ "$rc" -eq $((128 + number)) ] || fail "SIG$signal amid the tone: exit status $rc"
  grep -qx "mmtest: interrupted by SIG$signal; every volume it changed is put back" \
    "$work/err.$n" || fail "SIG$signal amid the tone: $(cat "$work/err.$n")"
  after=$(levels)
  if [ "$after" != "$before" ]; then
    fail "SIG$signal amid the tone changed what the server keeps:"
    diff <(echo "$before") <(echo "$after") >&2
  fi
done
[ $status -eq 0 ] && echo "$n interactive wave runs interrupted amid a tone; 40% stayed kept for mmtest"
exit $status
