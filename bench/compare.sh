#!/usr/bin/env bash
# Times two hanpat binaries against each other, and the three yardsticks
# against the first, one process per file (bench/runner.c), on a journaled
# disk and on a tmpfs; then counts the system calls of one conversion by
# each. A benchmark, not a test.
#
#   bash bench/compare.sh OLD NEW [ROUNDS]        (ROUNDS: default 100)
#
# OLD is [0]: every ratio is a time over OLD's on the same file. The disk
# folder is $HANPAT_BENCH_DISK, by default /var/tmp, and should be ext4 (the
# runner prints what it is). The tmpfs is one mounted for the run when run
# as root and unmounted whatever happens; otherwise /dev/shm when it is a
# tmpfs, or else that part is skipped with the reason. Needs a C compiler ($CC,
# default cc) and, for the counts, strace.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: bash bench/compare.sh OLD NEW [ROUNDS]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
old=$(realpath "$1")
new=$(realpath "$2")
rounds=${3:-100}
disk=${HANPAT_BENCH_DISK:-/var/tmp}

work=$(mktemp -d)
tmpfs_dir=""
mounted=""
calls_dir=""
cleanup() {
  set +e
  # A runner still at work when this script is stopped holds the mount:
  # it is detached then.
  if [ -n "$mounted" ]; then umount "$mounted" 2>/dev/null || umount -l "$mounted"; fi
  if [ -n "$tmpfs_dir" ]; then rmdir "$tmpfs_dir"; fi
  if [ -n "$calls_dir" ]; then rm -rf "$calls_dir"; fi
  rm -rf "$work"
}
trap cleanup EXIT

for program in runner same_calls safe_minimum in_place; do
  "${CC:-cc}" -std=c11 -O2 -Wall -Wextra -o "$work/$program" "$here/$program.c"
done
commands=("$old" "$new" "$work/same_calls" "$work/safe_minimum" "$work/in_place")

echo "== disk"
if [ "$(stat -f -c %T "$disk")" != ext2/ext3 ]; then
  echo "note: $disk is no ext4; set HANPAT_BENCH_DISK to a folder on one"
fi
"$work/runner" -r "$rounds" "$disk" "${commands[@]}"

echo
echo "== tmpfs"
tmpfs=""
if [ "$(id -u)" = 0 ]; then
  tmpfs_dir=$(mktemp -d)
  if mount -t tmpfs -o size=16m,mode=0700 hanpat-bench "$tmpfs_dir"; then
    mounted=$tmpfs_dir
    tmpfs=$tmpfs_dir
  fi
fi
if [ -z "$tmpfs" ] && [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ]; then tmpfs=/dev/shm; fi
if [ -n "$tmpfs" ]; then
  "$work/runner" -r "$rounds" "$tmpfs" "${commands[@]}"
else
  echo "skipped: no tmpfs mounted (that takes root) and /dev/shm is none"
fi

echo
echo "== system calls of one conversion of a 65,279-byte file in $disk (strace -c -f)"
if ! command -v strace >/dev/null; then
  echo "skipped: no strace (install the package strace)"
  exit 0
fi
calls_dir=$(mktemp -d -p "$disk")
"$work/runner" -w 65279 "$calls_dir/wide.pat"
cp "$calls_dir/wide.pat" "$calls_dir/expected.pat"
"$work/in_place" "$calls_dir/expected.pat"
# Each program converts its own copy under strace, in the folder, by a
# name without one, as a user's script would; the result is checked.
for program in old new same_calls; do
  case $program in
    old) binary=$old ;;
    new) binary=$new ;;
    *) binary=$work/$program ;;
  esac
  cp "$calls_dir/wide.pat" "$calls_dir/f.pat"
  (cd "$calls_dir" && strace -c -f -o "$work/$program.calls" "$binary" f.pat)
  cmp "$calls_dir/f.pat" "$calls_dir/expected.pat"
  rm "$calls_dir/f.pat"
done
# The table strace -c prints, as lines of "call count".
counts() { awk '/^-----/ { part++; next } part == 1 { print $NF, $4 }' "$1"; }
counts "$work/old.calls" >"$work/old.counts"
counts "$work/new.calls" >"$work/new.counts"
counts "$work/same_calls.calls" >"$work/same_calls.counts"
awk 'FNR == 1 { file++ } { count[$1, file] = $2; seen[$1] = 1 }
  function row(name, a, b, c) {
    return sprintf("%-20s %6d %6d %8s %11d", name, a, b, b == a ? "" : sprintf("%+d", b - a), c)
  }
  END {
    printf "%-20s %6s %6s %8s %11s\n", "call", "OLD", "NEW", "NEW-OLD", "same_calls"
    fflush()
    for (call in seen) {
      a = count[call, 1] + 0; b = count[call, 2] + 0; c = count[call, 3] + 0
      print row(call, a, b, c) | "sort"
      all_a += a; all_b += b; all_c += c
    }
    close("sort")
    print row("total", all_a, all_b, all_c)
  }' "$work/old.counts" "$work/new.counts" "$work/same_calls.counts"
