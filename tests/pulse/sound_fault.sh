#!/usr/bin/env bash
# Runs an interactive mmtest wave or capture on a private one-sink server, whose sink's
# monitor hears the sink, and breaks the sound from outside once a first tone was heard
# right:
#
#   sound_fault.sh MMTEST DIR pulseaudio|pipewire|alsa wave|capture mute|silence|unload
#
# alsa: the ALSA driver on a PulseAudio's sink and its monitor through ALSA's pulse plugin
# (mmtest_looped of tests/alsa/asound.conf), whose pair no name shows: MMTEST_LOOPBACK=0:0.
#
# mute:    the sink is muted (pactl set-sink-mute)
# silence: the sink's volume is set to 0 (pactl set-sink-volume)
# unload:  the sink's module is unloaded, and its monitor, the loopback input, with it
#
# The run must then fail a loopback check with one line naming the device, the format and
# what was heard. The run is stopped at that line (the rest would only fail the same way).
# Exits 77 (skip) when no server can be started, unless MMTEST_REQUIRE_PULSE=1.
set -uo pipefail

[ $# -eq 5 ] || { echo "usage: $0 MMTEST DIR pulseaudio|pipewire|alsa wave|capture mute|silence|unload" >&2; exit 2; }
mmtest=$1
dir=$2
kind=$3
suite=$4
fault=$5
here=$(dirname "$0")

server=$kind
[ "$kind" = alsa ] && server=pulseaudio
bash "$here/server.sh" start "$dir" single "$server" >/dev/null
rc=$?
[ $rc -eq 0 ] || exit $rc
export PULSE_SERVER="unix:$dir/native"
# At exit (live_run.sh): the run, when still there, and the server go.
on_exit='[ -n "${run_pid:-}" ] && kill -KILL "$run_pid" 2>/dev/null; bash "$here/server.sh" stop "$dir"'
# shellcheck source=tests/pulse/live_run.sh
source "$here/live_run.sh"
export MM_DEVICES=pulse MMTEST_DEVICE=0 TARNTEST_INTERACTIVE=1 TARNTEST_DEBUG=2
if [ "$kind" = alsa ]; then
  export MM_DEVICES=alsa:mmtest_looped MMTEST_LOOPBACK=0:0 ALSA_CONFIG_PATH="$here/../alsa/asound.conf"
fi
unset TARNTEST_REPORT_SUCCESS

start_run fault "$suite"
out="$work/out.fault"

give_up() {
  fail "mmtest $suite, sink $fault ($kind): $*"
  echo "--- stderr:" >&2; tail -n 5 "$work/err.fault" >&2
  echo "--- last lines of stdout:" >&2; tail -n 5 "$out" >&2
  exit 1
}

# The trace of a channel heard (only a tone heard right is traced without a failure
# beside it), then the fault.
wait_output fault '^[a-z]+\.cpp:[0-9]+:loopback\(0\): .*channel 0: [0-9.]+ Hz' 1200 0.05 ||
  give_up "no tone was heard before the fault"
grep -aq 'Test failed' "$out" && give_up "a check failed before the fault"
# Amid the next tone: 0.3 s after it starts.
starts='^wave\.cpp:[0-9]+:Playing [0-9.]+ second'
[ "$suite" = capture ] && starts='^capture\.cpp:[0-9]+:Recording for '
before=$(grep -acE "$starts" "$out")
for _ in $(seq 200); do
  [ "$(grep -acE "$starts" "$out")" -gt "$before" ] && break
  sleep 0.05
done
sleep 0.3
case $fault in
  mute) pactl set-sink-mute mmtest_sink0 1 ;;
  silence) pactl set-sink-volume mmtest_sink0 0 ;;
  unload)
    module=$(pactl list sinks | awk '/^\tName: mmtest_sink0$/ { f = 1 } f && /Owner Module:/ { print $3; exit }')
    [ -n "$module" ] && pactl unload-module "$module"
    ;;
  *) echo "unknown fault $fault" >&2; exit 2 ;;
esac || give_up "pactl could not do it"

# Device, format (rate x bits x channels, the tag), channel, and what was heard.
want='Test failed: loopback\(0\): (recorded )?[ 0-9]{5}x[ 0-9]{2}x[0-9]+[A-Z_0-9 ]*(: the buffer came back only when stopped| channel [0-9]+: (nothing heard|heard at -?[0-9.]+ dB|at -?[0-9.]+ dB|a gap of [0-9.]+ ms|the sound had not ended|the sound lasted [0-9.]+ ms|heard [0-9.]+ Hz|[0-9.]+ Hz instead))'
wait_output fault "$want" 600 0.05 || give_up "no loopback check failed within 30 s of the fault"
kill -TERM "$run_pid" 2>/dev/null
wait "$run_pid" 2>/dev/null
run_pid=
echo "mmtest $suite, sink $fault ($kind), the first failure: $(grep -aE -m 1 "$want" "$out")"
