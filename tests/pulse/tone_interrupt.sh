#!/usr/bin/env bash
# An interactive wave run interrupted amid a tone (played at the tone's volume, 0x2000)
# leaves the stream volume the sound server stores for mmtest as it was, ends by its signal
# (exit status 128 + its number) and says so in one line.
#
#   tone_interrupt.sh MMTEST
#
# A volume is stored for mmtest first (a stream of its client name set to it), so that a run
# that leaves the tone's volume stored shows. It is 100%, the volume a new stream of the
# driver starts with: what a run leaves stored from another volume is a matter of the
# driver's first stream volume, not of the interruption. Exits 77 (skip) when
# no server answers, unless MMTEST_REQUIRE_PULSE=1.
set -uo pipefail

[ $# -eq 1 ] || { echo "usage: $0 MMTEST" >&2; exit 2; }
mmtest=$1

if ! pactl info >/dev/null 2>&1; then
  echo "no sound server answers at ${PULSE_SERVER:-the default place}" >&2
  [ "${MMTEST_REQUIRE_PULSE:-0}" = 1 ] && exit 1
  exit 77
fi
# shellcheck source=tests/pulse/server_levels.sh
source "$(dirname "$0")/server_levels.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MM_DEVICES=pulse TARNTEST_INTERACTIVE=1
unset TARNTEST_DEBUG TARNTEST_REPORT_SUCCESS

status=0
fail() {
  echo "$*" >&2
  status=1
}

# Stores VOLUME for mmtest's streams: a stream of its client name, set to it and ended.
store_volume() {
  local pid index= probe="mmtest-store-$$"
  pacat --client-name=mmtest --stream-name="$probe" --raw --format=s16le --rate=44100 \
    --channels=2 /dev/zero &
  pid=$!
  for _ in $(seq 60); do
    index=$(pactl list sink-inputs | awk -v probe="media.name = \"$probe\"" '
      /^Sink Input #/ { i = substr($3, 2) } index($0, probe) { print i }')
    [ -n "$index" ] && break
    sleep 0.05
  done
  [ -n "$index" ] || { echo "no stream of mmtest appeared to store a volume" >&2; exit 1; }
  pactl set-sink-input-volume "$index" "$1"
  sleep 0.3
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  # WirePlumber writes what it stores about a second after the last change.
  sleep 1.5
}

# PulseAudio keeps stream volumes with module-stream-restore (a desktop's default.pa loads
# it; the test server does not): loaded for this script's runs and unloaded after them.
restore_module=
if pactl info | grep -q '^Server Name: pulseaudio$' &&
  ! pactl list short modules | grep -q module-stream-restore; then
  restore_module=$(pactl load-module module-stream-restore) ||
    { echo "module-stream-restore could not be loaded" >&2; exit 1; }
  trap 'pactl unload-module "$restore_module"; rm -rf "$work"' EXIT
fi

store_volume 65536
stored=$(new_stream_volume)
case $stored in
  *'65536 / 100%'*'65536 / 100%'*) ;;
  *) echo "the server did not keep the stored volume: $stored" >&2; exit 1 ;;
esac

n=0
for signal in INT TERM HUP PIPE; do
  number=$(kill -l "$signal")
  n=$((n + 1))
  # A script's background job starts with SIGINT and SIGQUIT ignored; mmtest gets them as
  # a terminal would give them.
  env --default-signal=INT,QUIT "$mmtest" wave >"$work/out.$n" 2>"$work/err.$n" &
  pid=$!
  # The first tone is the 5 s reference tone; its line comes just before its volume is set.
  for _ in $(seq 400); do
    grep -q '^Playing ' "$work/out.$n" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.025
  done
  sleep "0.$((RANDOM % 8 + 1))"
  kill "-$signal" "$pid" 2>/dev/null
  wait "$pid"
  rc=$?
  [ "$rc" -eq $((128 + number)) ] || fail "SIG$signal amid the tone: exit status $rc"
  grep -qx "mmtest: interrupted by SIG$signal; every volume it changed is put back" \
    "$work/err.$n" || fail "SIG$signal amid the tone: $(cat "$work/err.$n")"
  sleep 1.5
  after=$(new_stream_volume)
  [ "$after" = "$stored" ] ||
    fail "SIG$signal amid the tone changed what is stored for mmtest: $stored, then $after"
done
echo "$n interactive wave runs interrupted amid a tone; the stored volume stayed: $stored"
exit $status
