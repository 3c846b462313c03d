# Fails unless the DLL's export table names exactly the four entry points of
# each module NAME names (undecorated, no ordinal-only or forwarded entries;
# default ChgErrInfo, several entry names separated by commas) and its import
# table names only DLLs from an allow-list (comma-separated, compared without
# regard to case). Usage:
#   cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DLIB=path.dll
#         -DALLOWED_IMPORTS=KERNEL32.dll,msvcrt.dll [-DNAME=<entry name>[,...]] -P check_pe_tables.cmake
cmake_minimum_required(VERSION 3.20)

foreach(var OBJDUMP LIB ALLOWED_IMPORTS)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_pe_tables: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${LIB}
  OUTPUT_VARIABLE dump ERROR_VARIABLE dump_error RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${LIB} failed: ${dump_error}")
endif()
string(REGEX MATCHALL "[^\n]*\n" lines "${dump}\n")

# Exports: the names listed after "[Ordinal/Name Pointer] Table", and the
# entries of the export address table.
set(names)
set(address_entries 0)
set(forwarders 0)
set(section "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(section names)
  elseif(line MATCHES "^Export Address Table -- Ordinal Base")
    set(section addresses)
  elseif(line STREQUAL "" OR line MATCHES "^The ")
    set(section "")
  elseif(section STREQUAL "names" AND line MATCHES "^\\[ *[0-9]+\\] (.+)$")
    list(APPEND names "${CMAKE_MATCH_1}")
  elseif(section STREQUAL "addresses" AND line MATCHES "^\\[ *[0-9]+\\]")
    math(EXPR address_entries "${address_entries} + 1")
    if(line MATCHES "Forwarder")
      math(EXPR forwarders "${forwarders} + 1")
    endif()
  endif()
endforeach()

set(problems)
list(SORT names)
if(NOT DEFINED NAME)
  set(NAME ChgErrInfo)
endif()
string(REPLACE "," ";" NAME "${NAME}")
set(expected)
foreach(name IN LISTS NAME)
  list(APPEND expected Get${name}DependSvr Get${name}Info Get${name}Init Get${name}Instance)
endforeach()
list(SORT expected)
if(NOT names STREQUAL expected)
  list(APPEND problems "exported names: '${names}', expected exactly: '${expected}'")
endif()
list(LENGTH expected expected_count)
if(NOT address_entries EQUAL expected_count OR NOT forwarders EQUAL 0)
  list(APPEND problems
    "export address table: ${address_entries} entries (${forwarders} forwarded), expected ${expected_count} plain ones")
endif()

# Imports: every "DLL Name:" line.
string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${dump}")
set(imports)
foreach(entry IN LISTS import_lines)
  string(REGEX REPLACE "^DLL Name: " "" dll "${entry}")
  string(STRIP "${dll}" dll)
  list(APPEND imports "${dll}")
endforeach()
string(REPLACE "," ";" allowed_list "${ALLOWED_IMPORTS}")
string(TOLOWER "${allowed_list}" allowed)
if(imports STREQUAL "")
  list(APPEND problems "no import table found: not a linked DLL?")
endif()
foreach(dll IN LISTS imports)
  string(TOLOWER "${dll}" lower)
  if(NOT lower IN_LIST allowed)
    list(APPEND problems "imports ${dll}, which is not one of: ${allowed_list}")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${LIB}:\n  ${text}")
endif()
message(STATUS "exports: ${names}")
message(STATUS "imports: ${imports}")
