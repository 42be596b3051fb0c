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
[ $# -eq 0 ] || exec wine "$@"
