#!/usr/bin/env bash
# A private PulseAudio server for the tests: its own runtime dir, home and socket.
#
#   server.sh start DIR [full|single]   start it, wait until it answers
#   server.sh stop DIR                  stop it by its pid
#
# full:   two null sinks (the second at 50% and muted) and a loopback input on
#         the first sink's monitor
# single: one null sink and the loopback input (shorter real-time runs)
#
# Clients reach it with PULSE_SERVER=unix:DIR/native. When no server can be started,
# start exits 77 (skip), or 1 when MMTEST_REQUIRE_PULSE=1 says one must be there.
set -uo pipefail

usage() { echo "usage: $0 start|stop DIR [full|single]" >&2; exit 2; }
[ $# -ge 2 ] || usage
action=$1
dir=$2
layout=${3:-full}

cannot_start() {
  echo "pulse test server: $*" >&2
  if [ "${MMTEST_REQUIRE_PULSE:-0}" = 1 ]; then exit 1; fi
  echo "pulse test server: skipping (set MMTEST_REQUIRE_PULSE=1 to make this an error)" >&2
  exit 77
}

stop_server() {
  [ -f "$dir/pid" ] || return 0
  local pid
  pid=$(cat "$dir/pid")
  rm -f "$dir/pid"
  kill -0 "$pid" 2>/dev/null || return 0
  kill "$pid" 2>/dev/null
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null
  return 0
}

write_config() {
  local socket=$1
  {
    echo "load-module module-native-protocol-unix auth-anonymous=1 socket=$socket"
    echo "load-module module-null-sink sink_name=mmtest_sink0 norewinds=1" \
         "sink_properties=device.description=Virtual_Speakers"
    if [ "$layout" = full ]; then
      echo "load-module module-null-sink sink_name=mmtest_sink1 norewinds=1" \
           "sink_properties=device.description=Second_Output"
    fi
    echo "load-module module-remap-source source_name=mmtest_mic master=mmtest_sink0.monitor" \
         "source_properties=device.description=Loopback_Mic"
  } >"$dir/server.pa"
}

case $action in
  start)
    case $layout in full|single) ;; *) usage ;; esac
    command -v pulseaudio >/dev/null || cannot_start "pulseaudio is not installed"
    command -v pactl >/dev/null || cannot_start "pactl is not installed"
    stop_server  # a server left over by an interrupted run
    rm -rf "$dir"
    mkdir -p "$dir/runtime" "$dir/home" || cannot_start "cannot create $dir"
    chmod 700 "$dir/runtime"
    socket="$dir/native"
    # Unix socket paths are limited to 107 bytes.
    [ ${#socket} -le 107 ] || cannot_start "socket path too long: $socket"
    write_config "$socket"
    export XDG_RUNTIME_DIR="$dir/runtime" HOME="$dir/home"
    unset PULSE_SERVER PULSE_COOKIE DBUS_SESSION_BUS_ADDRESS
    # Its own session, so that nothing aimed at the test runner's process group reaches
    # it; no real-time scheduling, which a loaded machine may punish with SIGKILL.
    setsid pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 --disallow-exit \
      --realtime=no --high-priority=no --log-target=file:"$dir/server.log" \
      </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/pid"
    for _ in $(seq 100); do
      if PULSE_SERVER="unix:$socket" pactl info >/dev/null 2>&1; then
        if [ "$layout" = full ]; then
          # 50% is the one server volume that no 16-bit value maps to; with the mute and
          # the right channel louder than the left, a mixer test must put back exactly these.
          PULSE_SERVER="unix:$socket" pactl set-sink-volume mmtest_sink1 32768 45000
          PULSE_SERVER="unix:$socket" pactl set-sink-mute mmtest_sink1 1
        fi
        echo "pulse test server: pid $(cat "$dir/pid"), PULSE_SERVER=unix:$socket"
        exit 0
      fi
      kill -0 "$(cat "$dir/pid")" 2>/dev/null || break
      sleep 0.1
    done
    log=$(tail -n 5 "$dir/server.log" 2>/dev/null)
    stop_server
    cannot_start "the server did not answer on $socket${log:+: $log}"
    ;;
  stop)
    stop_server
    ;;
  *)
    usage
    ;;
esac
