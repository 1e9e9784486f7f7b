#!/usr/bin/env bash
# The sound-server driver under a descriptor limit too low for it: from 4 descriptors (no
# main loop can be made) up to enough for a whole run, mmtest either runs the test or refuses
# the server with its one line, and never aborts. Every line on stderr is mmtest's own: the
# sound-server library is not left to print its own complaints.
#
#   few_descriptors.sh MMTEST
#
# Exits 77 (skip) when no server answers, unless MMTEST_REQUIRE_PULSE=1.
set -uo pipefail

[ $# -eq 1 ] || { echo "usage: $0 MMTEST" >&2; exit 2; }
mmtest=$1
# shellcheck source=tests/pulse/live_run.sh
source "$(dirname "$0")/live_run.sh"
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" MM_DEVICES=pulse

refused=0
for limit in 4 5 6 7 8 9 10 11 12 13 14 16 20 24; do
  prlimit --nofile=$limit:$limit "$mmtest" mixer >"$work/out" 2>"$work/err"
  rc=$?
  # Descriptors inherited from the caller (CTest keeps some open) may leave the dynamic
  # loader too few to start the program at all: that limit tells nothing of mmtest.
  if [ "$rc" -eq 127 ] && grep -q 'error while loading shared libraries' "$work/err"; then
    continue
  fi
  if grep -qv '^mmtest: ' "$work/err"; then
    echo "$limit descriptors: lines on stderr that are not mmtest's: $(cat "$work/err")" >&2
    status=1
  fi
  if [ "$rc" -gt 128 ]; then
    echo "$limit descriptors: ended by signal $((rc - 128)): $(cat "$work/err")" >&2
    status=1
  elif [ ! -s "$work/out" ]; then
    # No test ran: the server was refused, with one line of ours last.
    refused=$((refused + 1))
    tail -n 1 "$work/err" | grep -q '^mmtest: MM_DEVICES=pulse: ' && [ "$rc" -eq 1 ] || {
      echo "$limit descriptors: exit status $rc without its line: $(cat "$work/err")" >&2
      status=1
    }
  fi
done
[ "$refused" -gt 0 ] || { echo "no limit was low enough to refuse the server" >&2; status=1; }
echo "$refused descriptor limits refused the server in one line; none aborted"
exit $status
