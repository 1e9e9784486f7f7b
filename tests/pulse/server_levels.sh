# What a mixer run must leave as it found it on the sound server PULSE_SERVER names: the
# sinks' and sources' volumes (per channel, raw) and mutes, and the volume the server gives
# a new stream of mmtest (WirePlumber puts an application's last stream volume on its next
# streams, and writes to its state file). Sourced by the scripts that run mmtest on the
# server; `levels` prints them.

# A silent stream under mmtest's client name, read once it has settled (PipeWire reports 0
# for a new stream's first milliseconds). Named after this shell: runs in parallel on one
# server probe each their own.
new_stream_volume() {
  local pid volume= probe="mmtest-volume-probe-$$"
  pacat --client-name=mmtest --stream-name="$probe" --raw --format=s16le \
    --rate=44100 --channels=2 /dev/zero &
  pid=$!
  read_probe() {
    pactl list sink-inputs | awk -v probe="media.name = \"$probe\"" '
      /^Sink Input #/ { v = "" } /^[[:space:]]*Volume:/ { v = $0 } index($0, probe) { print v }'
  }
  for _ in $(seq 60); do
    [ -n "$(read_probe)" ] && break
    sleep 0.05
  done
  sleep 0.2
  volume=$(read_probe)
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  echo "new mmtest stream:${volume:- none appeared}"
}

# What WirePlumber's state file holds for mmtest's streams, once WirePlumber has written
# it (about a second after the last change, which may have been the run's last moment: 1.5 s
# waited, then until the file has not changed for 2 s, at most 5 s more). Nothing for
# PulseAudio, whose kept volumes the new stream above shows.
kept_in_state_file() {
  local dir=${PULSE_SERVER#unix:}
  local state="${dir%/native}/state/wireplumber/restore-stream"
  [ -f "$state" ] || return 0
  sleep 1.5
  for _ in $(seq 50); do
    [ $(($(date +%s) - $(stat -c %Y "$state"))) -ge 2 ] && break
    sleep 0.1
  done
  grep ':mmtest:' "$state" | sed 's/^/state file: /'
}

levels() {
  for kind in sinks sources; do
    pactl list "$kind" | grep -E '^[[:space:]]*(Name|Mute|Volume):'
  done
  new_stream_volume
  kept_in_state_file
}
