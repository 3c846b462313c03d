# tiber_add_module with NAME builds only when the sources define the four
# entry points of that name, and of every name when NAME is given several
# times; otherwise the build fails naming each one that is missing:
#   cmake -DSOURCE_DIR=<the tree> -DWORK_DIR=<scratch> -DGENERATOR=<g> -DCXX=<compiler>
#         -P check_module_names.cmake
cmake_minimum_required(VERSION 3.20)
set(problems "")
# names | whether it builds | the names whose entry points the failure names
foreach(case "Count|TRUE|" "Counter|FALSE|Counter" "Count,Counter|FALSE|Counter")
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 builds)
  list(GET fields 2 missing)
  string(REPLACE "," "_" build_name "${name}")
  set(build ${WORK_DIR}/${build_name})
  file(REMOVE_RECURSE ${build})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${build} -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${CXX} -DTIBER_SOURCE_DIR=${SOURCE_DIR} -DENTRY_NAME=${name}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(APPEND problems "NAME ${name}: configuring failed:\n${out}\n")
    continue()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(builds AND NOT rc EQUAL 0)
    string(APPEND problems "NAME ${name}: the build failed:\n${out}\n")
  elseif(NOT builds)
    if(rc EQUAL 0)
      string(APPEND problems "NAME ${name}: the build succeeded, for functions named GetCount*\n")
    endif()
    foreach(entry Info Init Instance DependSvr)
      if(NOT out MATCHES "Get${missing}${entry}")
        string(APPEND problems "NAME ${name}: the failed build does not name Get${missing}${entry}:\n${out}\n")
      endif()
      if(out MATCHES "GetCount${entry}'")
        string(APPEND problems "NAME ${name}: the failed build names GetCount${entry}, which is defined:\n${out}\n")
      endif()
    endforeach()
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "${problems}")
endif()
