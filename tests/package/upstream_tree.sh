#!/usr/bin/env bash
# Makes the upstream tarball as the package's instructions make it, and the
# tree to build the Debian package in: DIR/hanpat_VERSION.orig.tar.gz, from
# the files git knows (with their changes not yet committed), or, where the
# source is no git tree, from its files but the build folders; without
# debian/, which DIR/hanpat-VERSION, unpacked from it, then gets from the
# source. VERSION is the upstream part of the Debian change log's version.
# Usage: upstream_tree.sh SOURCE_DIR DIR
set -euo pipefail
source=$1 dir=$2
version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
upstream=${version%-*}
orig=$dir/hanpat_$upstream.orig.tar.gz
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  commit=$(git -C "$source" stash create)
  git -C "$source" archive --prefix="hanpat-$upstream/" -o "$orig" "${commit:-HEAD}" -- . ':(exclude)debian'
else
  tar -C "$source" --exclude=./build --exclude='./build-*' --exclude=./debian \
    --transform="s|^\\.|hanpat-$upstream|" -czf "$orig" .
fi
tar -C "$dir" -xzf "$orig"
cp -a "$source/debian" "$dir/hanpat-$upstream/"
