#!/usr/bin/env bash
# mmtest on a machine without the library a driver loads at run time: the virtual devices
# still run, and MM_DEVICES=DRIVER says in one line that the library is missing. The library
# is hidden in a mount namespace of this script's own (an empty file bound over it), so the
# machine itself is not changed.
#
#   without_library.sh MMTEST DRIVER LIBRARY SONAME   (e.g. ... pulse libpulse libpulse.so.0)
#
# Exits 77 (skip) where a mount namespace cannot be had (not root, or a container that
# forbids it), or where the library is not installed to hide.
set -uo pipefail

[ $# -eq 4 ] || { echo "usage: $0 MMTEST DRIVER LIBRARY SONAME" >&2; exit 2; }
mmtest=$1
driver=$2
library_name=$3
soname=$4

if [ "${MMTEST_IN_NAMESPACE:-}" != 1 ]; then
  if ! unshare -m true 2>/dev/null; then
    echo "no mount namespace can be had here; skipping" >&2
    exit 77
  fi
  MMTEST_IN_NAMESPACE=1 exec unshare -m bash "$0" "$@"
fi

# Every file the dynamic loader could open under the soname.
mapfile -t libraries < <(ldconfig -p | awk -v soname="$soname" '$1 == soname { print $NF }' | xargs -r readlink -f | sort -u)
if [ ${#libraries[@]} -eq 0 ]; then
  echo "no $library_name is installed; nothing to hide" >&2
  exit 77
fi
for library in "${libraries[@]}"; do
  mount --bind /dev/null "$library" || { echo "cannot hide $library" >&2; exit 1; }
done

status=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

MM_DEVICES=$driver "$mmtest" mixer >"$work/out" 2>"$work/err"
rc=$?
if [ "$rc" -ne 1 ] || [ -s "$work/out" ] || [ "$(wc -l <"$work/err")" -ne 1 ] ||
  ! grep -q "^mmtest: MM_DEVICES=$driver: $library_name is missing (.*)\$" "$work/err"; then
  echo "MM_DEVICES=$driver without $library_name: exit status $rc, standard output:" >&2
  cat "$work/out" >&2
  echo "standard error:" >&2
  cat "$work/err" >&2
  status=1
fi

# The virtual devices need no such library.
unset MM_DEVICES
"$mmtest" mixer >"$work/out" 2>"$work/err"
rc=$?
if [ "$rc" -ne 0 ] || ! grep -q '^mixer: .* 0 failures\.$' "$work/out"; then
  echo "mmtest mixer on the virtual devices without $library_name: exit status $rc" >&2
  tail -n 3 "$work/out" "$work/err" >&2
  status=1
fi
[ "$status" -eq 0 ] && echo "without $library_name: $(tail -n 1 "$work/out"); MM_DEVICES=$driver refused in one line"
exit $status
