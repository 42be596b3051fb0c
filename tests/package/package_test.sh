#!/usr/bin/env bash
# Makes the Debian package from the build tree, checks what it holds, what
# it depends on, how its programs are hardened and what lintian says of it,
# unpacks it into a scratch root and runs the installed programs on a copy
# of the bundled sample.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR SAMPLE_MAKER PNG
# PNG is 1 when patview was built with libpng (HANPAT_PNG), else 0.
# Exits 77 (a skip) when a tool it needs is missing, naming its package.
set -euo pipefail
build=$1 source=$2 make_sample=$3 png=$4
fail() { echo "FAIL: $*" >&2; exit 1; }
# Without a packaging tool the test is skipped (status 77), naming its package.
for need in cpack:cmake dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev dpkg-parsechangelog:dpkg-dev \
            lintian:lintian readelf:binutils file:file man:man-db; do
  command -v "${need%%:*}" >/dev/null ||
    { echo "skipped: needs ${need%%:*}, from the package ${need#*:}"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack"; }
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "one package expected, got: ${debs[*]}"
deb=${debs[0]}

[ "$(dpkg-deb -f "$deb" Package)" = hanpat ] || fail "package name"
version=$(dpkg-deb -f "$deb" Version)
dpkg-deb -f "$deb" Description | grep -q 'narrows' || fail "no description"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
[[ $maintainer =~ ^[^\<]+\ \<[^@\ ]+@[^@\ ]+\.[a-z]+\>$ ]] || fail "Maintainer '$maintainer' has no address"
# Both programs carry their C++ runtime; patview draws its pictures with
# libpng, and hanpat loads the C library alone.
depends=$(dpkg-deb -f "$deb" Depends)
if [ "$png" = 1 ]; then
  [[ $depends =~ ^libc6\ \(\>=\ [0-9.]+\),\ libpng16-16\ \(\>=\ [0-9.-]+\)$ ]] ||
    fail "Depends is '$depends', not libc6 and libpng16-16"
else
  [[ $depends =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]] || fail "Depends is '$depends', not libc6 alone"
fi

expected='./usr/bin/hanpat
./usr/bin/patview
./usr/share/doc/hanpat/changelog.gz
./usr/share/doc/hanpat/copyright
./usr/share/man/man1/hanpat.1.gz
./usr/share/man/man1/patview.1.gz'
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort)
[ "$files" = "$expected" ] || fail "files:"$'\n'"$files"

# lintian finds no error and no warning (as root it warns that it runs so).
lintian --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 ||
  { cat "$scratch/lintian.log"; fail "lintian"; }
grep -E '^[EW]: ' "$scratch/lintian.log" && fail "lintian reports the lines above"

root=$scratch/root
dpkg -x "$deb" "$root"
doc=$root/usr/share/doc/hanpat
cmp "$doc/copyright" "$source/LICENSE" || fail "copyright is not LICENSE"
grep -qE '^Copyright \(c\) [0-9]{4} ' "$doc/copyright" || fail "copyright notice without a year"
gzip -dc "$doc/changelog.gz" >"$scratch/changelog"
[ "$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)" = "$version" ] ||
  fail "the change log's newest entry is not version $version"

# Debian's hardening: fortified calls, a stack protector, relocations read
# only and bound at start (-z relro, -z now), a position-independent program.
for program in hanpat patview; do
  binary=$root/usr/bin/$program
  readelf -h "$binary" | grep -q 'Type: *DYN' || fail "$program is not position-independent"
  readelf -lW "$binary" | grep -q GNU_RELRO || fail "$program has no RELRO segment"
  readelf -dW "$binary" | grep -q 'BIND_NOW' || fail "$program is not bound now"
  symbols=$(readelf --dyn-syms -W "$binary")
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$program has no stack protector"
  grep -qE '__[a-z]+_chk@' <<<"$symbols" || fail "$program calls no fortified function"
done
needed=$(readelf -dW "$root/usr/bin/hanpat" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ "$needed" = libc.so.6 ] || fail "hanpat loads: $needed"

# The manual pages render without a warning, with the package's version.
for page in hanpat patview; do
  out=$(LANG=C.UTF-8 MANWIDTH=80 man -l "$root/usr/share/man/man1/$page.1.gz" 2>"$scratch/man.err")
  [ -s "$scratch/man.err" ] && { cat "$scratch/man.err"; fail "man -l $page.1.gz warns"; }
  grep -q '^NAME' <<<"$out" || fail "$page.1.gz does not render"
  grep -qE "^hanpat $version +[0-9]{4}-[0-9]{2}-[0-9]{2} " <<<"$out" ||
    fail "$page.1.gz's last line has no version $version and date: $(tail -1 <<<"$out")"
done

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
if [ "$png" = 1 ]; then
  "$root/usr/bin/patview" --png "$scratch/after.png" "$scratch/font.pat" ||
    fail "installed patview --png"
  [ "$(head -c 8 "$scratch/after.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    fail "patview --png wrote no PNG file"
fi
"$root/usr/bin/hanpat" >/dev/null && fail "hanpat without a file gave status 0"
echo "package ok: $(basename "$deb"), Depends: $depends"
