# A tmux server of the test's own, for the tests that drive a program on a
# real terminal; sourced by them. The server's socket lies in a scratch
# folder, which goes with the server however the test ends. Without tmux the
# test is skipped (status 77) and says which package it needs.
if ! command -v tmux >/dev/null; then
  echo "skipped: needs tmux, from the package tmux"
  exit 77
fi
scratch=$(mktemp -d)
tmux_() { tmux -u -S "$scratch/socket" -f /dev/null "$@"; }
trap 'tmux_ kill-server 2>/dev/null || true; rm -rf "$scratch"' EXIT

# tmux tells no one when it has shown what a program wrote: the screen is
# looked at until it shows it. The two minutes only end a test that hangs,
# and say so; a slow machine takes longer to show, never another screen.
screen_shows() {  # screen_shows TEXT: whether the screen shows TEXT
  tmux_ capture-pane -p | grep -q "$1"
}
wait_until() {  # wait_until WHAT COMMAND...: until COMMAND succeeds
  what=$1
  shift
  for _ in $(seq 2400); do
    "$@" && return 0
    sleep 0.05
  done
  echo "never: $what"; tmux_ capture-pane -p; return 1
}
wait_for() {  # wait until the screen shows $1
  wait_until "the screen showed $1" screen_shows "$1"
}

fail=0
expect() {  # expect NAME ACTUAL WANTED
  if [ "$2" != "$3" ]; then echo "FAIL $1: got [$2], want [$3]"; fail=1; else echo "ok   $1"; fi
}
