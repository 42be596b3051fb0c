# Linux on 64-bit ARM (arm64, aarch64): little-endian, 64-bit. Run under
# qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(HANPAT_CROSS_TRIPLET aarch64-linux-gnu)
set(HANPAT_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
