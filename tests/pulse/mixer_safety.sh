#!/usr/bin/env bash
# The mixer test on the sound server leaves every volume and mute as it found them when it
# is interrupted, when several runs go at once, and when the server stalls under it.
#
#   mixer_safety.sh MMTEST interrupt|concurrent|stall|late_mute|sigkill SERVER_DIR
#   mixer_safety.sh MMTEST kill DIR pulseaudio|pipewire
#
# interrupt:  ending signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGPIPE, a
#             real-time signal) at random moments of a run, and a reader that closes the
#             pipe after a number of lines: each run ends by its signal (exit status 128 +
#             its number) with the one line that says so
# concurrent: four runs at once, five times, half of them without XDG_RUNTIME_DIR: each
#             reports 0 failures
# stall:      the server stopped (SIGSTOP) for 7 s at a random moment amid a run's controls,
#             so that a call times out and the server carries it out when it wakes
# late_mute:  the server stopped (SIGSTOP) for 11 s right before the last mute change of a
#             walk, so that the change and its restore both time out and the server carries
#             them out when it wakes; once more with SIGINT amid the stop
# kill:       the server killed amid a run's controls (a server of its own in DIR, started
#             again after each kill): the run ends at once (a closed connection does not
#             come back), not green, with one line saying the server closed the connection
#             and one naming each control it could not put back
# sigkill:    runs killed outright (SIGKILL) while a change of theirs is on the server: the
#             next run puts it back first and says so in one line; half of the next runs
#             start without XDG_RUNTIME_DIR, which must not hide the record or the lock
# After every run the levels must be what they were before it. A run is started while this
# script holds the mixer's lock, so that it is connected and about to walk the mixer when
# the lock is let go; the random moments fall from there. SERVER_DIR is the directory
# server.sh started the server in (its pids are there). Exits 77 (skip) when no server
# answers, unless MMTEST_REQUIRE_PULSE=1.
set -uo pipefail
# SIGQUIT's default dumps core: none is wanted from the interrupted runs.
ulimit -c 0

