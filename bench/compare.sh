#!/usr/bin/env bash
# Times hanpat on each of its paths, one process per file (bench/runner.c),
# against itself and against yardsticks, on a journaled disk and on a tmpfs.
# First it counts the system calls of one run of each path by hanpat and by
# the yardstick that makes hanpat's calls on it, and stops with status 1
# when they differ: a yardstick out of step with hanpat times something
# else. A benchmark, not a test.
#
#   bash bench/compare.sh OLD NEW [ROUNDS]        (ROUNDS: default 100)
#
# The paths (runner -p) and the commands timed on each, [0] first: every
# ratio is a time over [0]'s on the same file. [0] is given twice, so that
# its ratio to itself shows what the noise makes of a ratio in the same run.
#   replace   OLD, OLD again, NEW, same_calls, safe_minimum, in_place
#   in-place  NEW, NEW again, same_calls_in_place, in_place
#   narrow    NEW, NEW again, same_calls_narrow
#   missing   NEW, NEW again, same_calls_missing
#   usage     NEW, NEW again, same_calls_usage
# The disk folder is $HANPAT_BENCH_DISK, by default /var/tmp, and should be
# ext4 (the runner prints what it is). The tmpfs is one mounted for the run
# when run as root and unmounted whatever happens; otherwise /dev/shm when it
# is a tmpfs, or else that part is skipped with the reason. Needs a C
# compiler ($CC, default cc) and, for the counts, strace.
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

paths=(replace in-place narrow missing usage)
for program in runner same_calls same_calls_in_place same_calls_narrow same_calls_missing \
  same_calls_usage safe_minimum in_place; do
  "${CC:-cc}" -std=c11 -O2 -Wall -Wextra -o "$work/$program" "$here/$program.c"
done

# The yardstick that makes hanpat's calls on a path.
same_calls_of() {
  case $1 in
    replace) echo same_calls ;;
    *) echo "same_calls_${1//-/_}" ;;
  esac
}

# The commands timed on a path, into the array `commands`.
commands_for() {
  case $1 in
    replace) commands=("$old" "$old" "$new" "$work/same_calls" "$work/safe_minimum" "$work/in_place") ;;
    in-place) commands=("$new" "$new" "$work/same_calls_in_place" "$work/in_place") ;;
    *) commands=("$new" "$new" "$work/$(same_calls_of "$1")") ;;
  esac
}

# The exit status of hanpat on a path.
status_of() {
  case $1 in
    missing) echo 1 ;;
    usage) echo 2 ;;
    *) echo 0 ;;
  esac
}

# The table strace -c prints, as lines of "call count".
counts() { awk '/^-----/ { part++; next } part == 1 { print $NF, $4 }' "$1"; }

# Runs LABEL's BINARY once on PATH's outcome in the calls folder under
# strace -c -f, by a name without a folder as a user's script would, its
# output and errors to files (no terminal), and checks its exit status and
# the file it left; the counts go to $work/PATH.LABEL.counts.
trace_one() {
  local path=$1 label=$2 binary=$3 status=0
  local arguments=(f.pat)
  local file=$calls_dir/f.pat
  rm -f "$file" "$calls_dir/g.pat"
  case $path in
    replace) cp "$calls_dir/wide.pat" "$file" ;;
    in-place) cp "$calls_dir/wide.pat" "$file" && ln "$file" "$calls_dir/g.pat" ;;
    narrow) cp "$calls_dir/expected.pat" "$file" ;;
    usage) arguments=() ;;
  esac
  local base=$work/$path.$label
  (cd "$calls_dir" && strace -c -f -o "$base.calls" "$binary" "${arguments[@]}" \
    >"$base.out" 2>"$base.err") || status=$?
  if [ "$status" != "$(status_of "$path")" ]; then
    echo "compare.sh: $label on the $path path gave exit status $status, not $(status_of "$path")" >&2
    cat "$base.err" >&2
    exit 1
  fi
  case $path in
    replace | narrow | in-place)
      cmp "$file" "$calls_dir/expected.pat"
      local names=1
      if [ "$path" = in-place ]; then names=2; fi
      if [ "$(stat -c %h "$file")" != "$names" ]; then
        echo "compare.sh: $label on the $path path left the file with other names" >&2
        exit 1
      fi
      ;;
    *)
      if [ -e "$file" ]; then
        echo "compare.sh: $label on the $path path made a file" >&2
        exit 1
      fi
      ;;
  esac
  rm -f "$file" "$calls_dir/g.pat"
  counts "$base.calls" >"$base.counts"
}

