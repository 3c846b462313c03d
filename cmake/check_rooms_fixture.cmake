# The room check must be able to fail: run it on tests/rooms_fixture, a tree
# with forbidden includes, and require that it fails and names exactly them.
#
#   cmake -DCHECK=cmake/check_rooms.cmake -DFIXTURE=tests/rooms_fixture -P cmake/check_rooms_fixture.cmake
cmake_minimum_required(VERSION 3.20)
set(expected
  "host/uses_base.cpp:3: host may not include \"Class/service_impl.h\""
  "refhost/module_header.cpp:3: refhost may not include \"chg_errinfo/chg_errinfo.h\""
  "chg_errinfo/third_party.h:4: chg_errinfo may not include <pugixml.hpp>"
  "rules/platform.h:2: rules may not include \"t_os/t_os.h\""
  "rules/platform.h:3: \"unknown/place.h\" names no room"
  "tools/cli.cpp:2: tools may not include <gtest/gtest.h>"
  "bench/rig.cpp:2: \"rig.h\" is written without its room")
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${FIXTURE} -P ${CHECK}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(result EQUAL 0)
  message(FATAL_ERROR "the room check passed a tree with forbidden includes:\n${out}")
endif()
set(named 0)
foreach(finding IN LISTS expected)
  string(FIND "${out}" "${finding}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the room check did not report: ${finding}\nIt said:\n${out}")
  endif()
endforeach()
# Every line that names a file names one of the expected.
string(REGEX MATCHALL "[A-Za-z_/]+\\.(h|cpp):[0-9]+:" reported "${out}")
list(LENGTH reported count)
list(LENGTH expected wanted)
if(NOT count EQUAL wanted)
  message(FATAL_ERROR "the room check reported ${count} lines, expected ${wanted}:\n${out}")
endif()
message(STATUS "the room check fails on the fixture, naming the ${wanted} forbidden includes")
