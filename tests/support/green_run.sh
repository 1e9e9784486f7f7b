# Whether a finished mmtest run is green, for the scripts that run one and judge it:
#
#   green_run SUITE OUT RC LABEL
#
# Green is exit code 0 and a summary line of SUITE saying 0 failures in the run's output OUT.
# A run that is not is said on stderr as LABEL with its exit code, its failed checks and its
# last lines, and green_run returns 1.
green_run() {
  local suite=$1 out=$2 rc=$3 label=$4
  [ "$rc" -eq 0 ] && grep -q "^$suite: .* 0 failures\.$" "$out" && return 0
  echo "$label: exit code $rc" >&2
  grep -E 'Test failed|Test succeeded inside todo|^mmtest|Fatal' "$out" | head -n 50 >&2
  tail -n 3 "$out" >&2
  return 1
}
