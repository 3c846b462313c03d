# tiber_add_module with NAME builds only when the sources define the four
# entry points of that name; otherwise the build fails naming each one:
#   cmake -DSOURCE_DIR=<the tree> -DWORK_DIR=<scratch> -DGENERATOR=<g> -DCXX=<compiler>
#         -P check_module_names.cmake
cmake_minimum_required(VERSION 3.20)
set(problems "")
# name | whether it builds
foreach(case "Count|TRUE" "Counter|FALSE")
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 builds)
  set(build ${WORK_DIR}/${name})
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
      if(NOT out MATCHES "Get${name}${entry}")
        string(APPEND problems "NAME ${name}: the failed build does not name Get${name}${entry}:\n${out}\n")
      endif()
    endforeach()
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "${problems}")
endif()
