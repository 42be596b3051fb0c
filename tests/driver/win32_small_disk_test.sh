#!/bin/sh
# Runs the Windows tests that FILTER selects (a GoogleTest filter) on file
# systems with no room or no inode for a copy beside a file: a 64 KiB tmpfs
# and a tmpfs of two inodes, mounted here (as root) and removed whatever
# happens. The tests find the folders in HANPAT_SMALL_DISKS, as Wine names
# them.
#
#   win32_small_disk_test.sh FILTER EMULATOR... TESTS.exe
set -eu
filter=$1
shift
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: mounting the small file systems needs root"
  exit 77
fi
root=$(mktemp -d)
cleanup() {
  umount "$root/room" 2>/dev/null || true
  umount "$root/inodes" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
mkdir "$root/room" "$root/inodes"
if ! mount -t tmpfs -o size=64k tmpfs "$root/room" ||
   ! mount -t tmpfs -o nr_inodes=2 tmpfs "$root/inodes"; then
  echo "skipped: this host mounts no tmpfs"
  exit 77
fi
# Wine's drive Z: is the root of the host's files.
wine_name() { printf 'Z:%s' "$1" | tr / '\\'; }
HANPAT_SMALL_DISKS="$(wine_name "$root/room");$(wine_name "$root/inodes")"
export HANPAT_SMALL_DISKS
"$@" --gtest_filter="$filter"
