#!/bin/sh
# The project's version (project() in CMakeLists.txt, which the programs and
# their pages carry) heads the upstream change log, and the Debian change
# log's latest entry packages that version, with a revision of its own.
# Usage: change_log_test.sh VERSION SOURCE_DIR
set -eu
version=$1 source=$2
status=0
upstream=$(sed -n '1s/^hanpat \([^ ]*\) (.*$/\1/p' "$source/CHANGELOG")
[ "$upstream" = "$version" ] ||
  { echo "FAIL: CHANGELOG begins with version '$upstream', not $version"; status=1; }
debian=$(sed -n '1s/^hanpat (\([^)]*\)) .*$/\1/p' "$source/debian/changelog")
case $debian in
  "$version"-[0-9]*) ;;
  *) echo "FAIL: debian/changelog begins with version '$debian', not $version-REVISION"; status=1 ;;
esac
[ $status -ne 0 ] || echo "ok   version $version, packaged as $debian"
exit $status
