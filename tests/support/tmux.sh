# A tmux server of the test's own, for the tests that drive a program on a
# real terminal; sourced by them. The server's socket lies in a scratch
# folder, which goes with the server however the test ends. Without tmux the
# test is skipped (status 77) and says which package it needs.
if ! command -v tmux >/dev/null; then
  echo "skipped: needs tmux, from the package tmux"
  exit 77
fi
scratch=$(mktemp -d)
# tmux starts a pane's command through the user's shell (SHELL, else the
# login shell), which may be none, as nobody's nologin: the server is given
# sh, which starts the command as any shell would.
echo 'set -g default-shell /bin/sh' >"$scratch/tmux.conf"
tmux_() { tmux -u -S "$scratch/socket" -f "$scratch/tmux.conf" "$@"; }
trap 'tmux_ kill-server 2>/dev/null || true; rm -rf "$scratch"' EXIT

# The pane's program is held until the test watches what tmux reads of its
# output: `tmux_ new-session ... "$(held COMMAND)"`, then watch_pane.
# tmux hands that output on through pipe-pane only once it has put it on
# the screen, so wait_for, reading it there, waits for the screen itself;
# a program that ends first ends the pipe, and the wait fails.
mkfifo "$scratch/go" "$scratch/shown"
held() {  # held COMMAND: the pane's command, started once watched
  printf "read -r _ <'%s' && exec %s" "$scratch/go" "$1"
}
watch_pane() {
  tmux_ pipe-pane -O "cat >'$scratch/shown'"
  exec 4<"$scratch/shown"
  echo >"$scratch/go"
}
shown=""
wait_for() {  # wait until the pane's output, as tmux showed it, holds $1
  local c
  while :; do
    case $shown in *"$1"*) return 0 ;; esac
    if ! IFS= read -r -n 1 -d '' c <&4; then
      echo "the screen never showed $1"; tmux_ capture-pane -p; return 1
    fi
    shown="$shown${c:-$'\n'}"
  done
}

fail=0
expect() {  # expect NAME ACTUAL WANTED
  if [ "$2" != "$3" ]; then echo "FAIL $1: got [$2], want [$3]"; fail=1; else echo "ok   $1"; fi
}
