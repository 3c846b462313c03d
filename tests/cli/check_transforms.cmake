# What `run --transforms` prints loads back as the same table:
#   cmake -DHOST=<tiber-host> -DCONFIG=<host.xml> -DSTEPS=<jsonl> -DSCRATCH=<dir>
#         [-DEMULATOR=<command, '|'-separated>] -P check_transforms.cmake
# STEPS changes the table of CONFIG's one module service and ends with a
# listing (function 2). The section printed after the summary replaces the
# <transforms> of CONFIG in a copy; `mgr` on the copy must list the rows the
# run listed last.
string(REPLACE "|" ";" emulator "${EMULATOR}")
unset(ENV{TIBER_MODULE_DIR})
execute_process(COMMAND ${emulator} ${HOST} run --transforms ${CONFIG} ${STEPS}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "run --transforms: exit status ${rc}\n${err}\n${out}")
endif()
# The run's last listing: the indented lines after its heading, unindented.
string(FIND "${out}" "mf_GetTransformTable: result 0\n" at REVERSE)
string(FIND "${out}" "summary: " end REVERSE)
if(at LESS 0 OR end LESS at)
  message(FATAL_ERROR "no listing in the run's output:\n${out}")
endif()
math(EXPR at "${at} + 31")
math(EXPR length "${end} - ${at}")
string(SUBSTRING "${out}" ${at} ${length} listed)
# (A regex's ^ would match again after each replacement.)
string(SUBSTRING "${listed}" 2 -1 listed)
string(REPLACE "\n  " "\n" listed "${listed}")
# The section, and the configuration with it in place of its own.
string(FIND "${out}" "<transforms>\n" start)
string(FIND "${out}" "</transforms>\n" stop)
if(start LESS 0 OR stop LESS start)
  message(FATAL_ERROR "no <transforms> section after the summary:\n${out}")
endif()
math(EXPR length "${stop} + 14 - ${start}")
string(SUBSTRING "${out}" ${start} ${length} section)
file(READ ${CONFIG} config)
string(FIND "${config}" "<transforms>" from)
string(FIND "${config}" "</transforms>" to)
math(EXPR after "${to} + 13")
string(SUBSTRING "${config}" 0 ${from} head)
string(SUBSTRING "${config}" ${after} -1 tail)
file(WRITE ${SCRATCH}/reloaded.xml "${head}${section}${tail}")

execute_process(COMMAND ${emulator} ${HOST} mgr ${SCRATCH}/reloaded.xml 2
  RESULT_VARIABLE rc OUTPUT_VARIABLE reloaded ERROR_VARIABLE err)
string(REGEX REPLACE "^[^\n]*mf_GetTransformTable: result 0\n" "" rows "${reloaded}")
if(NOT rc EQUAL 0 OR NOT rows STREQUAL listed)
  message(FATAL_ERROR "the reloaded table differs (exit status ${rc}, ${err})\n--- the run listed:\n${listed}"
    "--- ${SCRATCH}/reloaded.xml lists:\n${rows}--- the section:\n${section}")
endif()
