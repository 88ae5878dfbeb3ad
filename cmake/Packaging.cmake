# Man pages and shell completion are written at build time by tovrel-docgen
# from the live command tree, so every command, alias and option the program
# has is documented and completed without a second list to keep in step.
# Install rules and the Debian package (CPack) put them beside the program.

include(GNUInstallDirs)

set(TOVREL_ZSH_COMPLETION_DIR "${CMAKE_INSTALL_DATAROOTDIR}/zsh/site-functions" CACHE STRING
    "Where the zsh completion function is installed (Debian's own zsh reads share/zsh/vendor-completions)")

# A tree that built only the program (the Windows one) has no docgen_lib:
# it is compiled here then, when something needs it.
if(TOVREL_PREBUILT_LIBS AND (EXISTS ${TOVREL_PREBUILT_LIBS}/libdocgen_lib.a OR NOT WIN32))
  tovrel_prebuilt_library(docgen_lib ${CMAKE_SOURCE_DIR}/tools "tovrel_cli;tovrel_core")
else()
  file(GLOB DOCGEN_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/docgen/*.cc)
  list(REMOVE_ITEM DOCGEN_SOURCES ${CMAKE_SOURCE_DIR}/tools/docgen/main.cc)
  add_library(docgen_lib STATIC ${DOCGEN_SOURCES})
  target_include_directories(docgen_lib PUBLIC ${CMAKE_SOURCE_DIR}/tools)
  target_link_libraries(docgen_lib PUBLIC tovrel_cli tovrel_core)
endif()
add_executable(tovrel-docgen tools/docgen/main.cc)
target_link_libraries(tovrel-docgen PRIVATE docgen_lib tovrel_cmd)

# The pages' date is that of the sources, never the build's: the day of
# SOURCE_DATE_EPOCH when it is set (releases set it to their commit's time),
# else the day of the last commit, else of the README's last change.
set(TOVREL_DOCS_DATE "" CACHE STRING "Date of the man pages, YYYY-MM-DD (empty: from the sources, see above)")
if(TOVREL_DOCS_DATE)
  set(docs_date ${TOVREL_DOCS_DATE})
elseif(DEFINED ENV{SOURCE_DATE_EPOCH})
  string(TIMESTAMP docs_date "%Y-%m-%d" UTC)
else()
  execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} log -1 --format=%cs OUTPUT_VARIABLE docs_date
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT docs_date MATCHES "^[0-9]+-[0-9]+-[0-9]+$")
    file(TIMESTAMP ${CMAKE_SOURCE_DIR}/README.md docs_date "%Y-%m-%d" UTC)
  endif()
endif()

set(TOVREL_DOCS_DIR ${CMAKE_BINARY_DIR}/docs)
set(TOVREL_DOCS_STAMP ${CMAKE_BINARY_DIR}/docs.stamp)
add_custom_command(OUTPUT ${TOVREL_DOCS_STAMP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${TOVREL_DOCS_DIR}
  COMMAND tovrel-docgen --readme ${CMAKE_SOURCE_DIR}/README.md --out ${TOVREL_DOCS_DIR} --date ${docs_date}
  COMMAND ${CMAKE_COMMAND} -E touch ${TOVREL_DOCS_STAMP}
  DEPENDS tovrel-docgen ${CMAKE_SOURCE_DIR}/README.md
  COMMENT "Writing the man pages and shell completion scripts"
  VERBATIM)
add_custom_target(tovrel_docs ALL DEPENDS ${TOVREL_DOCS_STAMP})

# `cmake --install` puts the program, its man pages and completion scripts
# under the prefix and nothing else; the local service is a component of its
# own, installed only when asked for (`--component devserver`).
install(TARGETS tovrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tovrel)
install(DIRECTORY ${TOVREL_DOCS_DIR}/man/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tovrel
  FILES_MATCHING PATTERN "*.1")
install(FILES ${TOVREL_DOCS_DIR}/completions/tovrel.bash
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME tovrel COMPONENT tovrel)
install(FILES ${TOVREL_DOCS_DIR}/completions/_tovrel DESTINATION ${TOVREL_ZSH_COMPLETION_DIR} COMPONENT tovrel)
install(FILES ${TOVREL_DOCS_DIR}/completions/tovrel.fish
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d COMPONENT tovrel)
if(TARGET tovrel-devserver)
  install(TARGETS tovrel-devserver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT devserver EXCLUDE_FROM_ALL)
endif()

# The Debian package: tovrel_<version>_<arch>.deb. Debian versions begin with
# a digit, so the leading "v" of the version text is dropped; a development
# build packages as 0~dev.
string(REGEX REPLACE "^v" "" TOVREL_DEB_VERSION "${TOVREL_VERSION}")
# A pre-release (v1.2.3-beta.1) sorts before its release in Debian as 1.2.3~beta.1.
string(REPLACE "-" "~" TOVREL_DEB_VERSION "${TOVREL_DEB_VERSION}")
if(NOT TOVREL_DEB_VERSION MATCHES "^[0-9]")
  set(TOVREL_DEB_VERSION "0~dev")
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tovrel)
set(CPACK_PACKAGE_VERSION ${TOVREL_DEB_VERSION})
set(CPACK_PACKAGE_VENDOR Tovrel)
set(CPACK_PACKAGE_CONTACT "Tovrel <support@tovrel.com>")
set(CPACK_PACKAGE_HOMEPAGE_URL ${TOVREL_PRODUCT_URL})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line deploy client for the Tovrel hosting service")
# CPack puts the summary above this text and indents it as Debian wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "tovrel signs in to a Tovrel account, links a project directory to one or
more sites (mapped to git branches), and deploys it: the project is packed
into a zip archive, uploaded, deployed, and the deployment's log is streamed
until it ends. It also manages credential profiles and workspaces, lists
sites and deployments, and updates itself.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A fully static program depends on no package; otherwise dpkg-shlibdeps
# names those of the libraries it links.
if(TOVREL_FULLY_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "git, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Compressed man pages, the changelog and the copyright file, as Debian
# wants them (cmake/debian).
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/package-docs.cmake.in
  ${CMAKE_BINARY_DIR}/debian-package-docs.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/debian-package-docs.cmake)
include(CPack)
