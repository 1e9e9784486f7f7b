#!/usr/bin/env bash
# Interactive wave runs with loopback checks, repeated on a private one-sink server (its
# sink's monitor hears the sink), and the worst of what was measured over all of them:
#
#   bench/server_loopback.sh BUILD_DIR pulseaudio|pipewire RUNS [DIR]
#
# Each run is `mmtest wave` on device 0 (the sink with a pair) at TARNTEST_DEBUG=2; the
# trace lines of every channel heard are kept in DIR/traces. Prints the runs that failed,
# and the worst frequency error, level error, gap and length error over every channel.
set -uo pipefail

[ $# -ge 3 ] || { echo "usage: $0 BUILD_DIR pulseaudio|pipewire RUNS [DIR]" >&2; exit 2; }
build=$1
kind=$2
runs=$3
dir=${4:-$build/server-loopback-$kind}
here=$(dirname "$0")

bash "$here/../tests/pulse/server.sh" start "$dir" single "$kind" >/dev/null || exit 1
trap 'bash "$here/../tests/pulse/server.sh" stop "$dir"' EXIT
export PULSE_SERVER="unix:$dir/native" MM_DEVICES=pulse MMTEST_DEVICE=0 TARNTEST_INTERACTIVE=1 \
  TARNTEST_DEBUG=2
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
# of at most the recording's 2 channels.
awk -v runs="$runs" -v failed="$failed" -v kind="$kind" '
  function abs(x) { return x < 0 ? -x : x }
  {
    for (i = 1; i <= NF; i++) {
      if ($i == "Hz,") hz = $(i - 1)
      if ($i == "dB,") db = $(i - 1)
      if ($i == "gap") gap = $(i + 1)
      if ($i == "long,") len = $(i - 2)
    }
    n++
    f = abs(hz - 440) / 440 * 100; if (f > worst_f) worst_f = f
    # The level of a tone of more channels than the recording is not judged.
    ch = $0; sub(/ channel .*/, "", ch); sub(/.*x/, "", ch)
    if (ch + 0 <= 2 && abs(db) > worst_db) worst_db = abs(db)
    if (gap + 0 > worst_gap) worst_gap = gap + 0
    l = len > 3000 ? abs(len - 5000) : abs(len - 1000); if (l > worst_len) worst_len = l
  }
  END {
    printf "%s: %d runs, %d failed; %d channels heard: worst frequency error %.4f%%, level error %.2f dB, gap %.1f ms, length error %.1f ms\n",
      kind, runs, failed, n, worst_f, worst_db, worst_gap, worst_len
  }' "$dir/traces"
[ "$failed" -eq 0 ]
