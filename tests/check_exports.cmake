# Fails unless the library's dynamic symbol table defines exactly the four
# entry points of each module NAME names (Get<NAME>Info, ...; default
# ChgErrInfo; several entry names separated by commas).
# Usage: cmake -DNM=nm -DLIB=path [-DNAME=<entry name>[,<entry name>...]] -P check_exports.cmake
if(NOT DEFINED NAME)
  set(NAME ChgErrInfo)
endif()
string(REPLACE "," ";" NAME "${NAME}")
execute_process(COMMAND ${NM} -D --defined-only ${LIB}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(names)
foreach(line ${lines})
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] +" "" name "${line}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
set(expected)
foreach(name IN LISTS NAME)
  list(APPEND expected Get${name}DependSvr Get${name}Info Get${name}Init Get${name}Instance)
endforeach()
list(SORT expected)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported: ${names}\nexpected exactly: ${expected}")
endif()
message(STATUS "exports: ${names}")
