# The manual page renders without a warning and holds what a user works
# from: every subcommand's section and options, the step format, and the
# examples one to a line.
#   cmake -DPAGE=<tiber-host.1.gz> -DGROFF=<groff> -DGZIP=<gzip> -DSCRATCH=<dir> -P check_man_page.cmake
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND ${GZIP} -dc ${PAGE} OUTPUT_FILE ${SCRATCH}/tiber-host.1 RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${PAGE}")
endif()
execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -P-cbou ${SCRATCH}/tiber-host.1
  RESULT_VARIABLE rc OUTPUT_VARIABLE page ERROR_VARIABLE warnings)
set(problems "")
if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
  string(APPEND problems "groff (${rc}) warns:\n${warnings}\n")
endif()
# U+2010 and U+2212 are what a hyphen becomes when roff takes it for a
# word's hyphen or a minus sign: an option copied from the page must work.
foreach(wanted
    "\nSYNOPSIS\n +tiber-host run [[]OPTIONS[]] config [[]messages[]]\n +tiber-host mgr "
    "\ntiber-host run\n" "\ntiber-host mgr\n" "\ntiber-host check\n"
    "\n +--wait-ms MS +how long" "\n +--service NAME +the module" "\n +--transforms +print the answer"
    "\n +-q,--quiet +print the summary" "\n +--max-step-bytes BYTES "
    "\n +[{]\"post\": SERVICE, \"from\": SENDER, \"items\": "
    "\n +[{]\"mgr\": SERVICE, \"function\": NUMBER or NAME"
    "\n +tiber-host mgr examples/host.xml 2\n +tiber-host mgr examples/host.xml mf_AddTransformItem ")
  if(NOT page MATCHES "${wanted}")
    string(APPEND problems "the page does not match: ${wanted}\n")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "${problems}--- the page:\n${page}")
endif()
