#!/usr/bin/env bash
# Runs one scenario: the real mmtest on a profile, its output compared with a transcript.
#
# A case is a directory holding:
#   case.conf      shell assignments: TEST (wave, capture or mixer), optional ENV
#                  (extra "NAME=value" words) and optional EXIT (expected exit code)
#   profile.toml   the profile (MM_DEVICES points at it); absent means MM_DEVICES=default
#   expected.txt   the whole standard output, with check line numbers written as NN
#                  ("wave.cpp:NN: Test failed: ...")
# and any file the case names (a WAV file): mmtest runs in the case's directory, so that
# ENV can name such a file by a path relative to it.
# Usage: run_scenarios.sh MMTEST CASE_DIR [--unmasked]
# With --unmasked the output is printed as it came, line numbers and all, and not compared
# (check_sites.py maps its failure lines to the check sites of the suites).
set -euo pipefail
mmtest=$(realpath "$1")
case_dir=$(cd "$2" && pwd)
mode=${3:-compare}

TEST= ENV= EXIT=
# shellcheck disable=SC1091
source "$case_dir/case.conf"

profile=default
[ -f "$case_dir/profile.toml" ] && profile="$case_dir/profile.toml"

actual=$(mktemp)
# The mixer test's lock files go to a directory of this case alone, so that a case never
# waits for another that runs at the same time (ENV may set XDG_RUNTIME_DIR all the same).
runtime=$(mktemp -d)
trap 'rm -rf "$actual" "$actual.masked" "$runtime"' EXIT
set +e
(cd "$case_dir" &&
    env -u TARNTEST_PLATFORM -u TARNTEST_DEBUG -u TARNTEST_INTERACTIVE -u TARNTEST_REPORT_SUCCESS \
        XDG_RUNTIME_DIR="$runtime" MM_DEVICES="$profile" $ENV "$mmtest" "$TEST") >"$actual" 2>&1
rc=$?
set -e

if [ "$mode" = --unmasked ]; then
    cat "$actual"
    exit 0
fi

sed -E 's/^([A-Za-z_]+\.cpp):[0-9]+:/\1:NN:/' "$actual" >"$actual.masked"
if ! diff -u "$case_dir/expected.txt" "$actual.masked"; then
    echo "scenario $(basename "$case_dir"): output differs from expected.txt" >&2
    exit 1
fi
if [ -n "$EXIT" ] && [ "$rc" != "$EXIT" ]; then
    echo "scenario $(basename "$case_dir"): exit code $rc, expected $EXIT" >&2
    exit 1
fi
