# The thread-runtime check must be able to fail: run it on the map of
# tests/windows/thread_runtime_fixture.cpp, a DLL with a guarded static and
# a thread_local, and require that it fails naming both: the guard's member
# with the thread library's once, and the fixture's object with the
# emulated thread-locals' entry point.
#   cmake -DCHECK=tests/check_thread_runtime.cmake -DNM=... -DMAP=... -DBASE_DIR=... -DALLOWED=...
#         -P tests/check_thread_runtime_fixture.cmake
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND ${CMAKE_COMMAND} -DNM=${NM} -DMAP=${MAP} -DBASE_DIR=${BASE_DIR} -DALLOWED=${ALLOWED}
  -P ${CHECK} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(result EQUAL 0)
  message(FATAL_ERROR "the thread-runtime check passed a DLL with a guarded static and a thread_local:\n${out}")
endif()
# One finding a line (indented lines are not rewrapped).
foreach(finding "libstdc\\+\\+\\.a\\(guard\\.o\\), taken for [^\n]*: [^\n]*pthread_once"
                "thread_runtime_fixture\\.cpp\\.obj: [^\n]*__emutls_get_address")
  if(NOT out MATCHES "${finding}")
    message(FATAL_ERROR "the thread-runtime check did not report a line matching ${finding}\nIt said:\n${out}")
  endif()
endforeach()
message(STATUS "the thread-runtime check fails on the fixture, naming the guard and the emulated thread-local")
