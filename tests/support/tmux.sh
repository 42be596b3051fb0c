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

wait_for() {  # wait until the screen shows $1
  for _ in $(seq 100); do
    tmux_ capture-pane -p | grep -q "$1" && return 0
    sleep 0.05
  done
  echo "the screen never showed $1"; tmux_ capture-pane -p; return 1
}

fail=0
expect() {  # expect NAME ACTUAL WANTED
  if [ "$2" != "$3" ]; then echo "FAIL $1: got [$2], want [$3]"; fail=1; else echo "ok   $1"; fi
}
