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
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Error-information rewriter module for the tiber message bus, its service base and reference host")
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
  if(TIBER_DEB_ARCHITECTURE)
    list(APPEND CPACK_GENERATOR DEB)
  else()
    message(STATUS "No dpkg: cpack makes no .deb")
  endif()
  set(CPACK_DEBIAN_PACKAGE_NAME ${PROJECT_NAME}-sdk)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TIBER_DEB_ARCHITECTURE})
  set(CPACK_DEBIAN_FILE_NAME ${CPACK_DEBIAN_PACKAGE_NAME}_${PROJECT_VERSION}_${TIBER_DEB_ARCHITECTURE}.deb)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_VENDOR}")
  # Below the summary line, which CPack takes from CPACK_PACKAGE_DESCRIPTION_SUMMARY.
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The module vqs_chg_errinfo with its debug information, tiber-host, the headers\n"
    "and static libraries of the service base, and the CMake package tiber for\n"
    "building further modules (find_package(tiber), tiber_add_module).")
  # Run-time dependencies of tiber-host and the module, from their ELF files.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # A module is built with CMake and a C++17 compiler.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cmake (>= 3.20), g++ | c++-compiler")
endif()

# include(CPack) leaves some CPACK_ variables set for the source package;
# the tests take the names from these.
set(TIBER_PACKAGE_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})
set(TIBER_PACKAGE_GENERATORS ${CPACK_GENERATOR})
set(TIBER_DEB_FILE_NAME ${CPACK_DEBIAN_FILE_NAME})
include(CPack)
