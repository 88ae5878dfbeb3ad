# Loaded right after project() in a build with
# cmake/toolchain-mingw-w64-x86_64.cmake: the programs are linked statically,
# so libraries are found as archives (libz.a), never as the import libraries
# of DLLs (libz.dll.a) that the Windows platform files look for first.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
