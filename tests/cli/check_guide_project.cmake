# Builds the project a guide writes, file by file, against the SDK installed
# from this build, and runs the guide's examples of it:
#   cmake -DGUIDE=<file.md> -DPROJECT=<name> -DBUILD_DIR=<this build> -DWORK_DIR=<scratch>
#         -DGENERATOR=<generator> -DCXX=<compiler> -P check_guide_project.cmake
# A block opened with "```LANGUAGE FILE" is part of FILE: the blocks of one
# file, in the guide's order, make the whole file. The project is configured
# with the installed SDK on CMAKE_PREFIX_PATH, built, and every
# "```console PROJECT" block is run in it with the installed tiber-host
# (check_guide.cmake).
cmake_minimum_required(VERSION 3.20)
foreach(var GUIDE PROJECT BUILD_DIR WORK_DIR GENERATOR CXX)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_guide_project: ${var} is not set")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "check_guide_project: ${what} failed (${rc}):\n${out}")
  endif()
endfunction()

set(project_dir ${WORK_DIR}/${PROJECT})
set(sdk ${WORK_DIR}/sdk)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${project_dir})

# The files, as the guide writes them. Lines go through a list, so the
# characters that CMake lists treat specially are swapped out first.
file(READ ${GUIDE} guide)
string(ASCII 1 semicolon)
string(ASCII 2 open)
string(ASCII 3 close)
string(REPLACE ";" "${semicolon}" guide "${guide}")
string(REPLACE "[" "${open}" guide "${guide}")
string(REPLACE "]" "${close}" guide "${guide}")
string(REPLACE "\n" ";" lines "${guide}")
set(file "")
set(files)
foreach(line IN LISTS lines)
  string(REPLACE "${semicolon}" ";" line "${line}")
  string(REPLACE "${open}" "[" line "${line}")
  string(REPLACE "${close}" "]" line "${line}")
  if(file STREQUAL "")
    if(line MATCHES "^```[a-z]+ ([A-Za-z0-9_.-]+[.][A-Za-z0-9]+|CMakeLists[.]txt)$")
      set(file ${CMAKE_MATCH_1})
      if(NOT file IN_LIST files)
        list(APPEND files ${file})
        file(WRITE ${project_dir}/${file} "")
      endif()
    endif()
  elseif(line STREQUAL "```")
    set(file "")
  else()
    file(APPEND ${project_dir}/${file} "${line}\n")
  endif()
endforeach()
if(NOT "CMakeLists.txt" IN_LIST files)
  message(FATAL_ERROR "check_guide_project: ${GUIDE} writes no CMakeLists.txt (files: ${files})")
endif()

run("installing ${BUILD_DIR}" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${sdk})
run("configuring the guide's project" ${CMAKE_COMMAND} -S ${project_dir} -B ${project_dir}/build -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${sdk})
run("building the guide's project" ${CMAKE_COMMAND} --build ${project_dir}/build)
run("the guide's examples of ${PROJECT}" ${CMAKE_COMMAND} -DBINDIR=${sdk}/bin -DGUIDE=${GUIDE}
  -DWORKDIR=${project_dir} -DSCRATCH=${WORK_DIR} -DPROJECT=${PROJECT} -DPROJECT_DIR=${project_dir}
  -P ${CMAKE_CURRENT_LIST_DIR}/check_guide.cmake)
