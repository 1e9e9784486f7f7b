#!/usr/bin/env bash
# A private sound server for the tests: PulseAudio, or PipeWire with its PulseAudio server
# (pipewire-pulse) and WirePlumber. Its own runtime dir, home, state and socket.
#
#   server.sh start DIR [full|single|flat|flat-single|alsa] [pulseaudio|pipewire]
#                                                             start it, wait until it answers
#   server.sh stop DIR                                        stop it by its pids
#
# Every sink's monitor (SINK.monitor) is an input that hears it.
#
# full:   two null sinks and a loopback input on the first sink's monitor, with volumes
#         that a restore must put back exactly (see set_levels), and stream volumes kept
#         for mmtest (PulseAudio's module-stream-restore, WirePlumber's restore-stream)
# single: one null sink, whose monitor is the one input (shorter real-time runs), 100%
#         volumes, and stream volumes one step below 100% kept for mmtest
# flat:   as full, with PulseAudio's flat volumes (a stream's volume is its sink's, and a
#         stream given 100% raises its sink to 100%) and the first sink below 100%;
#         PipeWire has no flat volumes, so there it is the full layout with that sink level
# flat-single: single with PulseAudio's flat volumes (its interactive runs are heard at 100%)
# alsa:   the devices of full, with volumes within 100% (an ALSA element's range ends
#         there) that still hold a balance and a mute, for tests/alsa/asound.conf
#
# Clients reach either server with PULSE_SERVER=unix:DIR/native. When no server can be
# started, start exits 77 (skip), or 1 when MMTEST_REQUIRE_PULSE=1 says one must be there.
set -uo pipefail

