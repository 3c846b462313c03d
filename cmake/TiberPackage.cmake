# Packages, made with cpack from a build tree (scripts/package.sh makes all
# of them from a fresh clone):
#   Windows  chgerrinfo-<version>-win64.zip: the runtime component only (the
#            module, its debug file, tiber-host.exe, the guides, the example)
#   Linux    the SDK, both components, as chgerrinfo-sdk-<version>-linux-<cpu>.tar.gz
#            and as the Debian package chgerrinfo-sdk (installed under /usr)
# Names and versions come from project(); nothing here repeats them.
# Values reach CPack as written here (no second round of escapes).
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "chgerrinfo developers")
# The synopsis line of the .deb: at most 80 characters with "Description: ".
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "error-text rewriter module for tiber, its SDK and reference host")
set(CPACK_PACKAGE_CHECKSUM SHA256)
# Each archive unpacks into one directory named like the archive.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# `cpack --config CPackSourceConfig.cmake`: the sources without build trees.
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build/" "/build-[^/]*/")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
  # build directory; project name; component; subdirectory in the package
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};runtime;/")
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" _tiber_system)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-sdk-${PROJECT_VERSION}-${_tiber_system})
  set(CPACK_GENERATOR TGZ)

  # The .deb needs dpkg (its architecture name), dpkg-shlibdeps (dpkg-dev)
  # and file; scripts/setup.sh installs them.
  find_program(TIBER_DPKG dpkg)
  if(TIBER_DPKG)
    execute_process(COMMAND ${TIBER_DPKG} --print-architecture
      OUTPUT_VARIABLE TIBER_DEB_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  # A .deb installs under /usr, and tiber-host's last place to look for its
  # module is the one of the prefix it was built for: so only a build for
  # /usr makes one (the presets configure for /usr).
  if(NOT TIBER_DEB_ARCHITECTURE)
    message(STATUS "No dpkg: cpack makes no .deb")
  elseif(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    message(STATUS "CMAKE_INSTALL_PREFIX is ${CMAKE_INSTALL_PREFIX}, not /usr: cpack makes no .deb")
  else()
    list(APPEND CPACK_GENERATOR DEB)
  endif()
  set(CPACK_DEBIAN_PACKAGE_NAME ${PROJECT_NAME}-sdk)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TIBER_DEB_ARCHITECTURE})
  set(CPACK_DEBIAN_FILE_NAME ${CPACK_DEBIAN_PACKAGE_NAME}_${PROJECT_VERSION}_${TIBER_DEB_ARCHITECTURE}.deb)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Who answers for the package: "Name <address>", as Debian's Maintainer
  # field takes it. The default names the developers; set the release's
  # own with -DTIBER_DEB_MAINTAINER=...
  set(TIBER_DEB_MAINTAINER "chgerrinfo developers <chgerrinfo-maintainers@example.org>"
    CACHE STRING "The Maintainer of the .deb: Name <address>")
  if(NOT TIBER_DEB_MAINTAINER MATCHES "^[^<>@]*[^<>@ ] <[^<>@ ]+@[^<>@ ]+[.][^<>@ .]+>$")
    message(FATAL_ERROR "TIBER_DEB_MAINTAINER is '${TIBER_DEB_MAINTAINER}', not 'Name <address>'")
  endif()
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TIBER_DEB_MAINTAINER}")
  # Below the summary line, which CPack takes from CPACK_PACKAGE_DESCRIPTION_SUMMARY.
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The module vqs_chg_errinfo with its debug information, tiber-host, the headers\n"
    "and static libraries of the service base, and the CMake package tiber for\n"
    "building further modules (find_package(tiber), tiber_add_module).")
  # Run-time dependencies of tiber-host and the module, from their ELF files.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # A module is built with CMake and a C++17 compiler.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cmake (>= 3.20), g++ | c++-compiler")
  # What Debian's tools expect of a binary package, done after cpack has
  # installed the files and before it packs them (packaging/deb/prepare.cmake):
  # the debug information of tiber-host and of the module under
  # /usr/lib/debug/.build-id, both binaries stripped. The archives keep the
  # module's .debug beside it, where the integrators' guide says it is.
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/deb/prepare.cmake)
  set(CPACK_TIBER_MODULE_DIR usr/${TIBER_INSTALL_MODULEDIR})
  set(CPACK_TIBER_READELF ${CMAKE_READELF})
  set(CPACK_TIBER_OBJCOPY ${CMAKE_OBJCOPY})
  set(CPACK_TIBER_STRIP ${CMAKE_STRIP})

  # The copyright file and the changelog Debian wants in the package's
  # documentation directory; the archives carry them too.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/copyright ${PROJECT_BINARY_DIR}/packaging/copyright COPYONLY)
  string(TIMESTAMP _tiber_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
  find_program(TIBER_GZIP gzip REQUIRED)
  execute_process(COMMAND ${TIBER_GZIP} -9 -n -f -k ${PROJECT_BINARY_DIR}/packaging/changelog
    RESULT_VARIABLE _tiber_gzip_result)
  if(NOT _tiber_gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip of packaging/changelog failed")
  endif()
  install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
          DESTINATION ${TIBER_INSTALL_DOCDIR} COMPONENT runtime)

  # What lintian may still say of the .deb (the package test
  # package_sdk_deb_lintian runs it and fails on any error, and on any
  # warning not named here), each with its reason:
  #   debug-suffix-not-dbg  the debug files are in this package, not in a
  #                         separate -dbg package: the integrators' guide
  #                         promises that the package that carries the module
  #                         carries the debug information for reading its crash
  #                         addresses, and one package cannot fall out of step
  #                         with itself.
  set(TIBER_LINTIAN_WARNINGS debug-suffix-not-dbg)
endif()

# include(CPack) leaves some CPACK_ variables set for the source package;
# the tests take the names from these.
set(TIBER_PACKAGE_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})
set(TIBER_PACKAGE_GENERATORS ${CPACK_GENERATOR})
set(TIBER_DEB_FILE_NAME ${CPACK_DEBIAN_FILE_NAME})
include(CPack)
