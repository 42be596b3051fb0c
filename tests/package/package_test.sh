#!/usr/bin/env bash
# Builds the Debian source package and the binary package with
# dpkg-buildpackage, as a user or Debian builds them (by default without the
# tests, which ran before this one), from the upstream tarball and the tree
# that upstream_tree.sh makes, and checks what they hold, what the binary package depends on, how its programs are hardened and
# what lintian says of the .changes, the .dsc and the .deb; then unpacks the
# package into a scratch folder and runs the package's own test
# (debian/tests) on its programs.
# Usage: package_test.sh [--with-tests] SOURCE_DIR [OUT_DIR [ARCH]]
# With --with-tests the build builds and runs the tests too (dh_auto_test),
# as a user's or Debian's build does.
# With OUT_DIR (may be empty) the packages it built (.orig.tar.gz, .dsc,
# .debian.tar.xz, .deb, -dbgsym .deb, .buildinfo, .changes) are left there. With ARCH, another architecture than
# this machine's, the package is cross-built for it (dpkg-buildpackage -a,
# with the build dependencies of that architecture) and its programs run
# under qemu-user. Exits 77 (a skip) when a tool or a build dependency is
# missing, naming it.
set -euo pipefail
profiles=nocheck options=nocheck
[ "$1" != --with-tests ] || { profiles= options=; shift; }
source=$1 keep=${2:-} arch=${3:-$(dpkg --print-architecture)}
build_arch=$(dpkg --print-architecture)
fail() { echo "FAIL: $*" >&2; exit 1; }
for need in dpkg-buildpackage:dpkg-dev dh:debhelper lintian:lintian readelf:binutils man:man-db; do
  command -v "${need%%:*}" >/dev/null ||
    { echo "skipped: needs ${need%%:*}, from the package ${need#*:}"; exit 77; }
