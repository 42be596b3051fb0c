#!/bin/sh
# Runs the contract tests of the Win32 layer under Wine as a user without
# privileges (user and group 65534), in a Wine prefix of that user's own,
# made here and removed whatever happens. Wine run by root writes a file
# that Windows refuses to write; run so, the refusals come from the host.
#
#   win32_unprivileged_test.sh WINE-RUN PREFIX TESTS.exe
# (PREFIX, the build's own prefix, is root's and left alone.)
set -eu
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: running Wine as another user needs root"
  exit 77
fi
if ! command -v setpriv >/dev/null; then
  echo "skipped: needs setpriv, from the package util-linux"
  exit 77
fi
wine_run=$1
tests=$3
root=$(mktemp -d)
as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$root" "$@"; }
cleanup() {
  as_user env WINEPREFIX="$root/prefix" wineserver -k 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
# The build tree may lie where the other user cannot reach: a copy.
cp "$tests" "$root/tests.exe"
chown -R 65534:65534 "$root"
chmod 755 "$root"
as_user sh "$wine_run" "$root/prefix" "$root/tests.exe" --gtest_filter='Hosts/*/win32'
