#!/usr/bin/env bash
# Interactive wave runs with loopback checks, repeated on a private one-sink server (its
# sink's monitor hears the sink), and the worst of what was measured over all of them:
#
#   bench/server_loopback.sh BUILD_DIR pulseaudio|pipewire|alsa RUNS [DIR]
#
# alsa: the ALSA driver on a PulseAudio's sink and its monitor through ALSA's pulse plugin
# (mmtest_looped of tests/alsa/asound.conf), with that pair stated (MMTEST_LOOPBACK=0:0).
# Each run is `mmtest wave` on device 0 (the sink with a pair) at TARNTEST_DEBUG=2; the
# trace lines of every channel heard are kept in DIR/traces. Prints the runs that failed,
# and the worst frequency error, level error, gap and length error over every channel.
set -uo pipefail

[ $# -ge 3 ] || { echo "usage: $0 BUILD_DIR pulseaudio|pipewire|alsa RUNS [DIR]" >&2; exit 2; }
build=$1
kind=$2
runs=$3
dir=${4:-$build/server-loopback-$kind}
here=$(dirname "$0")

server=$kind
[ "$kind" = alsa ] && server=pulseaudio
bash "$here/../tests/pulse/server.sh" start "$dir" single "$server" >/dev/null || exit 1
trap 'bash "$here/../tests/pulse/server.sh" stop "$dir"' EXIT
export PULSE_SERVER="unix:$dir/native" MM_DEVICES=pulse MMTEST_DEVICE=0 TARNTEST_INTERACTIVE=1 \
  TARNTEST_DEBUG=2
if [ "$kind" = alsa ]; then
  export MM_DEVICES=alsa:mmtest_looped MMTEST_LOOPBACK=0:0 \
    ALSA_CONFIG_PATH="$here/../tests/alsa/asound.conf"
fi
unset TARNTEST_REPORT_SUCCESS

: >"$dir/traces"
failed=0
for run in $(seq "$runs"); do
  "$build/mmtest" wave >"$dir/out" 2>&1
  rc=$?
  if [ $rc -ne 0 ]; then
    failed=$((failed + 1))
    echo "run $run: exit code $rc" >&2
    grep -a 'Test failed' "$dir/out" | head -n 5 >&2
  fi
  grep -a ':loopback(0): .* Hz, .* dB, gap ' "$dir/out" >>"$dir/traces"
done

# loopback(0): 44100x16x2 channel 0: 440.00 Hz, 0.00 dB, gap 0.0 ms, 999.9 ms long, ...
# The length is judged on the 1-second tones (the reference tone is 5 s), the level on tones
# of at most the recording's 2 channels against 0 dB, and on the 4- and 6-channel tones
# (mixed down to the stereo monitor) against the nearer of 0 dB and the summed mixdown
# (support/mixdown: +6.28 and +8.84 dB); their worst error is given apart, with each count's
# levels.
awk -v runs="$runs" -v failed="$failed" -v kind="$kind" '
  function abs(x) { return x < 0 ? -x : x }
  function min(a, b) { return a < b ? a : b }
  BEGIN { summed[4] = 6.2804; summed[6] = 8.8423 }
  {
    for (i = 1; i <= NF; i++) {
      if ($i == "Hz,") hz = $(i - 1)
      if ($i == "dB,") db = $(i - 1)
      if ($i == "gap") gap = $(i + 1)
      if ($i == "long,") len = $(i - 2)
    }
    n++
    f = abs(hz - 440) / 440 * 100; if (f > worst_f) worst_f = f
    ch = $0; sub(/ channel .*/, "", ch); sub(/.*x/, "", ch); ch += 0
    if (ch <= 2 && abs(db) > worst_db) worst_db = abs(db)
    if (ch in summed) {
      e = min(abs(db), abs(db - summed[ch])); if (e > worst_mix) worst_mix = e
      if (!(ch in low) || db < low[ch]) low[ch] = db
      if (!(ch in high) || db > high[ch]) high[ch] = db
      mixed++
    }
    if (gap + 0 > worst_gap) worst_gap = gap + 0
    l = len > 3000 ? abs(len - 5000) : abs(len - 1000); if (l > worst_len) worst_len = l
  }
  END {
    printf "%s: %d runs, %d failed; %d channels heard: worst frequency error %.4f%%, level error %.2f dB, gap %.1f ms, length error %.1f ms\n",
      kind, runs, failed, n, worst_f, worst_db, worst_gap, worst_len
    if (mixed > 0) {
      printf "%s: %d channels of 4- and 6-channel tones mixed down: worst level error %.2f dB (margin %.2f dB of the 1 dB window)", kind, mixed, worst_mix, 1 - worst_mix
      for (c in low) printf "; %d channels at %+.2f..%+.2f dB", c, low[c], high[c]
      printf "\n"
    }
  }' "$dir/traces"
[ "$failed" -eq 0 ]
