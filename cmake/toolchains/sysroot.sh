#!/usr/bin/env bash
# Usage: sysroot.sh TRIPLET PROCESSOR ROOT
#
# Makes ROOT, the folder a cross build compiles against and its programs
# run in, from what needs no other architecture on this machine: the cross
# toolchain's own C and C++ libraries (the packages g++-TRIPLET brings,
# under /usr/TRIPLET), and zlib, libpng and GoogleTest built from Debian's
# own sources with that toolchain, as static libraries under ROOT/usr.
# ROOT/lib is the toolchain's libraries, where the target's loader looks
# for them when an emulator runs the programs with ROOT as their root.
#
# The sources come through apt with a configuration of the build's own:
# deb-src entries made from this machine's apt sources, and lists and
# caches in a work folder beside ROOT, so that no system file changes.
# A ROOT made before is kept as it is: delete it to make it again.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 TRIPLET PROCESSOR ROOT" >&2; exit 2; }
triplet=$1 processor=$2 root=$3
[ -e "$root/done" ] && exit 0

toolchain=/usr/$triplet/lib
[ -e "$toolchain/libc.so.6" ] ||
  { echo "$0: no C library for $triplet in $toolchain: install g++-$triplet" >&2; exit 1; }
for program in "$triplet-gcc" "$triplet-g++" dpkg-source make cmake; do
  command -v "$program" >/dev/null || { echo "$0: $program is missing" >&2; exit 1; }
done

work=$root.work
rm -rf "$root" "$work"
mkdir -p "$root/usr" "$work/apt/sources.list.d" "$work/apt/lists/partial" \
         "$work/apt/cache/archives/partial" "$work/src"
ln -s "$toolchain" "$root/lib"

# deb-src for each deb entry of the machine's own sources, in both of
# apt's formats.
eval "$(apt-config shell list Dir::Etc::sourcelist/f parts Dir::Etc::sourceparts/d)"
: >"$work/apt/sources.list"
for file in "$list" "$parts"/*.list "$parts"/*.sources; do
  [ -f "$file" ] || continue
  case $file in
    *.sources) sed 's/^Types:.*\<deb\>.*/Types: deb-src/' "$file" ;;
    *) sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$file" ;;
  esac >"$work/apt/sources.list.d/${file##*/}"
done
cat >"$work/apt/apt.conf" <<EOF
Dir::Etc::sourcelist "$work/apt/sources.list";
Dir::Etc::sourceparts "$work/apt/sources.list.d";
Dir::State::lists "$work/apt/lists";
Dir::Cache "$work/apt/cache";
APT::Sandbox::User "$(id -un)";
EOF
export APT_CONFIG=$work/apt/apt.conf
# A list that cannot be fetched is reported; the sources below are what
# must come.
apt-get update -qq || echo "$0: some source lists could not be fetched" >&2
(cd "$work/src" && apt-get source -qq zlib1g-dev libpng-dev libgtest-dev >../source.log 2>&1) ||
  { cat "$work/source.log"; exit 1; }

cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR $processor)
set(CMAKE_C_COMPILER $triplet-gcc)
set(CMAKE_CXX_COMPILER $triplet-g++)
set(CMAKE_SYSROOT $root)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
# Builds and installs the CMake project in $1 with the options that follow.
build() {
  local source=$1
  shift
  cmake -S "$source" -B "$source/build" -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$root/usr" -DCMAKE_INSTALL_LIBDIR=lib \
        -DBUILD_SHARED_LIBS=OFF "$@" >"$source/build.log" ||
    { cat "$source/build.log"; return 1; }
  cmake --build "$source/build" -j"$jobs" >>"$source/build.log" &&
    cmake --install "$source/build" >>"$source/build.log" ||
    { cat "$source/build.log"; return 1; }
}

# zlib's own configure makes the static library alone.
zlib=$(echo "$work"/src/zlib-*/)
(cd "$zlib" && CC=$triplet-gcc AR=$triplet-ar RANLIB=$triplet-ranlib \
   ./configure --static --prefix="$root/usr" >build.log && make -j"$jobs" install >>build.log) ||
  { cat "$zlib/build.log"; exit 1; }
build "$(echo "$work"/src/libpng*/)" -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
build "$(echo "$work"/src/googletest-*/)" -DBUILD_GMOCK=OFF

rm -rf "$work"
printf '%s\n' "$triplet" >"$root/done"
