#!/usr/bin/env bash
# The ALSA driver losing its devices under a run, over a private server of its own:
#
#   run_fault.sh MMTEST DIR ASOUND_CONF kill|freeze|freeze-playing|freeze-mixer
#
# kill, freeze:   mmtest wave on every device; the server is killed (or stopped for good,
#                 SIGSTOP) while the first device is tested
# freeze-playing: the interactive wave test on one duplex device; the server is stopped
#                 while a tone plays (the stream's thread is then inside a call on the device)
# freeze-mixer:   the mixer test on the test mixer, pass after pass; the server is stopped
#                 after the first pass, amid the calls of a later one
# mmtest must say in one line on standard error that the device went away or stopped
# answering, not end green, and end within a minute.
#
# Exits 77 (skip) when no server can be started, unless MMTEST_REQUIRE_PULSE=1.
set -uo pipefail

[ $# -eq 4 ] || { echo "usage: $0 MMTEST DIR ASOUND_CONF kill|freeze|freeze-playing|freeze-mixer" >&2; exit 2; }
mmtest=$1
dir=$2
fault=$4
. "$(dirname "$0")/../support/fault_steps.sh"

fault_start_server alsa pulseaudio
export PULSE_SERVER="unix:$dir/native" ALSA_CONFIG_PATH=$3 MM_DEVICES=alsa TARNTEST_DEBUG=1
unset TARNTEST_INTERACTIVE TARNTEST_REPORT_SUCCESS MMTEST_REPEAT
case $fault in
  freeze-playing)
    export MM_DEVICES=alsa:mmtest_duplex TARNTEST_INTERACTIVE=1
    fault_after='^wave.cpp:[0-9]*:Playing '
    fault_delay=0.5  # the tone has begun to play
    ;;
  freeze-mixer)
    export MM_DEVICES=alsa:mmtest_mixer MMTEST_REPEAT=50
    fault_test=mixer
    fault_after='^mixer: pass 1 of '
    ;;
esac
label="mmtest $fault_test on ALSA, server $fault"
fault_run "$mmtest" 100 "$fault"

# The exit code is the failure count (at most 255): a run that ended has its summary.
grep -q "^$fault_test: [0-9]* tests executed" "$dir/out" ||
  fail "no summary: mmtest was killed by a signal or the time-out"
[ $rc -ne 0 ] || fail "a run without its devices ended green"
want="went away"
[ "$fault" != kill ] && want="stopped answering"
# Beside that line, only the mixer test's own: a control a frozen pass could not put back,
# which the next pass finds in its record.
[ "$(grep -vc '^mmtest: mixer ' "$dir/err")" -eq 1 ] &&
  grep -q "^mmtest: MM_DEVICES=alsa: the device .* $want (.*)" "$dir/err" ||
  fail "not one line saying a device $want"
[ "$took" -le 60 ] || fail "took too long"
echo "$label: exit code $rc after ${took} s; $(grep '^mmtest: MM_DEVICES' "$dir/err")"
if [ "$fault" = freeze-mixer ]; then
  # The server answers again: the next run puts back what the frozen one could not, and
  # leaves no record behind for the other runs on a mixer of that name.
  kill -CONT $(cat "$dir/pids")
  unset MMTEST_REPEAT
  "$mmtest" mixer >"$dir/out" 2>"$dir/err"
  rc=$?
  [ $rc -eq 0 ] || fail "the run after the server answered again was not green"
  echo "the next run: green; $(cat "$dir/err")"
fi
