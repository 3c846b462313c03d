# Fails, naming the files, when a C++ file of the tree differs from what
# clang-format writes for it with the tree's .clang-format. Formatting
# differs between clang-format releases, so the check takes one release.
#   CLANG_FORMAT  the program (clang-format-14)
#   SOURCE_DIR    the tree
if(NOT CLANG_FORMAT)
  message(FATAL_ERROR "clang-format 14 was not found; scripts/setup.sh installs it (clang-format-14)")
endif()
execute_process(COMMAND ${CLANG_FORMAT} --version OUTPUT_VARIABLE version RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT version MATCHES "version 14\\.")
  message(FATAL_ERROR "${CLANG_FORMAT} is not clang-format 14 (it says: ${version})")
endif()

set(files)
foreach(room include rules t_os Class chg_errinfo host refhost tools tests bench fuzz scripts)
  file(GLOB_RECURSE found LIST_DIRECTORIES false
    ${SOURCE_DIR}/${room}/*.h ${SOURCE_DIR}/${room}/*.c ${SOURCE_DIR}/${room}/*.cpp)
  list(APPEND files ${found})
endforeach()
list(LENGTH files count)
if(count EQUAL 0)
  message(FATAL_ERROR "no C++ file found under ${SOURCE_DIR}")
endif()

set(unformatted)
foreach(file IN LISTS files)
  execute_process(COMMAND ${CLANG_FORMAT} --style=file --dry-run --Werror ${file}
    WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
    list(APPEND unformatted ${shown})
  endif()
endforeach()
if(unformatted)
  list(JOIN unformatted "\n  " shown)
  message(FATAL_ERROR "not formatted as .clang-format says (clang-format -i <file> mends each):\n  ${shown}")
endif()
message(STATUS "${count} files formatted as .clang-format says")
