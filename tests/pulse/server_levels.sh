# What a mixer run must leave as it found it on the sound server PULSE_SERVER names: the
# sinks' and sources' volumes (per channel, raw) and mutes, and the volume the server gives
# a new stream of mmtest (WirePlumber puts an application's last stream volume on its next
# streams, and writes to its state file). Sourced by the scripts that run mmtest on the
# server and by server.sh; `levels` prints them, `keep_stream_volumes` sets what the server
# keeps for mmtest.

# WirePlumber's state file of stream volumes, for a server that server.sh started (its
# socket is DIR/native, its state in DIR/state). PulseAudio has none.
state_file() {
  local dir=${PULSE_SERVER#unix:}
  echo "${dir%/native}/state/wireplumber/restore-stream"
}

on_pipewire() { pactl info | grep -q '^Server Name: PulseAudio (on PipeWire'; }

# The desktop keeps an application's stream volumes and puts them on the application's next
# streams (WirePlumber stores a record stream's even when nobody set it): a playback and a
# record stream of mmtest's client name are set to these volumes, and gone once the server
# keeps them (on PipeWire, once WirePlumber has written its state file after the change).
# keep_stream_volumes PLAYBACK_LEFT PLAYBACK_RIGHT RECORD_LEFT RECORD_RIGHT
keep_stream_volumes() {
  keep_stream_volume playback sink-input "$1" "$2" &&
    keep_stream_volume record source-output "$3" "$4"
}

# keep_stream_volume pacat-mode pactl-kind LEFT RIGHT
keep_stream_volume() {
  local mode=$1 what=$2 pid index= state marker
  shift 2
  state=$(state_file)
  pacat --$mode --client-name=mmtest --stream-name=mmtest-keep-volume --raw --format=s16le \
    --rate=44100 --channels=2 </dev/zero >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    index=$(pactl list "${what}s" | awk -v head="${what/-/ }" '
      tolower($0) ~ "^" head " #" { i = substr($NF, 2) }
      /media.name = "mmtest-keep-volume"/ { print i }')
    [ -n "$index" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$index" ]; then
    echo "no $mode stream of mmtest appeared to keep a volume for it" >&2
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    return 1
  fi
  # PipeWire puts its own volume on a new stream a few milliseconds after it appears.
  sleep 0.3
  marker=$(mktemp)
  pactl "set-$what-volume" "$index" "$@"
  local rc=$?
  # WirePlumber writes its state file about a second after the change.
  if [ $rc -eq 0 ] && on_pipewire; then
    for _ in $(seq 100); do
      [ -n "$(find "$state" -newer "$marker" 2>/dev/null)" ] && break
      sleep 0.05
    done
  fi
  rm -f "$marker"
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return $rc
}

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
  local state
  state=$(state_file)
  [ -f "$state" ] || return 0
  sleep 1.5
  for _ in $(seq 50); do
    [ $(($(date +%s) - $(stat -c %Y "$state"))) -ge 2 ] && break
    sleep 0.1
  done
  grep ':mmtest:' "$state" | sed 's/^/state file: /'
}

levels() {
  local kind
  for kind in sinks sources; do
    pactl list "$kind" | grep -E '^[[:space:]]*(Name|Mute|Volume):'
  done
  new_stream_volume
  kept_in_state_file
}
