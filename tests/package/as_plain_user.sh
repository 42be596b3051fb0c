#!/usr/bin/env bash
# Runs the README's test command, then dpkg-buildpackage -us -uc, as a plain
# user, as Debian's build daemons build: user and group 65534 without other
# groups, with nothing in the environment but PATH, in a tree that user owns
# (upstream_tree.sh's, in a scratch folder). Both must pass; the tests that
# need root or a second user skip, saying why.
# Usage: as_plain_user.sh SOURCE_DIR    (as root, which may become that user)
set -euo pipefail
source=$(realpath "$1")
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root to become user 65534"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
bash "$(dirname "$0")/upstream_tree.sh" "$source" "$scratch"
chown -R 65534:65534 "$scratch"
tree=$(echo "$scratch"/hanpat-*/)
as_plain_user() { setpriv --reuid=65534 --regid=65534 --clear-groups env -i PATH=/usr/bin:/bin "$@"; }

# The README's test command, as it shows it (indented four spaces).
test_line=$(grep -E '^    cmake -S \. -B build && ' "$source/README.md" | sed 's/^    //')
[ "$(printf '%s\n' "$test_line" | grep -c .)" = 1 ] || fail "README: not one test command"
echo "== as $(as_plain_user id -un): $test_line"
(cd "$tree" && as_plain_user sh -c "$test_line") || fail "the README's test command"
echo "== as $(as_plain_user id -un): dpkg-buildpackage -us -uc"
(cd "$tree" && as_plain_user dpkg-buildpackage -us -uc) >"$scratch/package.log" 2>&1 ||
  { tail -n 60 "$scratch/package.log"; fail "dpkg-buildpackage -us -uc"; }
grep 'tests passed' "$scratch/package.log" || fail "the package build ran no tests"
echo "ok   the README's test command and the package build pass as a plain user"
