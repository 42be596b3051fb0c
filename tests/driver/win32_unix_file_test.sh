#!/bin/sh
# hanpat.exe under Wine on files that carry what only Linux shows: a mode
# that others may not read, an extended attribute, another user's
# ownership (as root), and a symbolic link, which Wine presents as a plain
# file. Each keeps all of it, and its inode; the link stays a link and its
# target is converted in its own folder. Last, a user without privileges
# (65534) converts a font of that user's in root's folder that others may
# pass through but not list (0711): the write in place needs nothing of the
# folder. A scratch folder, and that user's Wine prefix in it, are made here
# and removed whatever happens.
#
#   win32_unix_file_test.sh WINE-RUN PREFIX HANPAT.exe
set -eu
for tool in setfattr getfattr stat cmp setpriv; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: needs $tool (packages attr, coreutils, diffutils, util-linux)"
    exit 77
  fi
done
root=$(mktemp -d)
as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$root" "$@"; }
cleanup() {
  if [ "$(id -u)" -eq 0 ]; then
    as_user env WINEPREFIX="$root/prefix" wineserver -k 2>/dev/null || true
  fi
  rm -rf "$root"
}
trap cleanup EXIT

# A wide pattern file of 96 bytes, as the tests' wide_pattern(96) makes it.
wide_pattern() {
  i=0
  while [ $i -lt 96 ]; do
    case $i in
      4) byte=52 ;; 5) byte=18 ;; 10) byte=120 ;; 11) byte=86 ;;
      12) byte=32 ;; 13) byte=0 ;; 18) byte=16 ;;
      *) if [ $i -lt 32 ]; then byte=$((160 + i)); else byte=$i; fi ;;
    esac
    printf "\\$(printf '%03o' "$byte")"
    i=$((i + 1))
  done
}

failures=0
fail() {
  echo "FAIL: $1"
  failures=$((failures + 1))
}

# hanpat.exe in the folder $1 on the name $2: status 0, nothing on
# standard error.
convert() {
  in=$1 typed=$2
  shift 2
  status=0
  (cd "$in" && "$@" "$typed") >"$root/out" 2>"$root/err" || status=$?
  if [ $status -ne 0 ] || [ -s "$root/err" ]; then
    fail "$in/$typed: status $status, standard error: $(od -c "$root/err" | head -3)"
  fi
}

# What the conversion makes of the file, from a plain one.
mkdir "$root/reference"
wide_pattern >"$root/reference/F.pat"
convert "$root/reference" F "$@"
reference="$root/reference/F.pat"
if wide_pattern | cmp -s - "$reference"; then fail "the plain file: not converted"; fi

# One case a line: its name, then what is done to the file F.pat first.
while read -r case setup; do
  [ -n "$case" ] || continue
  if [ "$case" = foreign_owner ] && [ "$(id -u)" -ne 0 ]; then
    echo "skipped: giving a file to another user needs root"
    exit 77
  fi
  folder="$root/$case"
  mkdir "$folder"
  wide_pattern >"$folder/F.pat"
  (cd "$folder" && eval "$setup")
  before=$(stat -c '%i %a %u %g' "$folder/F.pat")
  attributes=$(getfattr -d -m 'user\.origin' "$folder/F.pat" 2>/dev/null || true)
  convert "$folder" F "$@"
  cmp -s "$folder/F.pat" "$reference" || fail "$case: not converted"
  after=$(stat -c '%i %a %u %g' "$folder/F.pat")
  [ "$after" = "$before" ] || fail "$case: inode, mode, owner, group $before became $after"
  [ "$(getfattr -d -m 'user\.origin' "$folder/F.pat" 2>/dev/null || true)" = "$attributes" ] ||
    fail "$case: extended attributes changed"
  [ "$(ls -A "$folder")" = F.pat ] || fail "$case: left beside: $(ls -A "$folder")"
done <<'EOF'
others_may_not_read chmod 0600 F.pat
group_may_read chmod 0640 F.pat
extended_attribute setfattr -n user.origin -v shop F.pat
foreign_owner chown 65534:65534 F.pat
EOF

# A symbolic link to a font in another folder.
mkdir "$root/links" "$root/fonts"
wide_pattern >"$root/fonts/T.pat"
ln -s ../fonts/T.pat "$root/links/L.pat"
inode=$(stat -c %i "$root/fonts/T.pat")
convert "$root/links" L "$@"
[ "$(readlink "$root/links/L.pat")" = ../fonts/T.pat ] || fail "link: no longer the link it was"
cmp -s "$root/fonts/T.pat" "$reference" || fail "link: its target not converted"
[ "$(stat -c %i "$root/fonts/T.pat")" = "$inode" ] || fail "link: its target replaced"
[ "$(ls -A "$root/links")" = L.pat ] || fail "link: left beside the link: $(ls -A "$root/links")"
[ "$(ls -A "$root/fonts")" = T.pat ] || fail "link: left beside its target: $(ls -A "$root/fonts")"

# A font whose path is longer than Linux takes (17 folders of 250
# characters), named in full: not found, as Linux finds no such name, where
# Wine itself gives a general failure.
# Made in two parts of a length that the shell takes, one then moved into
# the other.
levels() {
  path=$(printf '%0250d' 0)
  for _ in $(seq 2 "$1"); do path=$path/$(printf '%0250d' 0); done
  echo "$path"
}
deep=$root/deep
mkdir -p "$deep/$(levels 8)" "$root/part/$(levels 9)"
wide_pattern >"$root/part/$(levels 9)/F.pat"
mv "$root/part/$(levels 1)" "$deep/$(levels 8)/"
typed=Z:$deep/$(levels 17)/F.pat
status=0
"$@" "$typed" >"$root/out" 2>"$root/err" || status=$?
# The not-found message in Shift-JIS.
printf '"%s"\202\252\214\251\202\302\202\251\202\350\202\334\202\271\202\361.\a\n' \
  "$typed" >"$root/expected"
[ $status -eq 1 ] || fail "long path: status $status"
# Wine may add a carriage return of its own at the end.
tr -d '\r' <"$root/err" | cmp -s - "$root/expected" || fail "long path: standard error: $(head -c 20 "$root/err" | od -c) ... $(tail -c 20 "$root/err" | od -c)"

# The user's font in root's folder that the user may not list, named in
# full; hanpat.exe as a copy that the user can reach.
wine_run=$1
hanpat=$3
mkdir "$root/unlisted"
wide_pattern >"$root/unlisted/F.pat"
cp "$hanpat" "$root/hanpat.exe"
chown 65534:65534 "$root" "$root/hanpat.exe" "$root/unlisted/F.pat"
chmod 755 "$root"
chmod 0711 "$root/unlisted"
inode=$(stat -c %i "$root/unlisted/F.pat")
status=0
as_user sh "$wine_run" "$root/prefix" "$root/hanpat.exe" "Z:$root/unlisted/F.pat" \
  >"$root/out" 2>"$root/err" || status=$?
if [ $status -ne 0 ] || [ -s "$root/err" ]; then
  fail "unlisted folder: status $status, standard error: $(od -c "$root/err" | head -3)"
fi
cmp -s "$root/unlisted/F.pat" "$reference" || fail "unlisted folder: not converted"
[ "$(stat -c %i "$root/unlisted/F.pat")" = "$inode" ] || fail "unlisted folder: the font replaced"
[ "$(ls -A "$root/unlisted")" = F.pat ] || fail "unlisted folder: left beside: $(ls -A "$root/unlisted")"

if [ $failures -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "every case passed"
