# Linux on IBM Z (s390x): big-endian, 64-bit. Run under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(HANPAT_CROSS_TRIPLET s390x-linux-gnu)
set(HANPAT_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
