# Checks what a customer gets, in a scratch directory:
#   -DKIND=install         cmake --install of BUILD_DIR into a scratch prefix
#   -DKIND=tgz|deb|zip -DPACKAGE=<file>
#                          the package unpacked (a .deb with dpkg-deb -x)
# In the resulting tree:
#   - the files of the runtime component are there: the module, its debug
#     file (SPLIT), tiber-host, the guides and the example; for an SDK (every
#     kind but zip) also the headers, the base's libraries and the CMake
#     package; a zip holds nothing of the SDK;
#   - the packaged module and debug file still resolve the entry points
#     (../check_debug_link.cmake), when SPLIT; in the .deb the debug files of
#     the module and of tiber-host are under usr/lib/debug/.build-id, named
#     by the build IDs of the two, and both are stripped;
#   - tiber-host is run as the guides say, by its bare name on PATH (Wine:
#     WINEPATH) from the package's bin/: it runs the packaged example and
#     prints exactly tests/cli/expected/example.out with the packaged module,
#     and every console example of both guides, in the directory that holds
#     the packaged examples/, prints what the guide shows
#     (../cli/check_guide.cmake);
#   - for an SDK: the shipped sample <examples>/tiny_module builds out of
#     tree against the packaged CMake package (find_package(tiber 1.0) finds
#     VERSION there), its include lines resolving under include/tiber only,
#     and the packaged tiber-host loads it; it exports exactly its four
#     entry points (../check_exports.cmake, on ELF), and the package's
#     tiber_add_module refuses to link a module with an undefined symbol
#     (undefined_module/) unless told ALLOW_UNDEFINED.
# Other arguments: -DBUILD_DIR -DSOURCE_DIR -DWORK_DIR -DGENERATOR -DCXX
#   -DVERSION -DSUFFIX=<module suffix> -DEXE=<executable suffix> -DDOCDIR
#   -DEXAMPLESDIR -DMODULEDIR -DLIBDIR -DMANDIR=<"" without a manual page>
#   -DSPLIT=ON|OFF -DOBJDUMP -DADDR2LINE -DNM -DREADELF
#   [-DEMULATOR=<command, '|'-separated>]
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
string(REPLACE "|" ";" emulator "${EMULATOR}")
# Only the package says where the module is.
unset(ENV{TIBER_MODULE_DIR})
include(${SOURCE_DIR}/tests/cli/on_path.cmake)

include(${SOURCE_DIR}/cmake/TiberRun.cmake)

# --- the tree --------------------------------------------------------------------
if(KIND STREQUAL "install")
  set(prefix ${WORK_DIR}/prefix)
  tiber_run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
elseif(KIND STREQUAL "deb")
  find_program(DPKG_DEB dpkg-deb REQUIRED)
  tiber_run(${DPKG_DEB} --field ${PACKAGE} Package Version)
  if(NOT TIBER_RUN_OUTPUT MATCHES "Package: chgerrinfo-sdk\nVersion: ${VERSION}\n")
    message(FATAL_ERROR "${PACKAGE}: unexpected control fields:\n${TIBER_RUN_OUTPUT}")
  endif()
  tiber_run(${DPKG_DEB} -x ${PACKAGE} ${WORK_DIR}/root)
  set(prefix ${WORK_DIR}/root/usr)
