# Linux on 32-bit x86 (i386): little-endian, 32-bit size_t and long. The
# build asks for 64-bit file offsets (_FILE_OFFSET_BITS=64), so that lengths
# past 2 GiB work as on a 64-bit machine. An x86-64 host runs its programs
# natively; any other runs them under qemu-i386.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(HANPAT_CROSS_TRIPLET i686-linux-gnu)
set(HANPAT_CROSS_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
