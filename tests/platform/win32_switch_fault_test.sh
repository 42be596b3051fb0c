#!/bin/sh
# The Win32 layer's switch with the wineserver's renames refused (strace
# injects EACCES): each case names a test and which of the server's renames
# fail, as strace counts them ("2", "2..3"). The server is one of a Wine
# prefix of its own, made here, so that no other test's renames are
# counted; it and the prefix are removed whatever happens.
#
#   win32_switch_fault_test.sh WINE-RUN TESTS.exe SUITE.TEST=RENAMES...
set -eu
if ! command -v strace >/dev/null; then
  echo "skipped: needs strace"
  exit 77
fi
wine_run=$1
tests=$2
shift 2
root=$(mktemp -d)
export WINEPREFIX="$root/prefix"
server=""
tracer=""
cleanup() {
  [ -z "$tracer" ] || kill "$tracer" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  [ -z "$server" ] || wait "$server" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
sh "$wine_run" "$WINEPREFIX"
wineserver --foreground --persistent &
server=$!
# Ready once it works in its socket's folder.
waited=0
until [ -S "$(readlink "/proc/$server/cwd" 2>/dev/null)/socket" ]; do
  if [ $waited -ge 200 ]; then
    echo "FAIL: the wineserver did not start"
    exit 1
  fi
  sleep 0.05
  waited=$((waited + 1))
done

failures=0
for argument in "$@"; do
  case=${argument%%=*}
  refused=${argument#*=}
  strace -qq -o "$root/trace" -p "$server" -e trace=rename -e inject=rename:error=EACCES:when="$refused" &
  tracer=$!
  waited=0
  until grep -q "^TracerPid:[[:space:]]*$tracer\$" "/proc/$server/status" || [ $waited -ge 200 ]; do
    sleep 0.05
    waited=$((waited + 1))
  done
  sh "$wine_run" "$WINEPREFIX" "$tests" --gtest_filter="$case" || failures=$((failures + 1))
  kill "$tracer"
  wait "$tracer" 2>/dev/null || true
  tracer=""
done

if [ $failures -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "every case passed"
