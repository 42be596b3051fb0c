#!/usr/bin/env bash
# hanpat's messages on a real UTF-8 terminal, inside tmux with LANG=C.UTF-8:
# the screen shows the Japanese text and a UTF-8 file name as themselves;
# redirected to a file under the same locale, the message is the Shift-JIS
# bytes it always was.
# Usage: terminal_message_test.sh HANPAT
set -euo pipefail
hanpat=$(realpath "$1")
source "$(dirname "$0")/../support/tmux.sh"

mkdir "$scratch/work"
cat >"$scratch/run.sh" <<SCRIPT
"$hanpat" missing; echo "status \$?"
"$hanpat" フォント; echo "status \$?"
"$hanpat" missing 2>err.bin; echo "status \$?"
echo END; read -r _
SCRIPT
(
  unset LC_ALL LC_CTYPE
  LANG=C.UTF-8 tmux_ new-session -d -x 60 -y 12 -c "$scratch/work" "$(held "sh $scratch/run.sh")"
)
watch_pane
wait_for END
screen=$(tmux_ capture-pane -p)
expect "the screen" "$screen" '"missing.pat"が見つかりません.
status 1
"フォント.pat"が見つかりません.
status 1
status 1
END'

# The same message as the C library's converter makes it Shift-JIS.
printf '"missing.pat"%s.\a\n\r' "$(printf 'が見つかりません' | iconv -f UTF-8 -t CP932)" \
  >"$scratch/expected.bin"
expect "redirected: the Shift-JIS bytes" "$(od -An -tx1 "$scratch/work/err.bin")" \
  "$(od -An -tx1 "$scratch/expected.bin")"
tmux_ send-keys Enter
exit $fail
