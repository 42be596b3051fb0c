#!/usr/bin/env bash
# Fifteen hanpat runs at a time, as `find … -print0 | xargs -0 -n1 -P 15
# hanpat` starts them, all writing their messages into one pipe: every
# message arrives whole, none mixed with another run's bytes, each exactly
# once.
# Usage: parallel_messages_test.sh HANPAT
set -euo pipefail
hanpat=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

# 2,000 missing files, with spaces in their names and names of 10 to 140
# bytes, so that a message is long enough to be torn when it leaves in parts.
awk 'BEGIN {
  for (i = 1; i <= 2000; i++) {
    pad = sprintf("%*s", i % 131, "")
    gsub(/ /, "x", pad)
    printf "run %04d %s\n", i, pad
  }
}' | tr '\n' '\0' >names

{
  status=0
  xargs -0 -n1 -P 15 "$hanpat" <names || status=$?
  echo "$status" >status
} 2>&1 >out | cat >messages

fail=0
[ "$(cat status)" = 123 ] || { echo "FAIL: xargs gave status $(cat status), not 123"; fail=1; }
[ ! -s out ] || { echo "FAIL: standard output got bytes"; fail=1; }

# Each message is "NAME.pat" and the not-found text, then a period, a bell,
# LF and CR; cut at each CR, the messages sort as the expected ones do.
text=$(printf 'が見つかりません' | iconv -f UTF-8 -t CP932)
while IFS= read -r -d '' name; do
  printf '"%s.pat"%s.\a\n\0' "$name" "$text"
done <names | LC_ALL=C sort -z >expected
tr '\r' '\0' <messages | LC_ALL=C sort -z >got
if ! cmp -s expected got; then
  torn=$(LC_ALL=C comm -z -13 expected got | tr -cd '\0' | wc -c)
  lost=$(LC_ALL=C comm -z -23 expected got | tr -cd '\0' | wc -c)
  echo "FAIL: $torn pieces that are no whole message arrived, and $lost messages were not whole; some:"
  LC_ALL=C comm -z -13 expected got | head -z -n 3 | tr '\0' '\n' | cat -v
  fail=1
fi
[ $fail = 0 ] && echo "ok   2,000 messages from 15 runs at a time, every one whole"
exit $fail
