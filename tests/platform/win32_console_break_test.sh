#!/bin/sh
# The Win32 layer's hold of Ctrl+C under Wine, which turns a SIGINT into a
# console's CTRL_C_EVENT: win32_hold_probe.exe holds it for two seconds,
# gets a SIGINT meanwhile, finishes its work and only then ends, as
# Windows's default handler ends a process (status 0xC000013A, of which
# Linux shows the low byte, 58). Ctrl+C ignored at start stays ignored.
# (Wine itself takes a SIGINT that the shell ignores: a Ctrl+C ignored at
# start is the Windows flag, which the probe sets.)
#
#   win32_console_break_test.sh EMULATOR... PROBE.exe
set -eu
# Job control: a command started in the background keeps SIGINT as it is.
set -m
# Wine itself is the process signalled, its output read as it comes.
unset HANPAT_WINE_AGAIN
out=$(mktemp)
trap 'rm -f "$out"' EXIT
failures=0
fail() {
  echo "FAIL: $1"
  failures=$((failures + 1))
}

# One case a line: its name, whether SIGINT is sent, whether it is ignored
# at start, the status expected, and the probe's output expected.
while read -r case send ignored expected lines; do
  [ -n "$case" ] || continue
  if [ "$ignored" = yes ]; then
    "$@" ignored >"$out" 2>&1 &
  else
    "$@" >"$out" 2>&1 &
  fi
  probe=$!
  waited=0
  until grep -q holding "$out" || [ $waited -ge 600 ]; do
    sleep 0.05
    waited=$((waited + 1))
  done
  [ "$send" = yes ] && kill -INT "$probe"
  status=0
  wait "$probe" || status=$?
  said=$(tr -d '\r' <"$out" | tr '\n' ' ')
  [ "$status" = "$expected" ] || fail "$case: status $status, not $expected"
  [ "$said" = "$lines " ] || fail "$case: said \"$said\", not \"$lines \""
done <<'CASES'
no_interrupt no no 0 holding whole released
interrupt_held yes no 58 holding whole
interrupt_ignored_at_start yes yes 0 holding whole released
CASES

if [ $failures -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "every case passed"
