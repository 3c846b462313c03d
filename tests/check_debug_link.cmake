# Fails unless a module and its debug file are split the way they ship: the
# module carries no debug sections, the debug file does, and the module's
# exported entry points resolve to their source lines through the module
# alone (addr2line follows its .gnu_debuglink to the file beside it and takes
# it only when its CRC matches). Usage:
#   cmake -DOBJDUMP=objdump -DADDR2LINE=addr2line -DLIB=path [-DNM=nm]
#         -P check_debug_link.cmake
# ELF files are read with nm -D, PE files with objdump -p (export table).
cmake_minimum_required(VERSION 3.20)

foreach(var OBJDUMP ADDR2LINE LIB)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_debug_link: ${var} is not set")
  endif()
endforeach()

function(run out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE error)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${error}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(problems)
set(debug_file ${LIB}.debug)
if(NOT EXISTS ${debug_file})
  message(FATAL_ERROR "${LIB}: no debug file ${debug_file}")
endif()

run(sections ${OBJDUMP} -h ${LIB})
if(sections MATCHES " \\.debug_[a-z_]+ ")
  list(APPEND problems "the module still carries debug sections")
endif()
if(NOT sections MATCHES " \\.gnu_debuglink ")
  list(APPEND problems "the module has no .gnu_debuglink section")
endif()
run(debug_sections ${OBJDUMP} -h ${debug_file})
if(NOT debug_sections MATCHES " \\.debug_info ")
  list(APPEND problems "${debug_file} has no .debug_info")
endif()

# The entry points' addresses, as a crash report from the stripped module
# would give them.
set(addresses)
run(headers ${OBJDUMP} -p ${LIB})
if(headers MATCHES "ImageBase[ \t]+([0-9a-fA-F]+)")
  set(image_base "0x${CMAKE_MATCH_1}")
  string(REGEX MATCHALL "\\+base\\[ *[0-9]+\\] +[0-9a-fA-F]+ Export RVA" entries "${headers}")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE ".* ([0-9a-fA-F]+) Export RVA" "\\1" rva "${entry}")
    math(EXPR address "${image_base} + 0x${rva}" OUTPUT_FORMAT HEXADECIMAL)
    list(APPEND addresses ${address})
  endforeach()
else()
  if(NOT NM)
    message(FATAL_ERROR "check_debug_link: NM is needed for an ELF file")
  endif()
  run(symbols ${NM} -D --defined-only ${LIB})
  string(REGEX MATCHALL "[0-9a-fA-F]+ T GetChgErrInfo[A-Za-z]+" entries "${symbols}")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE " .*" "" address "${entry}")
    list(APPEND addresses 0x${address})
  endforeach()
endif()
list(LENGTH addresses count)
if(NOT count EQUAL 4)
  list(APPEND problems "found ${count} entry point addresses, expected 4")
endif()

foreach(address IN LISTS addresses)
  run(where ${ADDR2LINE} -f -e ${LIB} ${address})
  string(STRIP "${where}" where)
  string(REPLACE "\n" " " where "${where}")
  if(NOT where MATCHES "^GetChgErrInfo[A-Za-z]+ .*exports\\.cpp:[1-9][0-9]*")
    list(APPEND problems "${address} resolves to '${where}', not to a line of exports.cpp")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${LIB}:\n  ${text}")
endif()
message(STATUS "${LIB}: stripped, debug information in ${debug_file}, ${count} entry points resolved")
