#!/usr/bin/env bash
# Runs the sound-server latency benchmark on a private server (one sink, one input).
#
#   bench/pulse_latency.sh BUILD_DIR [benchmark options...]
#       the Google Benchmark program (write to done in eight formats) on PulseAudio
#   bench/pulse_latency.sh BUILD_DIR --rounds [N] [pulseaudio|pipewire...]
#       N interleaved rounds (8 by default) on each server named (both by default): the
#       first write of a fresh process, a write after a 1.5 s pause, a write back to back
#       (each write to done of 1 s through waveOutWrite), and pacat and paplay of the same
#       second as whole processes; median and worst of each, in ms. The server "alsa" is a
#       PulseAudio whose sink is reached through ALSA (tests/alsa/asound.conf): the ALSA
#       driver's rounds (MM_DEVICES=alsa:mmtest_duplex) beside aplay on the same PCM
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: $0 BUILD_DIR [benchmark options] | --rounds [N] [SERVER...]}
shift
dir=$(mktemp -d /tmp/mmtest-pulse-bench.XXXXXX)
trap 'bash "$here/../tests/pulse/server.sh" stop "$dir" >/dev/null; rm -rf "$dir"' EXIT
server() { bash "$here/../tests/pulse/server.sh" "$@"; }

if [ "${1:-}" != --rounds ]; then
  server start "$dir" single
  PULSE_SERVER="unix:$dir/native" "$build/bench/pulse_latency" "$@"
  exit
fi
shift
rounds=8
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then rounds=$1; shift; fi
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(pulseaudio pipewire)

# The same second for pacat (raw) and paplay (a WAV file): 16-bit stereo 44100 Hz silence.
head -c 176400 /dev/zero >"$dir/second.raw"
python3 - "$dir/second.raw" "$dir/second.wav" <<'PY'
import sys, wave
with open(sys.argv[1], "rb") as raw, wave.open(sys.argv[2], "wb") as out:
    out.setnchannels(2); out.setsampwidth(2); out.setframerate(44100); out.writeframes(raw.read())
PY
ms_of() {  # runs a command, prints its wall time in ms
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo "scale=1; ($end - $start) / 1000000" | bc
}
summary() {  # name, then the figures: median and worst (farthest from 1000 ms)
  local name=$1
  shift
  printf '%s\n' "$@" | sort -n | awk -v name="$name" '
    { v[NR] = $1; d = $1 - 1000; if (d < 0) d = -d; if (d > worst_d) { worst_d = d; worst = $1 } }
    END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "| %s | %.1f | %.2f%% | %.1f | %.2f%% |\n", name, m, (m - 1000) / 10,
                 worst, (worst - 1000) / 10 }'
}

for kind in "${kinds[@]}"; do
  server_kind=$kind
  [ "$kind" = alsa ] && server_kind=pulseaudio
  server start "$dir/$kind" single "$server_kind" >/dev/null
  export PULSE_SERVER="unix:$dir/$kind/native"
  first=() pause=() back=() pacat_ms=() paplay_ms=()
  for _ in $(seq "$rounds"); do
    if [ "$kind" = alsa ]; then
      export ALSA_CONFIG_PATH="$here/../tests/alsa/asound.conf"
      read -r f p b < <("$build/bench/pulse_latency" --round alsa:mmtest_duplex)
      first+=("$f") pause+=("$p") back+=("$b")
      paplay_ms+=("$(ms_of aplay -q -D mmtest_speakers "$dir/second.wav")")
      continue
    fi
    read -r f p b < <("$build/bench/pulse_latency" --round)
    first+=("$f") pause+=("$p") back+=("$b")
    pacat_ms+=("$(ms_of pacat --raw --format=s16le --rate=44100 --channels=2 "$dir/second.raw")")
    paplay_ms+=("$(ms_of paplay "$dir/second.wav")")
  done
  name=$(pactl info | sed -n 's/^Server Name: //p')
  [ "$kind" = alsa ] && name="ALSA (the pulse plugin) on $name"
  server stop "$dir/$kind"
  echo "$name ($rounds rounds, load average $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores):"
  echo "| 1 s, write to done | median ms | off | worst ms | off |"
  echo "|---|---:|---:|---:|---:|"
  summary "first write of a process" "${first[@]}"
  summary "write after a 1.5 s pause" "${pause[@]}"
  summary "write back to back" "${back[@]}"
  if [ "$kind" = alsa ]; then
    summary "aplay -D mmtest_speakers (whole process)" "${paplay_ms[@]}"
    echo
    continue
  fi
  summary "pacat (whole process)" "${pacat_ms[@]}"
  summary "paplay (whole process)" "${paplay_ms[@]}"
  echo
done
