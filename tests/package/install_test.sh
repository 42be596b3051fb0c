#!/usr/bin/env bash
# The README's "Building only the programs" line, then its install and
# uninstall lines, run as a user would, in a scratch copy of the source: the
# install puts all six files in place and lists them in
# install_manifest.txt, and the uninstall removes exactly those.
# Usage: install_test.sh SOURCE_DIR
# Exits 77 (a skip) when a tool it needs is missing, naming its package.
set -euo pipefail
source=$(realpath "$1")
fail() { echo "FAIL: $*" >&2; exit 1; }
for need in gzip:gzip tar:tar make:make; do
  command -v "${need%%:*}" >/dev/null ||
    { echo "skipped: needs ${need%%:*}, from the package ${need#*:}"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The source without any build tree in it (a folder that holds a
# CMakeCache.txt) and without git's data.
mkdir "$scratch/src"
tar -C "$source" --exclude-tag-all=CMakeCache.txt --exclude=./.git -cf - . |
  tar -C "$scratch/src" -xf -

# The README's lines, as it shows them (indented four spaces).
readme_line() {  # readme_line PATTERN: the one code line that starts so
  local found
  found=$(grep -E "^    $1" "$source/README.md" | sed 's/^    //')
  [ "$(printf '%s\n' "$found" | grep -c .)" = 1 ] || fail "README: not one line matching '$1'"
  printf '%s\n' "$found"
}
build_line=$(readme_line 'cmake -S \. -B build -DHANPAT_TESTS=OFF')
install_line=$(readme_line 'cmake --install build --prefix ~/\.local')
uninstall_line=$(readme_line 'xargs .*build/install_manifest\.txt')
# This machine is shared: the build takes two jobs, not one for each processor.
build_line=${build_line//-j\"\$(nproc)\"/-j2}
prefix=$scratch/prefix
install_line=${install_line/\~\/.local/$prefix}

cd "$scratch/src"
sh -c "$build_line" >"$scratch/build.log" 2>&1 || { tail -30 "$scratch/build.log"; fail "the build line"; }
sh -c "$install_line" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; fail "the install line"; }

expected="$prefix/bin/hanpat
$prefix/bin/patview
$prefix/share/doc/hanpat/changelog.gz
$prefix/share/doc/hanpat/copyright
$prefix/share/man/man1/hanpat.1.gz
$prefix/share/man/man1/patview.1.gz"
installed=$(find "$prefix" ! -type d | sort)
[ "$installed" = "$expected" ] || fail "installed:"$'\n'"$installed"
[ -f build/install_manifest.txt ] || fail "no install_manifest.txt"
listed=$(sort build/install_manifest.txt)
[ "$listed" = "$expected" ] || fail "install_manifest.txt lists:"$'\n'"$listed"
# The pages as the build made them: compressed, the version in the title.
for page in hanpat.1 patview.1; do
  gzip -dc "$prefix/share/man/man1/$page.gz" | grep -q '^\.TH .*"hanpat [0-9][0-9.]*"' ||
    fail "$page.gz is no manual page with the version in its title"
done
status=0
"$prefix/bin/hanpat" >"$scratch/usage" || status=$?
[ $status = 2 ] || fail "the installed hanpat ran with status $status, not 2 (its usage line)"

sh -c "$uninstall_line" || fail "the uninstall line"
left=$(find "$prefix" ! -type d)
[ -z "$left" ] || fail "left after the uninstall:"$'\n'"$left"
[ -d "$prefix/bin" ] && [ -d "$prefix/share/man/man1" ] || fail "the uninstall removed folders"
echo "ok   built the programs alone, installed six files and the manifest, uninstalled them"
