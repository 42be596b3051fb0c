#!/bin/sh
# Runs a Windows program under Wine, headless and quietly, in the Wine prefix
# given first. The prefix is made on first use; with no program, that is all.
#
#   wine-run.sh PREFIX [PROGRAM.exe [ARGUMENT...]]
set -eu
WINEPREFIX=$1
shift
export WINEPREFIX
# No window, no debug messages on the program's streams.
export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # Tests may start together; one of them makes the prefix.
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot --init >/dev/null 2>&1
      # The registry reaches the disk when the server ends.
      wineserver --wait
    fi
  ) 9>"$WINEPREFIX.lock"
fi
[ $# -eq 0 ] && exit 0
# Now and then Wine fails to start a program at all: it ends at once, with a
# status of its own and not a byte from the program. With
# HANPAT_WINE_AGAIN=unstarted (the test preset's), such a run, and no other,
# is made once more, and says so on standard error, where the test's log
# counts it; its output then arrives when it ends. Otherwise, and on a
# terminal, Wine is the process itself, its output and signals its own.
if [ "${HANPAT_WINE_AGAIN:-}" != unstarted ] || [ -t 1 ]; then exec wine "$@"; fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for attempt in 1 2; do
  status=0
  wine "$@" >"$scratch/out" 2>"$scratch/err" || status=$?
  if [ "$status" -eq 0 ] || [ -s "$scratch/out" ] || [ -s "$scratch/err" ] || [ "$attempt" -eq 2 ]; then
    break
  fi
  echo "wine-run.sh: Wine started no program (status $status); started again" >&2
done
cat "$scratch/out"
cat "$scratch/err" >&2
exit "$status"