elseif(KIND STREQUAL "tgz" OR KIND STREQUAL "zip")
  file(MAKE_DIRECTORY ${WORK_DIR}/unpacked)
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${PACKAGE} WORKING_DIRECTORY ${WORK_DIR}/unpacked
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot unpack ${PACKAGE}")
  endif()
  # One top-level directory, named like the archive.
  file(GLOB top RELATIVE ${WORK_DIR}/unpacked ${WORK_DIR}/unpacked/*)
  get_filename_component(archive ${PACKAGE} NAME)
  string(REGEX REPLACE "\\.(tar\\.gz|zip)$" "" expected_top "${archive}")
  if(NOT top STREQUAL expected_top)
    message(FATAL_ERROR "${PACKAGE} unpacks into '${top}', expected one directory '${expected_top}'")
  endif()
  set(prefix ${WORK_DIR}/unpacked/${top})
else()
  message(FATAL_ERROR "check_package: unknown KIND '${KIND}'")
endif()

# --- its files ---------------------------------------------------------------------
set(module ${prefix}/${MODULEDIR}/vqs_chg_errinfo${SUFFIX})
set(host ${prefix}/bin/tiber-host${EXE})
set(wanted ${module} ${host} ${prefix}/${DOCDIR}/operators.md ${prefix}/${DOCDIR}/integrators.md
  ${prefix}/${EXAMPLESDIR}/host.xml ${prefix}/${EXAMPLESDIR}/messages.jsonl)
if(SPLIT AND NOT KIND STREQUAL "deb")
  list(APPEND wanted ${module}.debug)
endif()
if(MANDIR)
  list(APPEND wanted ${prefix}/${MANDIR}/man1/tiber-host.1.gz)
endif()
set(sdk ${prefix}/include/tiber/tiber.h ${prefix}/include/tiber/export.h ${prefix}/include/tiber/t_os/t_os.h
  ${prefix}/include/tiber/Class/service_impl.h
  ${prefix}/${LIBDIR}/libtiber_service.a ${prefix}/${LIBDIR}/libt_os.a
  ${prefix}/${LIBDIR}/cmake/tiber/tiberConfig.cmake ${prefix}/${LIBDIR}/cmake/tiber/tiberConfigVersion.cmake
  ${prefix}/${LIBDIR}/cmake/tiber/TiberModule.cmake
  ${prefix}/${EXAMPLESDIR}/tiny_module/CMakeLists.txt ${prefix}/${EXAMPLESDIR}/tiny_module/tiny.cpp)
set(problems)
if(KIND STREQUAL "zip")
  foreach(dir include lib/cmake)
    if(EXISTS ${prefix}/${dir})
      list(APPEND problems "holds ${dir}/, which belongs to the SDK")
    endif()
  endforeach()
else()
  list(APPEND wanted ${sdk})
  # Every header under include/tiber: nothing of the SDK takes a generic name.
  file(GLOB top_level RELATIVE ${prefix}/include ${prefix}/include/*)
  if(NOT top_level STREQUAL "tiber")
    list(APPEND problems "include/ holds '${top_level}', expected only tiber/")
  endif()
endif()
foreach(file IN LISTS wanted)
  if(NOT EXISTS ${file})
    file(RELATIVE_PATH shown ${prefix} ${file})
    list(APPEND problems "has no ${shown}")
  endif()
endforeach()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${KIND} ${PACKAGE}:\n  ${text}")
endif()

# The build ID of an ELF file, as readelf -n shows it.
function(build_id out file)
  tiber_run(${READELF} -n ${file})
  if(NOT TIBER_RUN_OUTPUT MATCHES "Build ID: ([0-9a-f]+)")
    message(FATAL_ERROR "${file} has no build ID")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

if(SPLIT AND KIND STREQUAL "deb")
  # Debian's place for debug files, by build ID; both binaries stripped.
  set(debug_root ${WORK_DIR}/root/usr/lib/debug/.build-id)
  foreach(binary ${module} ${host})
    build_id(id ${binary})
    string(SUBSTRING ${id} 0 2 head)
    string(SUBSTRING ${id} 2 -1 rest)
    if(NOT EXISTS ${debug_root}/${head}/${rest}.debug)
      message(FATAL_ERROR "${binary}: no debug file usr/lib/debug/.build-id/${head}/${rest}.debug")
    endif()
    tiber_run(${OBJDUMP} -h ${binary})
    if(TIBER_RUN_OUTPUT MATCHES " \\.(debug_[a-z_]+|symtab) ")
      message(FATAL_ERROR "${binary} is not stripped (it has .${CMAKE_MATCH_1})")
    endif()
  endforeach()
  # The module's debug file is the one its .gnu_debuglink names: beside a
  # copy of the module, addr2line takes it only when the CRC matches.
  build_id(id ${module})
  string(SUBSTRING ${id} 0 2 head)
  string(SUBSTRING ${id} 2 -1 rest)
  file(MAKE_DIRECTORY ${WORK_DIR}/debuglink)
  file(COPY ${module} DESTINATION ${WORK_DIR}/debuglink)
  file(COPY_FILE ${debug_root}/${head}/${rest}.debug ${WORK_DIR}/debuglink/vqs_chg_errinfo${SUFFIX}.debug)
  tiber_run(${CMAKE_COMMAND} -DOBJDUMP=${OBJDUMP} -DADDR2LINE=${ADDR2LINE} -DNM=${NM}
      -DLIB=${WORK_DIR}/debuglink/vqs_chg_errinfo${SUFFIX} -P ${SOURCE_DIR}/tests/check_debug_link.cmake)
elseif(SPLIT)
  tiber_run(${CMAKE_COMMAND} -DOBJDUMP=${OBJDUMP} -DADDR2LINE=${ADDR2LINE} -DNM=${NM} -DLIB=${module}
      -P ${SOURCE_DIR}/tests/check_debug_link.cmake)
endif()

# --- the example and the guides, with the packaged host and module ------------------
# tiber-host by its bare name, the package's bin/ first on the search path.
tiber_put_on_path(${prefix}/bin "${EMULATOR}")
tiber_run(${emulator} tiber-host run -v ${prefix}/${EXAMPLESDIR}/host.xml ${prefix}/${EXAMPLESDIR}/messages.jsonl)
file(READ ${SOURCE_DIR}/tests/cli/expected/example.out expected)
if(NOT TIBER_RUN_OUTPUT STREQUAL expected)
  file(WRITE ${WORK_DIR}/example.actual "${TIBER_RUN_OUTPUT}")
  message(FATAL_ERROR "the packaged example's output differs from tests/cli/expected/example.out; "
    "it is in ${WORK_DIR}/example.actual")
endif()
# The module tiber-host opened is the packaged one (on Windows the path
# comes back with a drive letter and backslashes).
file(REAL_PATH ${module} real_module)
string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" pattern "${real_module}")
string(REPLACE "/" "[/\\\\]" pattern "${pattern}")
if(NOT TIBER_RUN_ERROR MATCHES "open [^\n]*${pattern}, ")
  message(FATAL_ERROR "tiber-host did not open the packaged module:\n${TIBER_RUN_ERROR}")
endif()
# The guides' examples run where the packaged examples/ is.
get_filename_component(guide_dir ${prefix}/${EXAMPLESDIR} DIRECTORY)
foreach(guide operators integrators)
  set(diagnostics)
  if(guide STREQUAL "operators")
    set(diagnostics "-DDIAGNOSTICS=${SOURCE_DIR}/Class/diagnostics.h|${SOURCE_DIR}/chg_errinfo/diag_sites.h")
  endif()
  tiber_run(${CMAKE_COMMAND} -DBINDIR=${prefix}/bin -DGUIDE=${prefix}/${DOCDIR}/${guide}.md -DWORKDIR=${guide_dir}
      -DSCRATCH=${WORK_DIR} -DEMULATOR=${EMULATOR} ${diagnostics} -P ${SOURCE_DIR}/tests/cli/check_guide.cmake)
endforeach()

if(KIND STREQUAL "zip")
  message(STATUS "${PACKAGE}: runs the example and the guides by bare name")
  return()
endif()

# --- a module of one's own, the shipped sample built against the package -----------
# A copy, as a reader of the integrators' guide makes one; it reaches the
# SDK's headers only through the package (tiber::service's include/).
file(COPY ${prefix}/${EXAMPLESDIR}/tiny_module DESTINATION ${WORK_DIR})
tiber_run(${CMAKE_COMMAND} -S ${WORK_DIR}/tiny_module -B ${WORK_DIR}/tiny -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Release)
if(NOT TIBER_RUN_OUTPUT MATCHES "tiber ([^ \n]+) from ([^\n]+)\n")
  message(FATAL_ERROR "tiny_module did not report the package it found:\n${TIBER_RUN_OUTPUT}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION OR NOT CMAKE_MATCH_2 STREQUAL "${prefix}/${LIBDIR}/cmake/tiber")
  message(FATAL_ERROR "tiny_module found tiber ${CMAKE_MATCH_1} in ${CMAKE_MATCH_2}, "
    "expected ${VERSION} in ${prefix}/${LIBDIR}/cmake/tiber")
endif()
tiber_run(${CMAKE_COMMAND} --build ${WORK_DIR}/tiny)

set(TINY_MODULE ${WORK_DIR}/tiny/vqs_tiny${SUFFIX})
# tiber_add_module(... NAME Tiny ...) keeps the exports to the four.
if(NOT SUFFIX STREQUAL ".dll")
  tiber_run(${CMAKE_COMMAND} -DNM=${NM} -DLIB=${TINY_MODULE} -DNAME=Tiny -P ${SOURCE_DIR}/tests/check_exports.cmake)
  # A symbol that nothing defines fails the module's link, naming the
  # symbol, unless the module is made with ALLOW_UNDEFINED.
  foreach(allow "" ALLOW_UNDEFINED)
    if(allow STREQUAL "")
      set(undefined_build ${WORK_DIR}/undefined-refused)
    else()
      set(undefined_build ${WORK_DIR}/undefined-allowed)
    endif()
    tiber_run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/package/undefined_module -B ${undefined_build} -G ${GENERATOR}
        -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Release -DALLOW=${allow})
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${undefined_build}
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(allow STREQUAL "" AND (rc EQUAL 0 OR NOT "${out}${err}" MATCHES "TiberDefinedNowhere"))
      message(FATAL_ERROR "a module with an undefined symbol was not refused (${rc}):\n${out}${err}")
    elseif(allow STREQUAL "ALLOW_UNDEFINED" AND NOT rc EQUAL 0)
      message(FATAL_ERROR "ALLOW_UNDEFINED did not link the module (${rc}):\n${out}${err}")
    endif()
  endforeach()
endif()
configure_file(${SOURCE_DIR}/tests/package/host.xml.in ${WORK_DIR}/host.xml @ONLY)
tiber_run(tiber-host mgr ${WORK_DIR}/host.xml mf_Hello)
if(NOT TIBER_RUN_OUTPUT MATCHES "greeting" OR NOT TIBER_RUN_OUTPUT MATCHES "hello-service")
  message(FATAL_ERROR "unexpected answer from the tiny module:\n${TIBER_RUN_OUTPUT}")
endif()
tiber_run(tiber-host mgr ${WORK_DIR}/host.xml 0)
if(NOT TIBER_RUN_OUTPUT MATCHES "mf_GetFuncList" OR NOT TIBER_RUN_OUTPUT MATCHES "2 +mf_Hello")
  message(FATAL_ERROR "the tiny module's functions are not listed as expected:\n${TIBER_RUN_OUTPUT}")
endif()
message(STATUS "${KIND} ${PACKAGE}: runs the example and the guides by bare name; "
  "the shipped tiny module built against it and loaded")
