# Where tiber-host finds a module that a configuration gives by library name,
# the program started by its bare name through PATH (Wine: WINEPATH):
#   1. a symbolic link to the built program, alone in a directory (not on
#      Windows): it loads the build's module, found from the program's own
#      file, not from the link's directory;
#   2. a copy of the program in an install-like tree with the module where
#      the packages put it: it loads that module;
#   3. the copy, for a library that is nowhere, with --module-dir and
#      TIBER_MODULE_DIR: the error names every place in the search order, in
#      the platform's path syntax, and how to look elsewhere.
#   cmake -DHOST=<built tiber-host> -DMODULE=<built module> -DBINDIR=<bin>
#         -DINSTALLED=<module directory in an install> -DPREFIX_DIR=<the
#         install prefix's module directory, "" on Windows> -DDATA=<tests/cli/data>
#         -DSCRATCH=<dir> [-DEMULATOR=<command, '|'-separated>]
#         -P check_module_search.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/on_path.cmake)
string(REPLACE "|" ";" emulator "${EMULATOR}")
unset(ENV{TIBER_MODULE_DIR})
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
file(REAL_PATH ${SCRATCH} scratch)
get_filename_component(host_name ${HOST} NAME)
get_filename_component(module_name ${MODULE} NAME)
get_filename_component(suffix ${MODULE} LAST_EXT)
set(problems "")

# A path as the program prints it.
function(shown out path)
  if(EMULATOR)
    string(REPLACE "/" "\\" path "Z:${path}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# Runs tiber-host by bare name with `directory` first on the search path.
function(run_host directory)
  set(saved_path "$ENV{PATH}")
  set(saved_winepath "$ENV{WINEPATH}")
  tiber_put_on_path(${directory} "${EMULATOR}")
  execute_process(COMMAND ${emulator} tiber-host ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(ENV{PATH} "${saved_path}")
  set(ENV{WINEPATH} "${saved_winepath}")
  string(REPLACE "\r\n" "\n" err "${err}")
  set(rc "${rc}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

# The -v line that names the file opened.
function(expect_open what expected)
  string(FIND "${err}" "host: rewriter: open ${expected}, export GetChgErrInfoInfo" at)
  if(NOT rc EQUAL 0 OR at EQUAL -1)
    set(problems "${problems}${what}: exit status ${rc}, expected 0 and the module ${expected} opened:\n${err}\n"
      PARENT_SCOPE)
  endif()
endfunction()

# --- 1. a symbolic link -----------------------------------------------------------
if(NOT EMULATOR)
  file(MAKE_DIRECTORY ${scratch}/link)
  file(CREATE_LINK ${HOST} ${scratch}/link/${host_name} SYMBOLIC)
  run_host(${scratch}/link -v mgr ${SRC}/examples/host.xml 1)
  file(REAL_PATH ${MODULE} built_module)
  expect_open("a link to the program" "${built_module}")
endif()

# --- 2. a copy in an install-like tree ---------------------------------------------
set(tree ${scratch}/tree)
file(COPY ${HOST} DESTINATION ${tree}/${BINDIR})
file(COPY ${MODULE} DESTINATION ${tree}/${INSTALLED})
run_host(${tree}/${BINDIR} -v mgr ${SRC}/examples/host.xml 1)
shown(copied_module ${tree}/${INSTALLED}/${module_name})
expect_open("a copy of the program" "${copied_module}")

# --- 3. nowhere ----------------------------------------------------------------------
shown(option_dir ${scratch}/option)
shown(environment_dir ${scratch}/environment)
set(ENV{TIBER_MODULE_DIR} "${environment_dir}")
run_host(${tree}/${BINDIR} mgr --module-dir ${option_dir} ${DATA}/library_missing.xml 0)
unset(ENV{TIBER_MODULE_DIR})
set(file no_such_module${suffix})
if(EMULATOR)
  set(sep "\\")
else()
  set(sep "/")
endif()
shown(beside ${tree}/${INSTALLED})
set(places "${option_dir}${sep}${file}, ${environment_dir}${sep}${file}, ${beside}${sep}${file}")
if(NOT PREFIX_DIR STREQUAL "")
  string(APPEND places ", ${PREFIX_DIR}/${file}")
endif()
set(expected "library '${file}' not found; looked for ${places} (to look elsewhere, give --module-dir DIR or set TIBER_MODULE_DIR; path=\"FILE\" names the file itself)\n")
string(FIND "${err}" "${expected}" at)
if(NOT rc EQUAL 2 OR at EQUAL -1)
  string(APPEND problems "a library that is nowhere: exit status ${rc}, expected 2 and the line ending\n"
    "  ${expected}got:\n${err}\n")
endif()

if(NOT problems STREQUAL "")
  message(FATAL_ERROR "${problems}")
endif()
message(STATUS "tiber-host by bare name: from a link, from a copy, and every place named")
