#!/usr/bin/env bash
# Converts a batch of wide pattern files, one process each, with hanpat and
# with a minimal C program that makes the same system calls, and prints the
# time per file of each. A benchmark, not a test.
#
#   bash bench/batch.sh [FILES [ROUNDS]]     (defaults: 200 files, 7 rounds)
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-200}
rounds=${2:-7}

cmake -S . -B build >/dev/null
cmake --build build --target hanpat hanpat_make_sample >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
${CC:-cc} -O2 -o "$work/minimal" bench/minimal.c
build/hanpat_make_sample "$work/sample.pat"

# Lays out a fresh batch, so that every run converts (a narrow file is only read).
fresh_batch() {
  rm -rf "$work/batch" && mkdir "$work/batch"
  for i in $(seq "$files"); do cp "$work/sample.pat" "$work/batch/f$i.pat"; done
}

# Nanoseconds that converting the batch with "$@" takes.
time_batch() {
  fresh_batch
  local start end
  start=$(date +%s%N)
  for i in $(seq "$files"); do "$@" "$work/batch/f$i.pat"; done
  end=$(date +%s%N)
  echo $((end - start))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

hanpat_times=() minimal_times=()
for _ in $(seq "$rounds"); do
  hanpat_times+=("$(time_batch build/hanpat)")
  minimal_times+=("$(time_batch "$work/minimal")")
done
h=$(printf '%s\n' "${hanpat_times[@]}" | median)
m=$(printf '%s\n' "${minimal_times[@]}" | median)
printf 'files per batch: %d, rounds: %d (medians)\n' "$files" "$rounds"
printf 'hanpat:    %8.1f us per file\n' "$(echo "$h / $files / 1000" | bc -l)"
printf 'minimal C: %8.1f us per file\n' "$(echo "$m / $files / 1000" | bc -l)"
printf 'ratio:     %8.3f\n' "$(echo "$h / $m" | bc -l)"
