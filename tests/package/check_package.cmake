# Installs the build into a scratch prefix, builds tests/package/tiny_module
# out of tree against the installed find_package(tiber) package, and loads
# the result with the installed tiber-host.
#   -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... [-DCXX=...]
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/package/tiny_module -B ${WORK_DIR}/tiny -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/tiny)

set(TINY_MODULE ${WORK_DIR}/tiny/vqs_tiny${CMAKE_SHARED_MODULE_SUFFIX})
if(NOT EXISTS ${TINY_MODULE})
  set(TINY_MODULE ${WORK_DIR}/tiny/vqs_tiny.so)
endif()
configure_file(${SOURCE_DIR}/tests/package/host.xml.in ${WORK_DIR}/host.xml @ONLY)

run(${prefix}/bin/tiber-host mgr ${WORK_DIR}/host.xml mf_Hello)
if(NOT last_output MATCHES "greeting" OR NOT last_output MATCHES "hello-service")
  message(FATAL_ERROR "unexpected answer from the tiny module:\n${last_output}")
endif()
run(${prefix}/bin/tiber-host mgr ${WORK_DIR}/host.xml 0)
if(NOT last_output MATCHES "mf_GetFuncList" OR NOT last_output MATCHES "2 +mf_Hello")
  message(FATAL_ERROR "the tiny module's functions are not listed as expected:\n${last_output}")
endif()
message(STATUS "tiny module built against the installed package and loaded:\n${last_output}")
