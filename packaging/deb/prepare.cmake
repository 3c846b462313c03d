# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) after it has installed the files of
# a package into its staging directory. For the .deb only, it does what
# Debian's tools expect of a binary package (set in cmake/TiberPackage.cmake):
#   - tiber-host and the module are stripped;
#   - their debug information is under /usr/lib/debug/.build-id/NN/REST.debug,
#     named by each file's build ID, where gdb and Debian's debuggers look; the
#     module's split debug file moves there from beside it (its
#     .gnu_debuglink CRC still matches it).
# The archives are left as installed.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
foreach(var CPACK_TEMPORARY_INSTALL_DIRECTORY CPACK_TIBER_MODULE_DIR CPACK_TIBER_READELF CPACK_TIBER_OBJCOPY
    CPACK_TIBER_STRIP)
  if("${${var}}" STREQUAL "")
    message(FATAL_ERROR "packaging/deb/prepare.cmake: ${var} is not set")
  endif()
endforeach()

# The staging directory holds the package's tree from its root (usr/...).
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
file(GLOB modules ${root}/${CPACK_TIBER_MODULE_DIR}/*.so)
set(binaries ${root}/usr/bin/tiber-host ${modules})

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/TiberRun.cmake)

foreach(binary IN LISTS binaries)
  if(NOT EXISTS ${binary})
    message(FATAL_ERROR "packaging/deb/prepare.cmake: no ${binary}")
  endif()
  tiber_run(${CPACK_TIBER_READELF} -n ${binary})
  if(NOT TIBER_RUN_OUTPUT MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "${binary} has no build ID (the linker's --build-id)")
  endif()
  set(debug_dir ${root}/usr/lib/debug/.build-id/${CMAKE_MATCH_1})
  set(debug_file ${debug_dir}/${CMAKE_MATCH_2}.debug)
  file(MAKE_DIRECTORY ${debug_dir})
  if(EXISTS ${binary}.debug)
    file(RENAME ${binary}.debug ${debug_file})
  else()
    tiber_run(${CPACK_TIBER_OBJCOPY} --only-keep-debug ${binary} ${debug_file})
    tiber_run(${CPACK_TIBER_STRIP} --strip-unneeded --remove-section=.comment --remove-section=.note ${binary})
  endif()
  file(CHMOD ${debug_file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
