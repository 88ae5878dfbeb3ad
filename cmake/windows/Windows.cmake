# What the Windows build adds to its programs: tovrel.exe gets a version
# resource and the UTF-8 manifest, every other program (the tests) the
# manifest alone. Included from the top-level CMakeLists.txt on Windows only.

set(TOVREL_WINDOWS_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/utf8.manifest)

# The four numbers of the version resource from the version text: v1.2.3
# (with any pre-release part) becomes 1,2,3,0; a development build 0,0,0,0.
if(TOVREL_VERSION MATCHES "^v?([0-9]+)\\.([0-9]+)\\.([0-9]+)")
  set(TOVREL_RC_VERSION "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
else()
  set(TOVREL_RC_VERSION "0,0,0,0")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/tovrel.rc.in ${CMAKE_BINARY_DIR}/generated/tovrel.rc @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/manifest.rc.in ${CMAKE_BINARY_DIR}/generated/manifest.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/tovrel.rc ${CMAKE_BINARY_DIR}/generated/manifest.rc
  PROPERTIES OBJECT_DEPENDS ${TOVREL_WINDOWS_MANIFEST})

target_sources(tovrel PRIVATE ${CMAKE_BINARY_DIR}/generated/tovrel.rc)

# Gives a program other than tovrel.exe the UTF-8 manifest.
function(tovrel_windows_manifest target)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated/manifest.rc)
endfunction()
