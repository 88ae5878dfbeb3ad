# Cross-building tovrel for Linux on arm64 (aarch64) with Debian's
# g++-aarch64-linux-gnu, against the static libraries that
# scripts/build-static-deps.sh arm64 made:
#
#   cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#     -DTOVREL_DEPS_SYSROOT=<its output>/sysroot -DTOVREL_FULLY_STATIC=ON ...
#
# Libraries, headers and CMake packages come from that sysroot alone (the
# top-level CMakeLists.txt has pkg-config read only its files); programs
# from the build machine. The
# programs built are run (test discovery, ctest) under qemu-user, with the
# cross toolchain's glibc for those linked dynamically.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(TOVREL_DEPS_SYSROOT "" CACHE PATH "The sysroot of scripts/build-static-deps.sh arm64")
# try_compile projects read this file again and need the value too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOVREL_DEPS_SYSROOT)
if(NOT TOVREL_DEPS_SYSROOT)
  message(FATAL_ERROR "set TOVREL_DEPS_SYSROOT to the sysroot made by scripts/build-static-deps.sh arm64")
endif()

set(CMAKE_FIND_ROOT_PATH ${TOVREL_DEPS_SYSROOT} /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

find_program(TOVREL_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(TOVREL_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TOVREL_QEMU_AARCH64} -L /usr/aarch64-linux-gnu)
endif()
