#!/bin/sh
# The Win32 layer's hold of Ctrl+C under Wine, which turns a SIGINT into a
# console's CTRL_C_EVENT: win32_hold_probe.exe holds it, gets a SIGINT
# meanwhile, finishes its work and only then ends, as Windows's default
# handler ends a process (status 0xC000013A, of which Linux shows the low
# byte, 58). Ctrl+C ignored at start stays ignored. The probe holds until
# the test tells it on its standard input, through a pipe, that the signal
# was sent; a probe stopped while it holds (SIGSTOP), the signal sent while
# the kernel has it stopped, still holds it. (Wine itself takes a SIGINT that the shell
# ignores: a Ctrl+C ignored at start is the Windows flag, which the probe
# sets.)
#
#   win32_console_break_test.sh EMULATOR... PROBE.exe
set -eu
# Job control: a command started in the background keeps SIGINT as it is.
set -m
# Wine itself is the process signalled, its output read as it comes.
unset HANPAT_WINE_AGAIN
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkfifo "$scratch/in" "$scratch/out"
failures=0
fail() {
  echo "FAIL: $1"
  failures=$((failures + 1))
}
# The process's state as the kernel shows it (T: stopped).
run_state() {
  sed 's/.*) //; s/ .*//' "/proc/$1/stat" 2>/dev/null
}
# Whether a SIGINT sent to the process waits for it, not yet delivered.
interrupt_pending() {
  pending=$(sed -n 's/^ShdPnd:[[:space:]]*//p' "/proc/$1/status" 2>/dev/null)
  [ -n "$pending" ] && [ $((0x$pending & 2)) -ne 0 ]
}

# One case a line: its name, what the test does while the probe holds
# (none; send: SIGINT; freeze: SIGSTOP, SIGINT, SIGCONT), whether Ctrl+C is
# ignored at start, the status expected, and the probe's output expected.
while read -r case act ignored expected lines; do
  [ -n "$case" ] || continue
  if [ "$ignored" = yes ]; then
    "$@" ignored <"$scratch/in" >"$scratch/out" 2>&1 &
  else
    "$@" <"$scratch/in" >"$scratch/out" 2>&1 &
  fi
  probe=$!
  exec 3>"$scratch/in" 4<"$scratch/out"
  said=""
  IFS= read -r line <&4 || line=""
  said="$(printf '%s' "$line" | tr -d '\r') "
  case $act in
    none) echo none >&3 ;;
    send)
      kill -INT "$probe"
      echo sent >&3
      ;;
    freeze)
      # The signal comes while the kernel has the probe stopped, and waits
      # there until it goes on: a probe that held on a clock would have let
      # go meanwhile had the freeze lasted, one that holds until it is told
      # cannot, however long the freeze.
      kill -STOP "$probe"
      while [ -e "/proc/$probe" ] && [ "$(run_state "$probe")" != T ]; do :; done
      kill -INT "$probe"
      interrupt_pending "$probe" || fail "$case: the SIGINT did not wait while the probe was stopped"
      kill -CONT "$probe"
      echo sent >&3
      ;;
  esac
  exec 3>&-
  said="$said$(tr -d '\r' <&4 | tr '\n' ' ')"
  exec 4<&-
  status=0
  wait "$probe" || status=$?
  [ "$status" = "$expected" ] || fail "$case: status $status, not $expected"
  [ "$said" = "$lines " ] || fail "$case: said \"$said\", not \"$lines \""
done <<'CASES'
no_interrupt none no 0 holding whole released
interrupt_held send no 58 holding whole
interrupt_held_while_frozen freeze no 58 holding whole
interrupt_ignored_at_start send yes 0 holding whole released
CASES

if [ $failures -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "every case passed"
