# What every Debian cross build shares: the target's compilers and their own
# C and C++ libraries from Debian's cross toolchain (g++-TRIPLET, under
# /usr/TRIPLET), and a root of the build's own, ROOT (HANPAT_CROSS_ROOT,
# build/PRESET/sysroot by default), which sysroot.sh makes once: zlib,
# libpng and GoogleTest built from Debian's sources, and ROOT/lib the
# toolchain's libraries. The host's own headers and libraries, and any
# multiarch ones it has, stay out of the build; where the host cannot run
# the target's programs, qemu-user runs them with ROOT as their root, so that
# the target's loader finds the toolchain's libraries whatever else the host
# has installed.
#
# The file that includes this one sets HANPAT_CROSS_TRIPLET (the compilers'
# prefix), CMAKE_SYSTEM_PROCESSOR, and HANPAT_CROSS_QEMU (qemu-user's program
# for the target).
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${HANPAT_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${HANPAT_CROSS_TRIPLET}-g++)

set(HANPAT_CROSS_ROOT ${CMAKE_BINARY_DIR}/sysroot CACHE PATH "The cross build's root (made by sysroot.sh)")
# CMake's checks read this file again in projects of their own, where
# CMAKE_BINARY_DIR is another folder: they get the root's name.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HANPAT_CROSS_ROOT)
if(NOT EXISTS ${HANPAT_CROSS_ROOT}/done)
  message(STATUS "Making the cross build's root ${HANPAT_CROSS_ROOT}")
  execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/sysroot.sh ${HANPAT_CROSS_TRIPLET}
                          ${CMAKE_SYSTEM_PROCESSOR} ${HANPAT_CROSS_ROOT}
                  RESULT_VARIABLE HANPAT_CROSS_ROOT_STATUS)
  if(NOT HANPAT_CROSS_ROOT_STATUS EQUAL 0)
    message(FATAL_ERROR "sysroot.sh could not make ${HANPAT_CROSS_ROOT}")
  endif()
endif()
set(CMAKE_SYSROOT ${HANPAT_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The host runs programs of its own machine, and an x86-64 kernel runs i386
# programs too: those are linked with the toolchain's loader and find its
# libraries first, ahead of any the host has for the same machine. Any other
# target's programs run under the emulator, whose loader looks in ROOT/lib
# first.
set(HANPAT_CROSS_LIBRARIES /usr/${HANPAT_CROSS_TRIPLET}/lib)
cmake_host_system_information(RESULT HANPAT_CROSS_HOST QUERY OS_PLATFORM)
if(HANPAT_CROSS_HOST STREQUAL CMAKE_SYSTEM_PROCESSOR OR
   (HANPAT_CROSS_HOST STREQUAL "x86_64" AND CMAKE_SYSTEM_PROCESSOR STREQUAL "i686"))
  file(GLOB HANPAT_CROSS_LOADER ${HANPAT_CROSS_LIBRARIES}/ld*.so.[0-9])
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--dynamic-linker=${HANPAT_CROSS_LOADER}"
         " -Wl,-rpath,${HANPAT_CROSS_LIBRARIES} -Wl,--disable-new-dtags")
else()
  find_program(HANPAT_CROSS_EMULATOR ${HANPAT_CROSS_QEMU} REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HANPAT_CROSS_EMULATOR} -L ${HANPAT_CROSS_ROOT}
                                    -E LD_LIBRARY_PATH=/lib)
endif()