usage() {
  echo "usage: $0 start DIR [full|single|flat|flat-single|alsa] [pulseaudio|pipewire] | stop DIR" >&2
  exit 2
}
[ $# -ge 2 ] || usage
action=$1
dir=$2
layout=${3:-full}
kind=${4:-pulseaudio}

cannot_start() {
  echo "$kind test server: $*" >&2
  if [ "${MMTEST_REQUIRE_PULSE:-0}" = 1 ]; then exit 1; fi
  echo "$kind test server: skipping (set MMTEST_REQUIRE_PULSE=1 to make this an error)" >&2
  exit 77
}

# Every process of the server is in DIR/pids, one pid a line. All are asked to end at
# once (each takes a while to); what is still there after 5 s is killed.
stop_server() {
  [ -f "$dir/pids" ] || return 0
  local pids pid alive
  pids=$(tac "$dir/pids")
  rm -f "$dir/pids"
  for pid in $pids; do kill "$pid" 2>/dev/null; done
  for _ in $(seq 50); do
    alive=
    for pid in $pids; do kill -0 "$pid" 2>/dev/null && alive+=" $pid"; done
    [ -z "$alive" ] && return 0
    sleep 0.1
  done
  for pid in $alive; do kill -9 "$pid" 2>/dev/null; done
  return 0
}

# Starts a program in its own session (nothing aimed at the test runner's process group
# reaches it) and notes its pid.
spawn() {
  local log=$1
  shift
  setsid "$@" </dev/null >>"$dir/$log" 2>&1 &
  echo $! >>"$dir/pids"
}

# Waits up to 5 s for `test -e PATH` or a command to succeed; fails when the last spawned
# process died.
wait_for() {
  local last
  last=$(tail -n 1 "$dir/pids")
  for _ in $(seq 100); do
    "$@" >/dev/null 2>&1 && return 0
    kill -0 "$last" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# shellcheck source=tests/pulse/server_levels.sh
source "$(dirname "$0")/server_levels.sh"

answers() { PULSE_SERVER="unix:$socket" pactl info; }
pa() { PULSE_SERVER="unix:$socket" pactl "$@"; }

# Devices of the layout, loaded into a running server.
load_devices() {
  pa load-module module-null-sink sink_name=mmtest_sink0 norewinds=1 \
    sink_properties=device.description=Virtual_Speakers >/dev/null || return 1
  case $layout in single|flat-single) return 0 ;; esac
  pa load-module module-null-sink sink_name=mmtest_sink1 norewinds=1 \
    sink_properties=device.description=Second_Output >/dev/null || return 1
  pa load-module module-remap-source source_name=mmtest_mic master=mmtest_sink0.monitor \
    source_properties=device.description=Loopback_Mic >/dev/null || return 1
}

# Volumes that a restore which is not exact, or that flattens channels, changes: above
# 100% (all read 0xFFFF), one server step apart (both read 0x8000, and 32768 is the image
# of no 16-bit value), a balance, and a mute. A one-sink server keeps the defaults, so that
# its interactive runs are heard at 100%.
set_levels() {
  # One step below 100% for the one-sink server, whose interactive runs are heard: kept all
  # the same, so that a run finds something kept (and WirePlumber keeps a volume for every
  # stream it sees: a state without one would always change).
  if [ "$layout" = single ] || [ "$layout" = flat-single ]; then
    keep_stream_volumes 65535 65535 65535 65535
    return
  fi
  if [ "$layout" = alsa ]; then
    pa set-sink-volume mmtest_sink0 30000 45000 &&
      pa set-sink-mute mmtest_sink1 1 &&
      pa set-source-volume mmtest_mic 50001 40000
    return
  fi
  local first="98304 131072"
  # Under flat volumes a stream above 100% would raise the sink: one below shows a raise.
  [ "$layout" = flat ] && first="30000 40000"
  pa set-sink-volume mmtest_sink0 $first &&
    pa set-sink-volume mmtest_sink1 32768 32769 &&
    pa set-sink-mute mmtest_sink1 1 &&
    pa set-source-volume mmtest_mic 70000 45000 &&
    keep_stream_volumes 26214 32768 45000 39321
}

start_pulseaudio() {
  command -v pulseaudio >/dev/null || cannot_start "pulseaudio is not installed"
  # A user's own daemon.conf (PulseAudio 16 reads it from HOME/.config, whatever
  # XDG_CONFIG_HOME says).
  if [ "$layout" = flat ] || [ "$layout" = flat-single ]; then
    mkdir -p "$HOME/.config/pulse"
    echo "flat-volumes = yes" >"$HOME/.config/pulse/daemon.conf"
  fi
  {
    echo "load-module module-native-protocol-unix auth-anonymous=1 socket=$socket"
    # As desktops have it: an application's stream volume is kept for its next streams.
    echo "load-module module-stream-restore"
  } >"$dir/server.pa"
  # No real-time scheduling, which a loaded machine may punish with SIGKILL.
  spawn server.log pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 \
    --disallow-exit --realtime=no --high-priority=no --log-target=stderr
  wait_for answers
}

start_pipewire() {
  local p
  for p in pipewire wireplumber pipewire-pulse dbus-daemon pw-cli; do
    command -v $p >/dev/null || cannot_start "$p is not installed"
  done
  # WirePlumber needs a session bus; without one it exits and no stream is ever linked.
  spawn dbus.log dbus-daemon --session --nofork --nopidfile --address="unix:path=$dir/bus"
  wait_for test -S "$dir/bus" || return 1
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
  # pipewire-pulse listens on DIR/native as well as in the runtime dir.
  mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire-pulse.conf.d"
  echo "pulse.properties = { server.address = [ \"unix:$socket\" ] }" \
    >"$XDG_CONFIG_HOME/pipewire/pipewire-pulse.conf.d/mmtest.conf"
  spawn server.log pipewire
  wait_for test -S "$XDG_RUNTIME_DIR/pipewire-0" || return 1
  spawn wireplumber.log wireplumber
  # WirePlumber links streams to sinks; it is there once it is a client of PipeWire.
  wait_for sh -c 'pw-cli ls Client | grep -q "application.name = \"WirePlumber\""' || return 1
  spawn server.log pipewire-pulse
  wait_for answers
}

case $action in
  start)
    case $layout in full|single|flat|flat-single|alsa) ;; *) usage ;; esac
    case $kind in pulseaudio|pipewire) ;; *) usage ;; esac
    command -v pactl >/dev/null || cannot_start "pactl is not installed"
    stop_server  # a server left over by an interrupted run
    rm -rf "$dir"
    socket="$dir/native"
    # Unix socket paths are limited to 107 bytes.
    [ ${#socket} -le 107 ] || cannot_start "socket path too long: $socket"
    # A fresh home and state at every start: WirePlumber restores volumes from its state.
    mkdir -p "$dir/runtime" "$dir/home" "$dir/config" "$dir/state" "$dir/data" ||
      cannot_start "cannot create $dir"
    chmod 700 "$dir/runtime"
    export XDG_RUNTIME_DIR="$dir/runtime" HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" \
      XDG_STATE_HOME="$dir/state" XDG_DATA_HOME="$dir/data"
    unset PULSE_SERVER PULSE_COOKIE DBUS_SESSION_BUS_ADDRESS PIPEWIRE_REMOTE
    : >"$dir/pids"
    if "start_$kind" && load_devices && PULSE_SERVER="unix:$socket" set_levels; then
      echo "$kind test server: pids $(tr '\n' ' ' <"$dir/pids")PULSE_SERVER=unix:$socket"
      exit 0
    fi
    log=$(tail -n 5 "$dir/server.log" 2>/dev/null)
    stop_server
    cannot_start "the server did not start on $socket${log:+: $log}"
    ;;
  stop)
    stop_server
    ;;
  *)
    usage
    ;;
esac
