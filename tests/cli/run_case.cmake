# One end-to-end case of tiber-host:
#   cmake -DHOST=<tiber-host> -DARGS=<arguments, '|'-separated> -DRC=<status>
#         [-DSTDIN=<file>] [-DWORKDIR=<dir>] [-DSTDOUT_FILE=<file>]
#         [-DSTDOUT=<regex>] [-DSTDERR=<regex>] [-DSTDERR_MAX=<bytes>]
#         [-DEMULATOR=<command, '|'-separated>]
#         -P run_case.cmake
# Fails unless the exit status is RC, standard output equals STDOUT_FILE
# and matches STDOUT, standard error matches STDERR and is at most
# STDERR_MAX bytes long (each when given).
# TIBER_MODULE_DIR is cleared so that only the arguments say where modules are.
string(REPLACE "|" ";" args "${ARGS}")
string(REPLACE "|" ";" emulator "${EMULATOR}")
unset(ENV{TIBER_MODULE_DIR})
# The exit status is checked here: under Wine, scripts/wine-run.sh need not
# report it on the standard error that is compared.
set(ENV{TIBER_WINE_QUIET_EXIT} 1)
set(input)
if(STDIN)
  set(input INPUT_FILE ${STDIN})
endif()
if(NOT WORKDIR)
  set(WORKDIR ${CMAKE_CURRENT_BINARY_DIR})
endif()
execute_process(COMMAND ${emulator} ${HOST} ${args} ${input}
  WORKING_DIRECTORY ${WORKDIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
# Under Wine, scripts/wine-run.sh tells on standard error of a start that
# Wine lost and that it made again; the program's own output follows.
string(REGEX REPLACE "wine-run: [^\n]*; starting it again \\(start [0-9]+ of [0-9]+\\)\n" "" err "${err}")

set(problems "")
if(NOT "${rc}" STREQUAL "${RC}")
  string(APPEND problems "exit status ${rc}, expected ${RC}\n")
endif()
if(STDOUT_FILE)
  file(READ ${STDOUT_FILE} expected)
  if(NOT out STREQUAL expected)
    get_filename_component(name ${STDOUT_FILE} NAME)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}.actual "${out}")
    string(APPEND problems "standard output differs from ${STDOUT_FILE}; "
      "it is in ${CMAKE_CURRENT_BINARY_DIR}/${name}.actual\n")
  endif()
endif()
if(DEFINED STDOUT AND NOT STDOUT STREQUAL "" AND NOT out MATCHES "${STDOUT}")
  string(APPEND problems "standard output does not match: ${STDOUT}\n")
endif()
if(DEFINED STDERR AND NOT STDERR STREQUAL "" AND NOT err MATCHES "${STDERR}")
  string(APPEND problems "standard error does not match: ${STDERR}\n")
endif()
string(LENGTH "${err}" err_length)
if(STDERR_MAX AND err_length GREATER STDERR_MAX)
  string(APPEND problems "standard error is ${err_length} bytes long, more than ${STDERR_MAX}\n")
endif()
if(problems)
  # What is shown of a run that failed stays readable, whatever it printed.
  foreach(stream out err)
    string(LENGTH "${${stream}}" length)
    if(length GREATER 4000)
      string(SUBSTRING "${${stream}}" 0 4000 ${stream})
      string(APPEND ${stream} "... (${length} bytes)\n")
    endif()
  endforeach()
  string(REPLACE ";" " " shown "${args}")
  message(FATAL_ERROR "${HOST} ${shown}\n${problems}--- standard output:\n${out}--- standard error:\n${err}")
endif()
