#!/usr/bin/env bash
# Makes the Debian package from the build tree, checks what it holds and
# what it depends on, unpacks it into a scratch root and runs the installed
# programs on a copy of the bundled sample.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR SAMPLE_MAKER
set -euo pipefail
build=$1 source=$2 make_sample=$3
# Without a packaging tool the test is skipped (status 77), naming its package.
for need in dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev file:file man:man-db; do
  command -v "${need%%:*}" >/dev/null ||
    { echo "skipped: needs ${need%%:*}, from the package ${need#*:}"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack"; }
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "one package expected, got: ${debs[*]}"
deb=${debs[0]}

[ "$(dpkg-deb -f "$deb" Package)" = hanpat ] || fail "package name"
dpkg-deb -f "$deb" Description | grep -q 'narrows' || fail "no description"
# Both programs carry their C++ runtime, so the C library is all they load.
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]] || fail "Depends is '$depends', not libc6 alone"

expected='./usr/bin/hanpat
./usr/bin/patview
./usr/share/doc/hanpat/copyright
./usr/share/man/man1/hanpat.1
./usr/share/man/man1/patview.1'
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort)
[ "$files" = "$expected" ] || fail "files:"$'\n'"$files"

root=$scratch/root
dpkg -x "$deb" "$root"
cmp "$root/usr/share/doc/hanpat/copyright" "$source/LICENSE" || fail "copyright is not LICENSE"
out=$(LANG=C.UTF-8 MANWIDTH=80 man -l "$root/usr/share/man/man1/hanpat.1" 2>"$scratch/man.err")
[ -s "$scratch/man.err" ] && { cat "$scratch/man.err"; fail "man -l warns"; }
grep -q '^NAME' <<<"$out" || fail "hanpat.1 does not render"

"$make_sample" "$scratch/font.pat"
before=$("$root/usr/bin/patview" "$scratch/font.pat") || fail "installed patview, before"
"$root/usr/bin/hanpat" "$scratch/font.pat" || fail "installed hanpat: status $?"
after=$("$root/usr/bin/patview" "$scratch/font.pat") || fail "installed patview, after"
grep -qx 'dot_width   16' <<<"$before" || fail "before: $before"
grep -qx 'dot_width   8' <<<"$after" || fail "after: $after"
# The face in the last cell: its frame's top row, narrowed.
grep -qx '################' <<<"$before" || fail "no 16-dot row before"
grep -qx '########' <<<"$after" || fail "no 8-dot row after"
grep -qx '################' <<<"$after" && fail "a 16-dot row after"
"$root/usr/bin/hanpat" >/dev/null && fail "hanpat without a file gave status 0"
echo "package ok: $(basename "$deb"), Depends: $depends"
