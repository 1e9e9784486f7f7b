#!/usr/bin/env bash
# Runs one mmtest suite on the sound-server driver and expects no failure.
#
#   run_suite.sh MMTEST wave|capture|mixer [interactive]
#
# MMTEST_SUITE_DEVICES names another driver over the same server (alsa: tests/alsa).
# The server is the one PULSE_SERVER names (tests/pulse/server.sh starts one). The sinks'
# and sources' volumes (per channel, raw) and mutes must be the same after the run as before
# it, and so must the volume the server gives a new stream of mmtest (WirePlumber puts an
# application's last stream volume on its next streams). Exits 77 (skip) when no server
# answers, unless MMTEST_REQUIRE_PULSE=1.
set -uo pipefail

[ $# -ge 2 ] || { echo "usage: $0 MMTEST SUITE [interactive]" >&2; exit 2; }
mmtest=$1
suite=$2
interactive=${3:-}

# shellcheck source=tests/pulse/live_run.sh
source "$(dirname "$0")/live_run.sh"
# shellcheck source=tests/support/green_run.sh
source "$(dirname "$0")/../support/green_run.sh"

before=$(levels)
out="$work/out"

export MM_DEVICES=${MMTEST_SUITE_DEVICES:-pulse}
unset TARNTEST_REPORT_SUCCESS
export TARNTEST_DEBUG=1
if [ "$interactive" = interactive ]; then
  export TARNTEST_INTERACTIVE=1
else
  unset TARNTEST_INTERACTIVE
fi

"$mmtest" "$suite" >"$out" 2>&1
rc=$?
after=$(levels)

status=0
green_run "$suite" "$out" $rc "mmtest $suite${interactive:+ ($interactive)} on MM_DEVICES=$MM_DEVICES" ||
  status=1
if [ "$before" != "$after" ]; then
  echo "mmtest $suite left the server's volumes or mutes changed:" >&2
  diff <(echo "$before") <(echo "$after") >&2
  status=1
fi
[ $status -eq 0 ] && tail -n 1 "$out"
exit $status
