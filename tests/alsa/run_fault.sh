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
label="mmtest wave on ALSA, server $fault"
. "$(dirname "$0")/../support/fault_steps.sh"

fault_start_server alsa pulseaudio
export PULSE_SERVER="unix:$dir/native" ALSA_CONFIG_PATH=$3 MM_DEVICES=alsa TARNTEST_DEBUG=1
unset TARNTEST_INTERACTIVE TARNTEST_REPORT_SUCCESS
fault_run_wave "$mmtest" 100 "$fault"

[ $rc -lt 128 ] || fail "mmtest was killed by a signal or the time-out"
[ $rc -ne 0 ] || fail "a run without its devices ended green"
want="went away"
[ "$fault" = freeze ] && want="stopped answering"
[ "$(wc -l <"$dir/err")" -eq 1 ] && grep -q "^mmtest: MM_DEVICES=alsa: the device .* $want (.*)" "$dir/err" ||
  fail "not one line saying a device $want"
[ "$took" -le 60 ] || fail "took too long"
echo "$label: exit code $rc after ${took} s; $(cat "$dir/err")"
