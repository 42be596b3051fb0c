#!/bin/sh
# Runs a command with a terminal of its own, so that a Windows program under
# Wine is given a console, as when a person starts it. The command's own
# output is collected in a file and shown afterwards; its status is ours.
#
#   on_a_console.sh COMMAND [ARGUMENT...]
set -eu
log=$(mktemp)
trap 'rm -f "$log"' EXIT
command=""
for word in "$@"; do
  command="$command '$(printf '%s' "$word" | sed "s/'/'\\\\''/g")'"
done
status=0
script -qec "$command >'$log' 2>&1" /dev/null </dev/null >/dev/null || status=$?
cat "$log"
exit "$status"
