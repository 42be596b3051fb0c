#!/bin/sh
# The Win32 layer's switch with the wineserver's renames refused (strace
# injects EACCES): each case names a test and which of the server's renames
# fail, as strace counts them ("2", "2..3"). Each case has a wineserver of
# its own, started under strace in a Wine prefix made here, so that no
# other test's renames are counted; the server says it is ready by the
# trace of its listen, read through a named pipe, and it and the prefix
# are removed whatever happens.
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
tracer=""
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -z "$tracer" ] || wait "$tracer" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
sh "$wine_run" "$WINEPREFIX"
mkfifo "$root/trace"

failures=0
for argument in "$@"; do
  case=${argument%%=*}
  refused=${argument#*=}
  # The server, not in the foreground, makes its socket and listens, and
  # only then leaves its first process, which ends.
  strace -f -qq -o "$root/trace" -e trace=listen,rename \
    -e inject=rename:error=EACCES:when="$refused" wineserver --persistent &
  tracer=$!
  exec 3<"$root/trace"
  ready=no
  while IFS= read -r line <&3; do
    case $line in *" listen("*) ready=yes && break ;; esac
  done
  if [ $ready = yes ]; then
    sh "$wine_run" "$WINEPREFIX" "$tests" --gtest_filter="$case" || failures=$((failures + 1))
  else
    echo "FAIL: $case: the wineserver did not start"
    failures=$((failures + 1))
  fi
  wineserver -k 2>/dev/null || true
  # The rest of the trace is read, so that strace never waits to write it.
  cat <&3 >"$root/rest"
  exec 3<&-
  wait "$tracer" 2>/dev/null || true
  tracer=""
done

if [ $failures -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "every case passed"