usage() {
  echo "usage: $0 MMTEST interrupt|concurrent|stall|late_mute|sigkill SERVER_DIR | MMTEST kill DIR KIND" >&2
  exit 2
}
[ $# -ge 3 ] || usage
mmtest=$1
case_name=$2
server_dir=$3
here=$(dirname "$0")

# The kill case's server is its own: started here, and again after each kill.
if [ "$case_name" = kill ]; then
  [ $# -eq 4 ] || usage
  server_kind=$4
  start_own_server() {
    bash "$here/server.sh" start "$server_dir" full "$server_kind" >/dev/null
  }
  start_own_server
  rc=$?
  [ $rc -eq 0 ] || exit $rc
  export PULSE_SERVER="unix:$server_dir/native"
  on_exit='bash "$here/server.sh" stop "$server_dir"'
fi

# shellcheck source=tests/pulse/live_run.sh
source "$here/live_run.sh"
# The runs' own runtime directory; the lock of the server's mixer does not depend on it.
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"

# Where mmtest keeps the lock and the record of changes of this server's mixer: the user's
# place (/run/user/UID/mmtest, else /tmp/mmtest-UID), the file named after an FNV-1a hash of
# "mixer " and the server's identity (its socket's real path).
uid=$(id -u)
if [ -d "/run/user/$uid" ] && [ "$(stat -c %u "/run/user/$uid")" = "$uid" ] && [ ! -L "/run/user/$uid" ]; then
  user_place="/run/user/$uid/mmtest"
else
  user_place="/tmp/mmtest-$uid"
fi
mixer_file_stem() {
  local LC_ALL=C socket key hash=-3750763034362895579 i c
  socket=$(realpath "${PULSE_SERVER#unix:}")
  key="mixer pulse unix:$socket"
  for ((i = 0; i < ${#key}; i++)); do
    printf -v c '%d' "'${key:i:1}"
    hash=$(((hash ^ (c & 255)) * 1099511628211))
  done
  printf '%s/run-%016x' "$user_place" "$hash"
}
stem=$(mixer_file_stem)
export MM_DEVICES=pulse TARNTEST_DEBUG=1 TARNTEST_REPORT_SUCCESS=1
unset TARNTEST_INTERACTIVE


# Compares the levels now with BEFORE; they are kept in $levels_now, the next run's before (no
# one else uses this server between two runs, and on PipeWire a reading waits seconds for
# WirePlumber's state file).
compare_levels() {  # BEFORE WHAT
  local after
  after=$(levels)
  levels_now=$after
  if [ "$1" != "$after" ]; then
    fail "$2 left the server's volumes or mutes changed:"
    diff <(echo "$1") <(echo "$after") >&2
  fi
}

start_run first mixer
wait "$run_pid" || fail "a plain mmtest mixer run failed: $(tail -n 1 "$work/out.first")"
full_run=$(grep -c 'Test succeeded' "$work/out.first")

# Starts run N while holding the lock, waits until it is at the lock (its mixer header is
# printed just before), then lets the lock go.
start_held_run() {
  [ -d "$user_place" ] || { echo "no $user_place after a run" >&2; exit 1; }
  exec 9<>"$stem.lock"
  flock 9
  start_run "$1" mixer
  wait_output "$1" '"Sound Server Mixer"' 500 0.01 || true
  # Removed while held, as mmtest removes its own: the run waiting on it takes the next.
  rm -f "$stem.lock"
  flock -u 9
  exec 9>&-
}

random_moment() {  # 0 to MAX-1 ms
  sleep "$(printf '0.%03d' $((RANDOM % $1)))"
}

levels_now=$(levels)
case $case_name in
  interrupt)
    amid=0
    interrupted=0
    n=0
    for signal in INT TERM HUP QUIT ALRM USR1 PIPE RTMIN+1; do
      number=$(kill -l "$signal")
      for _ in $(seq 4); do
        n=$((n + 1))
        before=$levels_now
        start_held_run "$n"
        random_moment 15
        kill "-$signal" "$run_pid" 2>/dev/null
        wait "$run_pid" 2>/dev/null
        rc=$?
        compare_levels "$before" "run $n, SIG$signal"
        # A run may end before the signal comes; one that does not ends by the signal.
        if [ "$rc" -eq 0 ] && grep -q '^mixer: .* 0 failures\.$' "$work/out.$n"; then
          continue
        fi
        [ "$rc" -eq $((128 + number)) ] || fail "run $n: SIG$signal gave exit status $rc"
        grep -qx "mmtest: interrupted by SIG$signal; every mixer control it changed is put back" \
          "$work/err.$n" || fail "run $n: SIG$signal: $(cat "$work/err.$n")"
        interrupted=$((interrupted + 1))
        passed=$(grep -c 'Test succeeded' "$work/out.$n")
        # Interrupted amid the walk: more checks than a run makes before the lock, fewer
        # than a whole run.
        [ "$passed" -gt 6 ] && [ "$passed" -lt "$full_run" ] && amid=$((amid + 1))
      done
    done
    echo "$n runs, $interrupted of them interrupted, $amid amid the walk of the mixer"
    [ "$amid" -gt 0 ] || fail "no signal came amid a walk; the cases above tell nothing"
    # A reader that stops reading: the run's next line meets a closed pipe (SIGPIPE), and
    # the run goes on putting back with its output gone. `head` closes at each position
    # from before the first control to amid the last ones.
    for lines in 10 20 40 60 80 120 160 200; do
      [ "$lines" -lt "$full_run" ] || break
      before=$levels_now
      "$mmtest" mixer 2>"$work/err.head.$lines" | head -n "$lines" >/dev/null
      rc=${PIPESTATUS[0]}
      compare_levels "$before" "a run read for $lines lines"
      [ "$rc" -eq 141 ] || fail "a run read for $lines lines: exit status $rc"
      grep -qx "mmtest: interrupted by SIGPIPE; every mixer control it changed is put back" \
        "$work/err.head.$lines" || fail "a run read for $lines lines: $(cat "$work/err.head.$lines")"
    done
    echo "runs read up to a closed pipe put back what they changed"
    ;;
  concurrent)
    for repetition in $(seq 5); do
      before=$levels_now
      pids=()
      # Half of them without XDG_RUNTIME_DIR: they must take the same lock all the same.
      for r in 1 2 3 4; do
        if [ $((r % 2)) = 0 ]; then
          run_env_unset=XDG_RUNTIME_DIR start_run "$repetition.$r" mixer
        else
          start_run "$repetition.$r" mixer
        fi
        pids+=("$run_pid")
      done
      for r in 1 2 3 4; do
        wait "${pids[$((r - 1))]}" || fail "repetition $repetition, run $r: exit status $?"
        grep -q '^mixer: .* 0 failures\.$' "$work/out.$repetition.$r" ||
          fail "repetition $repetition, run $r: $(tail -n 1 "$work/out.$repetition.$r")"
      done
      compare_levels "$before" "repetition $repetition of four runs at once"
    done
    echo "5 times four runs at once, each with 0 failures"
    ;;
  stall)
    [ -f "$server_dir/pids" ] || { echo "no $server_dir/pids" >&2; exit 1; }
    mapfile -t server_pids <"$server_dir/pids"
    # A run is paused at a random moment; when it is still amid its controls, the server is
    # stopped before the run goes on, so that its next call waits for a server that does not
    # answer. A run that was already done is tried again.
    stalled=0
    timed_out=0
    for attempt in $(seq 20); do
      # Go on past three stalls until one of them caught a call: on a loaded machine a random
      # stop may fall between the calls of every one of the first three.
      [ "$stalled" -ge 3 ] && [ "$timed_out" -gt 0 ] && break
      before=$levels_now
      start_held_run "stall.$attempt"
      random_moment 12
      kill -STOP "$run_pid" 2>/dev/null
      passed=$(grep -c 'Test succeeded' "$work/out.stall.$attempt")
      if kill -0 "$run_pid" 2>/dev/null && [ "$passed" -lt $((full_run - 5)) ]; then
        kill -STOP "${server_pids[@]}"
        kill -CONT "$run_pid"
        sleep 7
        kill -CONT "${server_pids[@]}"
        stalled=$((stalled + 1))
        wait "$run_pid"
        grep -E 'got MMSYSERR_ERROR|could not be read|was not put back' \
          "$work/out.stall.$attempt" | sed "s/^/run $attempt: /"
        grep -q 'got MMSYSERR_ERROR' "$work/out.stall.$attempt" && timed_out=$((timed_out + 1))
        compare_levels "$before" "run $attempt, with the server stopped for 7 s"
      else
        kill -CONT "$run_pid" 2>/dev/null
        wait "$run_pid"
        compare_levels "$before" "run $attempt"
      fi
    done
    [ "$stalled" -ge 3 ] || fail "only $stalled runs could be caught amid their controls"
    # The run's first call on a control is not a check of its own, so one stalled run may
    # show no time-out; three all without one tell that the stall missed.
    echo "$stalled runs stalled for 7 s amid their controls, $timed_out with a call timed out"
    [ "$timed_out" -gt 0 ] || fail "no call timed out while the server was stopped"
    ;;
  late_mute)
    [ -f "$server_dir/pids" ] || { echo "no $server_dir/pids" >&2; exit 1; }
    mapfile -t server_pids <"$server_dir/pids"
    # The last control of the first walk is the input's mute: its five checks and the walk's
    # own come just before the second walk starts. The run is paused again and again until
    # its first check on that control (the read of the old value) is its last line, then the
    # server is stopped and the run goes on to write the change.
    read_line=$(($(grep -n -- '--- Testing WCHAR functions ---' "$work/out.first" | cut -d: -f1) - 6))
    change_failed='mixerSetControlDetails(MIXER_SETCONTROLDETAILSF_VALUE): MMSYSERR_NOERROR expected, got MMSYSERR_ERROR'
    for interrupt in no yes; do
      caught=0
      for attempt in $(seq 30); do
        name="late.$interrupt.$attempt"
        before=$levels_now
        start_run "$name" mixer
        at=0
        for _ in $(seq 20000); do
          kill -STOP "$run_pid" 2>/dev/null || break
          at=$(wc -l <"$work/out.$name")
          [ "$at" -ge "$read_line" ] && break
          kill -CONT "$run_pid"
        done
        if [ "$at" -ne "$read_line" ]; then
          kill -CONT "$run_pid" 2>/dev/null
          wait "$run_pid"
          compare_levels "$before" "run $name"
          continue
        fi
        kill -STOP "${server_pids[@]}"
        kill -CONT "$run_pid"
        if [ "$interrupt" = yes ]; then
          sleep 7
          kill -INT "$run_pid"
          sleep 4
        else
          sleep 11
        fi
        kill -CONT "${server_pids[@]}"
        wait "$run_pid"
        rc=$?
        # Caught before the change was written: the change is the run's first failed check.
        first=$(grep -m 1 'Test failed' "$work/out.$name")
        if [ "${first#*Test failed: }" != "$change_failed" ]; then
          compare_levels "$before" "run $name"
          continue
        fi
        caught=1
        if [ "$interrupt" = yes ]; then
          [ "$rc" -eq 130 ] || fail "run $name: SIGINT amid the stop gave exit status $rc"
          grep -q '^mmtest: interrupted by SIGINT; ' "$work/err.$name" ||
            fail "run $name: no line of the interruption: $(cat "$work/err.$name")"
        fi
        grep -h 'Test failed\|^mmtest:' "$work/out.$name" "$work/err.$name" | sed "s/^/run $name: /"
        # WirePlumber stores what the server carried out late a while after it woke.
        sleep 2
        compare_levels "$before" "run $name, with the server stopped for 11 s before a mute change"
        break
      done
      [ "$caught" = 1 ] || fail "no run was caught right before its last mute change (interrupted: $interrupt)"
    done
    echo "the server stopped for 11 s right before a mute change, once with SIGINT amid the stop"
    ;;
  kill)
    # As for the stall, a run is paused at a random moment; when it is amid its controls the
    # server is killed before it goes on. A run caught with a control changed says that it
    # could not put it back; it must not try again and again on a connection that is gone.
    caught=0
    for attempt in $(seq 12); do
      [ "$caught" -ge 2 ] && break
      start_held_run "kill.$attempt"
      random_moment 12
      kill -STOP "$run_pid" 2>/dev/null
      passed=$(grep -c 'Test succeeded' "$work/out.kill.$attempt")
      if ! kill -0 "$run_pid" 2>/dev/null || [ "$passed" -ge $((full_run - 5)) ]; then
        kill -CONT "$run_pid" 2>/dev/null
        wait "$run_pid"
        continue
      fi
      kill -9 $(cat "$server_dir/pids")
      kill -CONT "$run_pid"
      killed=$(date +%s%N)
      wait "$run_pid"
      rc=$?
      took_ms=$((($(date +%s%N) - killed) / 1000000))
      out="$work/out.kill.$attempt" err="$work/err.kill.$attempt"
      [ "$rc" -ne 0 ] && [ "$rc" -lt 128 ] || fail "run $attempt: exit status $rc after the kill"
      [ "$(grep -c 'sound server' "$err")" -eq 1 ] && grep -q 'closed the connection' "$err" ||
        fail "run $attempt: not one line saying the server closed the connection: $(cat "$err")"
      if grep -q 'could not be put back\|could not be read after it was put back' "$out"; then
        caught=$((caught + 1))
        grep 'could not be put back\|could not be read after' "$out" | sed "s/^/run $attempt: /"
        # The retries of a stalled server take 10 s; a closed connection ends them at once.
        [ "$took_ms" -le 3000 ] || fail "run $attempt: ended ${took_ms} ms after the kill"
        grep -q 'could not be put back: ' "$out" ||
          fail "run $attempt: no line says the control could not be put back"
      fi
      start_own_server || { echo "the server could not be started again" >&2; exit 1; }
    done
    echo "$caught runs caught with a control changed when the server was killed"
    [ "$caught" -gt 0 ] || fail "no run was caught amid a control's change"
    ;;
  sigkill)
    # The devices alone, quickly: whether a change of a paused run is on the server.
    device_levels() {
      for kind in sinks sources; do
        pactl list "$kind" | grep -E '^[[:space:]]*(Name|Mute|Volume):'
      done
    }
    # A volume as the mixer's 16-bit value shows it: a run that starts afresh knows no more
    # of a level than that (a sink at 150% reads, and is put back, as 100%).
    as_mixer_values() {
      awk '{
        out = ""
        while (match($0, /[0-9]+ \/ *[0-9]+% \/ [^,]*dB/)) {
          split(substr($0, RSTART, RLENGTH), part, " ")
          v = int((part[1] * 65535 + 32768) / 65536)
          out = out substr($0, 1, RSTART - 1) (v > 65535 ? 65535 : v)
          $0 = substr($0, RSTART + RLENGTH)
        }
        print out $0
      }'
    }
    killed=0
    for attempt in $(seq 40); do
      [ "$killed" -ge 6 ] && break
      before=$(levels)
      quick=$(device_levels)
      start_held_run "kill.$attempt"
      random_moment 10
      # Paused again and again until one of its changes is on the server, then killed.
      caught=0
      for _ in $(seq 2000); do
        kill -STOP "$run_pid" 2>/dev/null || break
        if [ "$(device_levels)" != "$quick" ]; then
          kill -KILL "$run_pid"
          caught=1
          break
        fi
        kill -CONT "$run_pid" 2>/dev/null
        sleep 0.00$((RANDOM % 5 + 1))
      done
      wait "$run_pid" 2>/dev/null
      [ "$caught" = 1 ] || { compare_levels "$before" "run $attempt"; continue; }
      killed=$((killed + 1))
      [ -f "$stem.changes" ] || fail "run $attempt was killed with a change on the server and left no record"
      # The next run, with or without XDG_RUNTIME_DIR, repairs it first.
      if [ $((killed % 2)) = 0 ]; then
        env -u XDG_RUNTIME_DIR "$mmtest" mixer >"$work/out.next.$attempt" 2>"$work/err.next.$attempt"
      else
        "$mmtest" mixer >"$work/out.next.$attempt" 2>"$work/err.next.$attempt"
      fi
      rc=$?
      [ "$rc" -eq 0 ] || fail "the run after killed run $attempt: exit status $rc: $(tail -n 1 "$work/out.next.$attempt")"
      grep -qx "mmtest: mixer 0 \"Sound Server Mixer\": run $run_pid ended before it put back 1 control; it is put back now" \
        "$work/err.next.$attempt" || fail "the run after killed run $attempt said: $(cat "$work/err.next.$attempt")"
      [ -f "$stem.changes" ] && fail "the run after killed run $attempt left the record: $(cat "$stem.changes")"
      after=$(levels)
      if [ "$(echo "$before" | as_mixer_values)" != "$(echo "$after" | as_mixer_values)" ]; then
        fail "killed run $attempt and the run after it left the server's volumes or mutes changed:"
        diff <(echo "$before") <(echo "$after") >&2
      fi
    done
    echo "$killed runs killed with a change on the server, each put back by the next run"
    [ "$killed" -ge 3 ] || fail "only $killed runs could be killed amid a change"
    ;;
  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
exit $status
