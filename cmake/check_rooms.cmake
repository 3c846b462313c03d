# Fails when a room of the tree includes a room it may not, or a module room
# includes a third-party header, naming every such file and line.
#
#   cmake -DROOT=<tree> -P cmake/check_rooms.cmake
#
# <tree> is the repository root (or a fixture laid out like it). The rooms and
# what each may include are the table of docs/architecture.md; the build holds
# the same table through the include roots (cmake/TiberRooms.cmake), and this
# check also covers the files no build of this machine compiles (the other
# platform's sources, headers no target includes) and the third-party headers.
#
# An include is read from the text, whatever #if surrounds it:
# - "tiber/..." is the host contract (include/tiber); "<room>/..." is that
#   room, in quotes or angle brackets; "chg_errinfo/transform_rule.h" and
#   "chg_errinfo/vocabulary.h" alone are allowed where the table names them;
# - a name without a folder, or one found beside the including file, fails:
#   even a room's own headers are written from the root ("bench/placement.h");
#   a name found under tests/ (e.g. "reliability/...") is that folder of
#   tests ("tests/reliability");
# - any other quoted name names no room and fails;
# - <pugixml.hpp>, <CLI/...>, <nlohmann/...>, <gtest/...>, <gmock/...> and
#   <benchmark/...> are third-party: allowed per room below, never in the
#   module's rooms (they ship inside one loadable library); every other
#   angle include is the standard library or the system's.
cmake_minimum_required(VERSION 3.20)
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<tree> -P check_rooms.cmake")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)

set(rooms include/tiber rules t_os Class chg_errinfo host refhost tools tests fuzz bench)
# May include (besides the standard library and the room itself).
set(may_include/tiber "")
set(may_rules "")
set(may_t_os "")
set(may_Class include/tiber rules t_os)
set(may_chg_errinfo include/tiber rules t_os Class)
set(may_host include/tiber rules)
set(may_refhost include/tiber rules host chg_errinfo/transform_rule.h)
set(may_tools include/tiber rules host refhost chg_errinfo/vocabulary.h)
set(may_tests ${rooms})  # everything: not checked (the fixture of this check lies inside)
set(may_fuzz include/tiber rules Class host refhost tools tests/reliability chg_errinfo/vocabulary.h)
set(may_bench include/tiber rules t_os Class chg_errinfo host)
# Third-party libraries each room may include.
set(libraries pugixml CLI11 nlohmann-json GoogleTest benchmark)
set(uses_include/tiber "")
set(uses_rules "")
set(uses_t_os "")
set(uses_Class "")
set(uses_chg_errinfo "")
set(uses_host pugixml)
set(uses_refhost "")
set(uses_tools CLI11 nlohmann-json)
set(uses_tests ${libraries})
set(uses_fuzz "")
set(uses_bench benchmark)

# The room a name written from the root belongs to ("" when none).
function(room_of_name name result)
  string(REGEX MATCH "^[^/]+" first "${name}")
  if(first STREQUAL "tiber")
    set(${result} include/tiber PARENT_SCOPE)
  elseif(NOT first STREQUAL name AND first IN_LIST rooms)
    set(${result} ${first} PARENT_SCOPE)
  else()
    set(${result} "" PARENT_SCOPE)
  endif()
endfunction()

function(library_of_name name result)
  set(library "")
  if(name MATCHES "^pugi(xml|config)\\.hpp$")
    set(library pugixml)
  elseif(name MATCHES "^CLI/")
    set(library CLI11)
  elseif(name MATCHES "^nlohmann/")
    set(library nlohmann-json)
  elseif(name MATCHES "^(gtest|gmock)/")
    set(library GoogleTest)
  elseif(name MATCHES "^benchmark/")
    set(library benchmark)
  endif()
  set(${result} "${library}" PARENT_SCOPE)
endfunction()

set(findings "")
set(files 0)
foreach(room IN LISTS rooms)
  if(NOT IS_DIRECTORY ${ROOT}/${room})
    continue()
  endif()
  file(GLOB_RECURSE sources LIST_DIRECTORIES false RELATIVE ${ROOT}
    ${ROOT}/${room}/*.h ${ROOT}/${room}/*.hpp ${ROOT}/${room}/*.cpp ${ROOT}/${room}/*.cc ${ROOT}/${room}/*.in)
  list(SORT sources)
  foreach(source IN LISTS sources)
    math(EXPR files "${files} + 1")
    get_filename_component(directory ${ROOT}/${source} DIRECTORY)
    file(READ ${ROOT}/${source} text)
    # One list element per line: the characters a CMake list would take
    # apart are replaced first.
    string(REPLACE ";" "<semicolon>" text "${text}")
    string(REPLACE "[" "<open>" text "${text}")
    string(REPLACE "]" "<close>" text "${text}")
    string(REPLACE "\\" "<backslash>" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(number 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]*)[>\"]")
        continue()
      endif()
      if(room STREQUAL "tests")
        continue()
      endif()
      set(bracket "${CMAKE_MATCH_1}")
      set(name "${CMAKE_MATCH_2}")
      set(where "${source}:${number}")
      room_of_name("${name}" target)
      if(bracket STREQUAL "<" AND target STREQUAL "")
        library_of_name("${name}" library)
        if(library AND NOT library IN_LIST uses_${room})
          string(REPLACE ";" ", " used "${uses_${room}}")
          if(used STREQUAL "")
            set(used "none")
          endif()
          list(APPEND findings "${where}: ${room} may not include <${name}>, of ${library} (libraries ${room} may use: ${used})")
        endif()
        continue()
      endif()
      if(target STREQUAL "")
        string(REGEX MATCH "^[^/]+" first "${name}")
        if(first STREQUAL name OR EXISTS ${directory}/${name})
          list(APPEND findings "${where}: \"${name}\" is written without its room (write \"${room}/...\" from the repository root)")
          continue()
        elseif(EXISTS ${ROOT}/tests/${name})
          set(target tests/${first})
        else()
          list(APPEND findings "${where}: \"${name}\" names no room (write includes from the repository root)")
          continue()
        endif()
      endif()
      if(target STREQUAL room OR target IN_LIST may_${room} OR name IN_LIST may_${room})
        continue()
      endif()
      string(REPLACE ";" ", " allowed "${may_${room}}")
      if(allowed STREQUAL "")
        set(allowed "nothing but the standard library")
      endif()
      list(APPEND findings "${where}: ${room} may not include \"${name}\", of ${target} (${room} may include: ${allowed})")
    endforeach()
  endforeach()
endforeach()

list(LENGTH findings count)
if(count GREATER 0)
  string(REPLACE ";" "\n" shown "${findings}")
  message("${shown}")
  message(FATAL_ERROR "${count} include(s) break the rooms' rules (cmake/check_rooms.cmake, docs/architecture.md)")
endif()
message(STATUS "${files} files in the rooms of ${ROOT}: every include is allowed")
