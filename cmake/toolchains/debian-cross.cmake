# What every Debian cross build shares: the target's compilers from Debian's
# cross toolchain (g++-TRIPLET), its libraries from Debian's multiarch
# packages (libgtest-dev:ARCH, libpng-dev:ARCH, under /usr/lib/MULTIARCH),
# and, where the host cannot run the target's programs, qemu-user as the
# emulator that runs them for the tests.
#
# The file that includes this one sets HANPAT_CROSS_TRIPLET (the compilers'
# prefix), HANPAT_CROSS_MULTIARCH (the libraries' folder),
# CMAKE_SYSTEM_PROCESSOR, and HANPAT_CROSS_QEMU (qemu-user's program for the
# target).
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${HANPAT_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${HANPAT_CROSS_TRIPLET}-g++)
# The find modules and package files look in /usr/lib/MULTIARCH, not at
# the host's libraries.
set(CMAKE_LIBRARY_ARCHITECTURE ${HANPAT_CROSS_MULTIARCH})

# The host runs programs of its own machine, and an x86-64 kernel runs i386
# programs too; any other target's run under the emulator.
cmake_host_system_information(RESULT HANPAT_CROSS_HOST QUERY OS_PLATFORM)
if(NOT (HANPAT_CROSS_HOST STREQUAL CMAKE_SYSTEM_PROCESSOR OR
        (HANPAT_CROSS_HOST STREQUAL "x86_64" AND CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")))
  find_program(HANPAT_CROSS_EMULATOR ${HANPAT_CROSS_QEMU} REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HANPAT_CROSS_EMULATOR})
endif()
