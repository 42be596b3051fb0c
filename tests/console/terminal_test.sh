#!/usr/bin/env bash
# Runs the screen demo inside a detached tmux and checks what a person would
# see: where each word landed, its colour and reverse video, where the cursor
# stands and whether it shows.
set -euo pipefail
demo=$1
source "$(dirname "$0")/../support/tmux.sh"

# Every visible cell as "row column character foreground reverse", read off
# capture-pane's escape sequences (foreground 9 is the default colour).
cells() {
  tmux_ capture-pane -p -e | awk '
    { line = $0; col = 0; n = length(line)
      for (i = 1; i <= n; i++) {
        c = substr(line, i, 1)
        if (c == "\033" && substr(line, i + 1, 1) == "[") {
          j = i + 2; params = ""
          while (j <= n && substr(line, j, 1) !~ /[A-Za-z]/) { params = params substr(line, j, 1); j++ }
          if (substr(line, j, 1) == "m") {
            k = split(params == "" ? "0" : params, p, ";")
            for (m = 1; m <= k; m++) {
              v = p[m] + 0
              if (v == 0) { fg = 9; rev = 0 }
              else if (v >= 30 && v <= 37) fg = v - 30
              else if (v == 39) fg = 9
              else if (v == 7) rev = 1
              else if (v == 27) rev = 0
            }
          }
          i = j; continue
        }
        if (c != " ") print NR - 1, col, c, (fg == "" ? 9 : fg), rev + 0
        col++
      }
    }'
}

tmux_ new-session -d -x 40 -y 12 "$(held "$demo")"
watch_pane
# The first step ends with the cursor put at (10, 5).
wait_for $'\e[6;11H'
screen=$(cells)
expect "red word at row 1, column 2" "$(grep -E '^1 [0-9]+ [RED] ' <<<"$screen" | tr '\n' '|')" \
  "1 2 R 1 0|1 3 E 1 0|1 4 D 1 0|"
expect "green reverse word at row 3, column 4" "$(grep -E '^3 ' <<<"$screen" | tr '\n' '|')" \
  "3 4 G 2 1|3 5 R 2 1|3 6 E 2 1|3 7 E 2 1|3 8 N 2 1|"
expect "blue word at row 6, column 0" "$(grep -E '^6 ' <<<"$screen" | tr '\n' '|')" \
  "6 0 B 4 0|6 1 L 4 0|6 2 U 4 0|6 3 E 4 0|"
expect "cursor at (10, 5), hidden" "$(tmux_ display -p '#{cursor_x} #{cursor_y} #{cursor_flag}')" "10 5 0"

tmux_ send-keys Enter
# The second ends with the cursor shown and put at (3, 8).
wait_for $'\e[9;4H' || true
expect "cursor at (3, 8), shown" "$(tmux_ display -p '#{cursor_x} #{cursor_y} #{cursor_flag}')" "3 8 1"
tmux_ send-keys Enter
exit $fail
