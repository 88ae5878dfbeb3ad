# Cross build for 64-bit Windows with mingw-w64 (Debian's posix-thread g++,
# which has std::thread and the rest of C++23's library):
#
#   cmake -S . -B build/windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64-x86_64.cmake
#
# The libraries come from scripts/build-windows-deps.sh: TOVREL_WINDOWS_DEPS
# (a cache variable, or the environment variable of that name) names its
# prefix; when neither is set, the script is asked for the prefix of its
# current build (it does not build here). Programs are linked statically,
# so tovrel.exe needs no DLL beyond Windows' own. Tests run under Wine
# through scripts/wine-env.sh, the emulator of every cross-built program.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOVREL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOVREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOVREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TOVREL_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${TOVREL_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${TOVREL_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

set(_tovrel_root ${CMAKE_CURRENT_LIST_DIR}/..)
if(NOT TOVREL_WINDOWS_DEPS AND DEFINED ENV{TOVREL_WINDOWS_DEPS})
  set(TOVREL_WINDOWS_DEPS $ENV{TOVREL_WINDOWS_DEPS})
endif()
if(NOT TOVREL_WINDOWS_DEPS)
  execute_process(COMMAND bash ${_tovrel_root}/scripts/build-windows-deps.sh --print-prefix
    OUTPUT_VARIABLE TOVREL_WINDOWS_DEPS OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _tovrel_deps_status)
  if(NOT _tovrel_deps_status EQUAL 0)
    message(FATAL_ERROR "The Windows libraries are not built: run scripts/build-windows-deps.sh first")
  endif()
endif()
set(TOVREL_WINDOWS_DEPS ${TOVREL_WINDOWS_DEPS} CACHE PATH "Prefix of the libraries built by scripts/build-windows-deps.sh")
# Try-compile projects see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOVREL_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH ${TOVREL_WINDOWS_DEPS} /usr/${TOVREL_MINGW_TRIPLE})
set(CMAKE_PREFIX_PATH ${TOVREL_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the Windows libraries, and reports what linking them
# statically takes (their Libs.private: ws2_32, crypt32, bcrypt, ...).
set(ENV{PKG_CONFIG_LIBDIR} "${TOVREL_WINDOWS_DEPS}/lib/pkgconfig:/usr/${TOVREL_MINGW_TRIPLE}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)

# Windows 10 is the oldest system served; UTF-8 as the process code page
# (the program's manifest) needs it anyway.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR env TOVREL_WINDOWS_DEPS=${TOVREL_WINDOWS_DEPS} bash ${_tovrel_root}/scripts/wine-env.sh run)

# After project(): find static libraries only.
set(CMAKE_PROJECT_tovrel_INCLUDE ${_tovrel_root}/cmake/windows/static-libraries.cmake)
