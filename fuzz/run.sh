#!/usr/bin/env bash
# Builds the fuzz preset and fuzzes every target for SECONDS each (default
# 60), each starting from a scratch copy of its seed corpus, so that the
# repository's corpus stays as it is. A crash, a leak or a hang fails the
# script; the input that caused it is kept in build/fuzz/artifacts/ and its
# path printed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"

artifacts=$PWD/build/fuzz/artifacts
mkdir -p "$artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Each target and the longest input it is given: the conversion takes whole
# files of up to 70,000 bytes behind its 8 bytes of plan.
targets=(
  "format_fuzz 4096"
  "conversion_fuzz 70008"
  "output_driver_fuzz 1024"
)

failed=0
for row in "${targets[@]}"; do
  read -r target max_len <<<"$row"
  mkdir -p "$scratch/$target"
  cp fuzz/corpus/"$target"/* "$scratch/$target"/
  echo "== $target, $seconds seconds"
  log=$scratch/$target.log
  if build/fuzz/fuzz/"$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "$scratch/$target" >"$log" 2>&1; then
    grep -E "^stat::(number_of_executed_units|new_units_added)" "$log" || true
  else
    failed=1
    tail -n 40 "$log"
    echo "FAILED $target; the input that caused it:"
    grep -o "Test unit written to .*" "$log" | sed 's/^Test unit written to //' || echo "(none saved)"
  fi
done
exit $failed