# Prints the counts of one path side by side, a row a call and the total:
# OLD's and NEW-OLD when three files are given, NEW's and the yardstick's,
# the last. Marks each call the yardstick makes another number of times
# than NEW, and fails when there is one.
count_table() {
  local yardstick=$1
  shift
  awk -v yardstick="$yardstick" 'FNR == 1 { file++ } { count[$1, file] = $2; seen[$1] = 1 }
    function row(name, a, b, c) {
      if (file == 2) return sprintf("%-20s %6d %11d", name, b, c)
      return sprintf("%-20s %6d %6d %8s %11d", name, a, b, b == a ? "" : sprintf("%+d", b - a), c)
    }
    END {
      if (file == 2) {
        printf "%-20s %6s %11s\n", "call", "NEW", yardstick
      } else {
        printf "%-20s %6s %6s %8s %11s\n", "call", "OLD", "NEW", "NEW-OLD", yardstick
      }
      fflush()
      for (call in seen) {
        a = file == 3 ? count[call, 1] + 0 : 0
        b = count[call, file - 1] + 0
        c = count[call, file] + 0
        mark = ""
        if (c != b) { mark = "  differs"; differing++ }
        print row(call, a, b, c) mark | "sort"
        all_a += a; all_b += b; all_c += c
      }
      close("sort")
      print row("total", all_a, all_b, all_c)
      exit differing > 0
    }' "$@"
}

echo "== system calls of one run of each path, a 65,279-byte file in $disk (strace -c -f)"
if ! command -v strace >/dev/null; then
  echo "skipped: no strace (install the package strace); the yardsticks' calls go unchecked"
else
  calls_dir=$(mktemp -d -p "$disk")
  "$work/runner" -w 65279 "$calls_dir/wide.pat"
  cp "$calls_dir/wide.pat" "$calls_dir/expected.pat"
  "$work/in_place" "$calls_dir/expected.pat"
  out_of_step=()
  for path in "${paths[@]}"; do
    yardstick=$(same_calls_of "$path")
    echo
    echo "-- $path"
    files=()
    if [ "$path" = replace ]; then
      trace_one "$path" old "$old"
      files+=("$work/$path.old.counts")
    fi
    trace_one "$path" new "$new"
    trace_one "$path" "$yardstick" "$work/$yardstick"
    files+=("$work/$path.new.counts" "$work/$path.$yardstick.counts")
    if ! cmp -s "$work/$path.new.out" "$work/$path.$yardstick.out" ||
      ! cmp -s "$work/$path.new.err" "$work/$path.$yardstick.err"; then
      echo "compare.sh: $yardstick writes other output than NEW on the $path path" >&2
      exit 1
    fi
    if ! count_table "$yardstick" "${files[@]}"; then out_of_step+=("$path"); fi
  done
  rm -rf "$calls_dir"
  calls_dir=""
  if [ ${#out_of_step[@]} -gt 0 ]; then
    echo
    for path in "${out_of_step[@]}"; do
      echo "compare.sh: $(same_calls_of "$path") does not make NEW's system calls on the $path" \
        "path (the rows marked \"differs\"): follow NEW's strace -f in bench/$(same_calls_of "$path").c" >&2
    done
    exit 1
  fi
fi

# Times every path in FOLDER.
time_paths() {
  for path in "${paths[@]}"; do
    echo
    echo "-- $path"
    commands_for "$path"
    "$work/runner" -p "$path" -r "$rounds" "$1" "${commands[@]}"
  done
}

echo
echo "== disk"
if [ "$(stat -f -c %T "$disk")" != ext2/ext3 ]; then
  echo "note: $disk is no ext4; set HANPAT_BENCH_DISK to a folder on one"
fi
time_paths "$disk"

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
  time_paths "$tmpfs"
else
  echo "skipped: no tmpfs mounted (that takes root) and /dev/shm is none"
fi