done
cross=()
[ "$arch" = "$build_arch" ] || { profiles="${profiles:+$profiles }cross" cross=(-a "$arch"); }
unmet=$(cd "$source" && dpkg-checkbuilddeps "${cross[@]}" ${profiles:+-P "$(tr ' ' , <<<"$profiles")"} 2>&1) ||
  { echo "skipped: $unmet"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Tests of the package build, and the package's own test, run programs of
# the tree as another user: the folder is theirs to enter.
chmod 755 "$scratch"

# The Debian version is the upstream one and the package's revision.
version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
upstream=${version%-*}
tree=$scratch/hanpat-$upstream
orig=$scratch/hanpat_$upstream.orig.tar.gz
bash "$(dirname "$0")/upstream_tree.sh" "$source" "$scratch"
# A build folder left in the tree is no change to the upstream source; a
# folder of that name further down is one, which the source build refuses
# to leave out silently.
mkdir "$tree/build" && echo stale >"$tree/build/stale"
mkdir -p "$scratch/nested" && cp -a "$tree" "$scratch/nested/" && ln -s "$orig" "$scratch/nested/"
mkdir "$scratch/nested/hanpat-$upstream/docs/build" && echo new >"$scratch/nested/hanpat-$upstream/docs/build/notes.md"
if (cd "$scratch/nested" && dpkg-source -b "hanpat-$upstream") >"$scratch/nested.log" 2>&1 ||
   ! grep -q "docs/build/notes.md" "$scratch/nested.log" || grep -q "build/stale" "$scratch/nested.log"; then
  cat "$scratch/nested.log"; fail "dpkg-source -b did not refuse docs/build/notes.md alone"
fi
(cd "$tree" && DEB_BUILD_OPTIONS="$options parallel=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
   DEB_BUILD_PROFILES=$profiles dpkg-buildpackage -us -uc "${cross[@]}") >"$scratch/build.log" 2>&1 ||
  { tail -n 40 "$scratch/build.log"; fail "dpkg-buildpackage"; }

out=$scratch/hanpat_$version
dbgsym=$scratch/hanpat-dbgsym_${version}_$arch.deb
for file in "$out.dsc" "$out.debian.tar.xz" "${out}_$arch.deb" "$dbgsym" "${out}_$arch.buildinfo" \
            "${out}_$arch.changes"; do
  [ -f "$file" ] || fail "dpkg-buildpackage made no $(basename "$file"): $(ls "$scratch")"
done
deb=${out}_$arch.deb
grep -q "hanpat_$upstream.orig.tar.gz" "$out.dsc" || fail "the .dsc names no upstream tarball"
sources=$(tar -tzf "$orig")
grep -qx "hanpat-$upstream/CMakeLists.txt" <<<"$sources" || fail "no CMakeLists.txt in the upstream tarball"
grep -E "^hanpat-$upstream/(build|\\.git|debian)(/|$)" <<<"$sources" && fail "the upstream tarball holds the lines above"
packaging=$(tar -tJf "$out.debian.tar.xz")
grep -qx "debian/rules" <<<"$packaging" || fail "no debian/rules in the source package"
grep -v '^debian/' <<<"$packaging" && fail "the source package's debian tarball holds the lines above"

[ "$(dpkg-deb -f "$deb" Package)" = hanpat ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "architecture"
[ "$(dpkg-deb -f "$deb" Multi-Arch)" = foreign ] || fail "not Multi-Arch: foreign"
# The dependencies come from the libraries the programs load: patview draws
# its pictures with libpng and loads the system's C++ run-time, both need
# the C library.
depends=$(dpkg-deb -f "$deb" Depends)
names=$(sed 's/ ([^)]*)//g; s/, /\n/g' <<<"$depends" | sort | tr '\n' ' ')
[ "$names" = "libc6 libgcc-s1 libpng16-16 libstdc++6 " ] ||
  fail "Depends is '$depends', not libc6, libgcc-s1, libpng16-16 and libstdc++6"

expected='./usr/bin/hanpat
./usr/bin/patview
./usr/share/doc/hanpat/changelog.Debian.gz
./usr/share/doc/hanpat/changelog.gz
./usr/share/doc/hanpat/copyright
./usr/share/lintian/overrides/hanpat
./usr/share/man/man1/hanpat.1.gz
./usr/share/man/man1/patview.1.gz'
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort)
[ "$files" = "$expected" ] || fail "files:"$'\n'"$files"

# lintian, with every tag it has shown, finds nothing in the .changes, the
# .dsc and the packages (as root it says that it runs so).
lintian --pedantic -I -E --display-experimental --fail-on error,warning,info,pedantic,experimental \
  "${out}_$arch.changes" >"$scratch/lintian.log" 2>&1 || { cat "$scratch/lintian.log"; fail "lintian"; }
grep -E '^[EWIPXO]: ' "$scratch/lintian.log" && fail "lintian reports the lines above"

root=$scratch/root
dpkg -x "$deb" "$root"
doc=$root/usr/share/doc/hanpat
cmp "$doc/copyright" "$source/debian/copyright" || fail "copyright is not debian/copyright"
gzip -dc "$doc/changelog.gz" | cmp - "$source/CHANGELOG" || fail "the change log is not CHANGELOG"
gzip -dc "$doc/changelog.Debian.gz" | cmp - "$source/debian/changelog" ||
  fail "the Debian change log is not debian/changelog"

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

# The manual pages render without a warning, with the upstream version.
for page in hanpat patview; do
  rendered=$(LANG=C.UTF-8 MANWIDTH=80 man -l "$root/usr/share/man/man1/$page.1.gz" 2>"$scratch/man.err")
  [ -s "$scratch/man.err" ] && { cat "$scratch/man.err"; fail "man -l $page.1.gz warns"; }
  grep -q '^NAME' <<<"$rendered" || fail "$page.1.gz does not render"
  grep -qE "^hanpat $upstream +[0-9]{4}-[0-9]{2}-[0-9]{2} " <<<"$rendered" ||
    fail "$page.1.gz's last line has no version $upstream and date: $(tail -1 <<<"$rendered")"
done

# The package's own test of the installed programs, on the unpacked ones;
# another architecture's run under its emulator, through a script each.
programs=$root/usr/bin
# An x86-64 kernel runs i386 programs itself.
if [ "$arch" != "$build_arch" ] && ! { [ "$build_arch" = amd64 ] && [ "$arch" = i386 ]; }; then
  cpu=$(dpkg-architecture -a "$arch" -q DEB_HOST_GNU_CPU 2>/dev/null)
  emulator=qemu-${cpu/i686/i386}
  command -v "$emulator" >/dev/null || fail "no $emulator (package qemu-user) to run $arch programs"
  programs=$scratch/emulated
  mkdir "$programs"
  for program in hanpat patview; do
    printf '#!/bin/sh\nexec %s %s "$@"\n' "$emulator" "$root/usr/bin/$program" >"$programs/$program"
    chmod 755 "$programs/$program"
  done
fi
mkdir "$scratch/autopkgtest"
(cd "$source" && PATH="$programs:$PATH" AUTOPKGTEST_TMP=$scratch/autopkgtest \
   sh debian/tests/convert-and-draw) || fail "debian/tests/convert-and-draw"
[ -z "$keep" ] || cp "$orig" "$out.dsc" "$out.debian.tar.xz" "$dbgsym" "${out}_$arch".{deb,buildinfo,changes} "$keep"
echo "package ok: $(basename "$deb"), Depends: $depends"
