# tiber_run(<command> [<argument>...]) runs the command for a script (-P)
# and stops the script with the command line, its status and both its
# outputs when it fails. On success TIBER_RUN_OUTPUT and TIBER_RUN_ERROR hold
# its standard output and standard error.
function(tiber_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(TIBER_RUN_OUTPUT "${out}" PARENT_SCOPE)
  set(TIBER_RUN_ERROR "${err}" PARENT_SCOPE)
endfunction()
