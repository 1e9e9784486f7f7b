#!/usr/bin/env bash
# Runs mmtest wave on a private sound server of its own and does something to the server
# while the test runs; checks that mmtest answers as it must:
#
#   run_fault.sh MMTEST DIR pulseaudio|pipewire kill|freeze|unload
#
# kill:   the server is killed: one line saying it went away, and a run that is not green
# freeze: the server is stopped (SIGSTOP) for good: one line saying it stopped answering,
#         a run that is not green, and an end within a minute
# unload: a sink is unloaded: the run goes on to its summary, with one line naming the
#         sink that went away and a run that is not green (PipeWire moved its streams to
#         another sink, where the removed sink's checks passed)
# Exits 77 (skip) when no server can be started, unless MMTEST_REQUIRE_PULSE=1.
set -uo pipefail

[ $# -eq 4 ] || { echo "usage: $0 MMTEST DIR pulseaudio|pipewire kill|freeze|unload" >&2; exit 2; }
mmtest=$1
dir=$2
kind=$3
fault=$4
label="mmtest wave, server $fault ($kind)"
. "$(dirname "$0")/../support/fault_steps.sh"

# The sink's own module goes, as when a device is unplugged.
fault_unload() {
  local module
  module=$(pactl list short sinks | awk '$2 == "mmtest_sink1" { print $1 }')
  module=$(pactl list sinks | awk -v s="Sink #$module" '$0 ~ s { f = 1 } f && /Owner Module:/ { print $3; exit }')
  pactl unload-module "$module" || { echo "could not unload mmtest_sink1" >&2; exit 1; }
}

fault_start_server full "$kind"
export PULSE_SERVER="unix:$dir/native" MM_DEVICES=pulse TARNTEST_DEBUG=1
unset TARNTEST_INTERACTIVE TARNTEST_REPORT_SUCCESS
fault_run "$mmtest" 120 "$fault"

[ $rc -lt 128 ] || fail "mmtest was killed by a signal or the time-out"
case $fault in
  kill|freeze)
    [ $rc -ne 0 ] || fail "a run without its server ended green"
    want="closed the connection"
    [ "$fault" = freeze ] && want="stopped answering"
    lines=$(grep -c 'sound server' "$dir/err")
    [ "$lines" -eq 1 ] && grep -q "$want" "$dir/err" || fail "not one line saying the server $want"
    [ "$took" -le 60 ] || fail "took too long"
    ;;
  unload)
    grep -q '^wave: .* tests executed' "$dir/out" || fail "no summary line"
    ! grep -q 'sound server' "$dir/err" || fail "a sink removed is not a lost server"
    [ $rc -ne 0 ] || fail "a run that lost a sink ended green"
    [ "$(grep -c '^mmtest:' "$dir/err")" -eq 1 ] &&
      grep -qx 'mmtest: MM_DEVICES=pulse: mmtest_sink1 went away during the run; the results above cannot be trusted' "$dir/err" ||
      fail "not one line saying that mmtest_sink1 went away"
    ;;
esac
echo "$label: exit code $rc after ${took} s; $(head -n 1 "$dir/err")"
