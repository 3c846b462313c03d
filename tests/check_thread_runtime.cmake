# Fails when anything linked into a MinGW DLL, outside the exception
# runtime, refers to the thread library (winpthreads) or to emulated
# thread-locals. A library that links them statically takes a thread-local
# index of the process on first use (and heap blocks with it) and never
# gives it back, so a host that loads and unloads the DLL again and again
# runs out. Only a thrown exception may still reach them (the runtime keeps
# its per-thread exception state in emulated thread-locals).
#
# Reads the linker's map of the DLL (-Wl,-Map): the objects it loaded and
# the archive members it took, each with the reference that made it take
# it. The undefined symbols of each of those come from nm; the forbidden
# ones are every symbol the thread library's members define, and the
# emulated thread-locals' entry points. Usage:
#   cmake -DNM=x86_64-w64-mingw32-nm -DMAP=lib.dll.map -DBASE_DIR=<where the link ran>
#         -DALLOWED=emutls.o,eh_globals.o,eh_alloc.o -P check_thread_runtime.cmake
# ALLOWED names the archive members that may refer to them: the emulated
# thread-locals themselves and the parts of the exception runtime that run
# only for an exception in flight (its per-thread state, the lock of its
# emergency buffer).
cmake_minimum_required(VERSION 3.20)

foreach(var NM MAP BASE_DIR ALLOWED)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_thread_runtime: ${var} is not set")
  endif()
endforeach()
if(NOT EXISTS "${MAP}")
  message(FATAL_ERROR "check_thread_runtime: no map ${MAP}")
endif()
file(READ "${MAP}" map)

# The members taken: a line "archive(member)", then an indented line naming
# what referred to it and the symbol.
string(FIND "${map}" "Archive member included to satisfy reference by file (symbol)" begin)
string(FIND "${map}" "\nDiscarded input sections" end)
if(begin EQUAL -1 OR end EQUAL -1)
  message(FATAL_ERROR "check_thread_runtime: ${MAP} is not a GNU ld map with archive members")
endif()
math(EXPR length "${end} - ${begin}")
string(SUBSTRING "${map}" ${begin} ${length} taken)
string(REGEX MATCHALL "\n[^ \n][^\n]*\\([^()\n]+\\)\n +[^\n]+" entries "${taken}")
set(archives)
set(members)
foreach(entry IN LISTS entries)
  if(entry MATCHES "^\n([^\n]*)\\(([^()\n]+)\\)\n +([^\n]+)$")
    get_filename_component(archive "${CMAKE_MATCH_1}" ABSOLUTE BASE_DIR "${BASE_DIR}")
    set(member "${CMAKE_MATCH_2}")
    list(APPEND archives "${archive}")
    list(APPEND members "${archive}(${member})")
    string(MAKE_C_IDENTIFIER "${archive}(${member})" key)
    set(why_${key} "${CMAKE_MATCH_3}")
    if(member MATCHES "^libwinpthread")
      set(thread_library "${archive}")
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES archives)

# The objects given on the command line.
string(REGEX MATCHALL "\nLOAD [^\n]+\\.(o|obj)\n" loads "${map}")
set(objects)
foreach(load IN LISTS loads)
  string(REGEX REPLACE "^\nLOAD ([^\n]+)\n$" "\\1" object "${load}")
  get_filename_component(object "${object}" ABSOLUTE BASE_DIR "${BASE_DIR}")
  list(APPEND objects "${object}")
endforeach()
list(LENGTH members member_count)
list(LENGTH objects object_count)
if(member_count EQUAL 0 OR object_count EQUAL 0)
  message(FATAL_ERROR "check_thread_runtime: found ${object_count} objects and ${member_count} archive members "
    "in ${MAP}; the patterns no longer fit the map")
endif()

# What is forbidden: every symbol the thread library defines, and the entry
# points of the emulated thread-locals.
set(forbidden __emutls_get_address __emutls_register_common)
if(DEFINED thread_library)
  execute_process(COMMAND ${NM} -g --defined-only "${thread_library}"
    OUTPUT_VARIABLE defined RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} ${thread_library} failed")
  endif()
  string(REGEX MATCHALL "\n[0-9a-fA-F]+ [A-Z] [^\n]+" lines "\n${defined}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^\n[0-9a-fA-F]+ [A-Z] " "" symbol "${line}")
    list(APPEND forbidden "${symbol}")
  endforeach()
endif()
list(REMOVE_DUPLICATES forbidden)
foreach(symbol IN LISTS forbidden)
  set("forbidden_${symbol}" 1)
endforeach()

string(REPLACE "," ";" allowed "${ALLOWED}")
# Undefined symbols of every object and of every member taken; a member is
# judged only if the link took it. Findings are kept per file or member.
set(findings)
foreach(file IN LISTS objects archives)
  execute_process(COMMAND ${NM} -A -u "${file}" OUTPUT_VARIABLE undefined RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} -u ${file} failed")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${undefined}")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^(.+): +U (.+)$")
      continue()
    endif()
    set(where "${CMAKE_MATCH_1}")
    set(symbol "${CMAKE_MATCH_2}")
    if(NOT DEFINED "forbidden_${symbol}")
      continue()
    endif()
    if(file IN_LIST archives)
      string(LENGTH "${file}:" prefix)
      string(SUBSTRING "${where}" ${prefix} -1 member)
      if(NOT "${file}(${member})" IN_LIST members OR member MATCHES "^libwinpthread" OR member IN_LIST allowed)
        continue()
      endif()
      get_filename_component(archive_name "${file}" NAME)
      string(MAKE_C_IDENTIFIER "${file}(${member})" key)
      set(title_${key} "${archive_name}(${member}), taken for ${why_${key}}")
    else()
      file(RELATIVE_PATH shown "${BASE_DIR}" "${file}")
      string(MAKE_C_IDENTIFIER "${file}" key)
      set(title_${key} "${shown}")
    endif()
    list(APPEND findings ${key})
    list(APPEND symbols_${key} "${symbol}")
  endforeach()
endforeach()

if(findings)
  list(REMOVE_DUPLICATES findings)
  set(text)
  foreach(key IN LISTS findings)
    list(REMOVE_DUPLICATES symbols_${key})
    list(JOIN symbols_${key} " " listed)
    string(APPEND text "\n  ${title_${key}}: ${listed}")
  endforeach()
  message(FATAL_ERROR "outside the exception runtime, the DLL reaches the thread library or emulated "
    "thread-locals:${text}")
endif()
list(LENGTH forbidden forbidden_count)
message(STATUS "${object_count} objects and ${member_count} archive members: none refers to the "
  "${forbidden_count} symbols of the thread library and emulated thread-locals but ${ALLOWED}")
