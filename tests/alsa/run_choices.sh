#!/usr/bin/env bash
# The mixer test on the tests' card-like control device (choices_ctl.c, alsa:mmtest_choices):
# no failure, and every element's values (its state file) exactly as they were after it.
#
#   run_choices.sh MMTEST PLUGIN WORKDIR [interactive]
set -uo pipefail
# shellcheck source=tests/support/green_run.sh
source "$(dirname "$0")/../support/green_run.sh"

[ $# -ge 3 ] || { echo "usage: $0 MMTEST PLUGIN WORKDIR [interactive]" >&2; exit 2; }
mmtest=$1
work=$3
mkdir -p "$work"
export ALSA_CONFIG_PATH=${ALSA_CONFIG_PATH:?the tests\' asound.conf}
export MMTEST_ALSA_CHOICES_PLUGIN=$(realpath "$2")  # alsa-lib loads it by this path
export MMTEST_ALSA_CHOICES_STATE=$work/state
export MM_DEVICES=alsa:mmtest_choices TARNTEST_DEBUG=1
unset TARNTEST_REPORT_SUCCESS
if [ "${4:-}" = interactive ]; then export TARNTEST_INTERACTIVE=1; else unset TARNTEST_INTERACTIVE; fi

# Line, Rear Mic, 4ch, Rear Mic; the levels away from their ends, the switches apart.
before="1 1 1 20 21 1 0 7 2 30 31 1 10 11"
echo "$before" >"$MMTEST_ALSA_CHOICES_STATE"
"$mmtest" mixer >"$work/out" 2>&1
rc=$?
after=$(cat "$MMTEST_ALSA_CHOICES_STATE")

status=0
green_run mixer "$work/out" $rc "mmtest mixer on $MM_DEVICES" || status=1
if [ "$before" != "$after" ]; then
  echo "mmtest mixer left the elements changed: '$before' before, '$after' after" >&2
  status=1
fi
[ $status -eq 0 ] && tail -n 1 "$work/out"
exit $status
