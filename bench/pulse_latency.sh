#!/usr/bin/env bash
# Runs the sound-server latency benchmark on a private server (one sink, one input).
#   bench/pulse_latency.sh BUILD_DIR [benchmark options...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: $0 BUILD_DIR [benchmark options]}
shift
dir=$(mktemp -d /tmp/mmtest-pulse-bench.XXXXXX)
trap 'bash "$here/../tests/pulse/server.sh" stop "$dir"; rm -rf "$dir"' EXIT
bash "$here/../tests/pulse/server.sh" start "$dir" single
PULSE_SERVER="unix:$dir/native" "$build/bench/pulse_latency" "$@"
