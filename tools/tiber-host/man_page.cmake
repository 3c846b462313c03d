# Writes the manual page of tiber-host from the program's own help texts,
# so that the page never says other than the program:
#   cmake -DHOST=<tiber-host> -DOUTPUT=<file.1> -DVERSION=<version> -P man_page.cmake
# The program's --help gives the description, the options, the examples and
# the exit status; each subcommand named under "Subcommands:" gets a section
# of its own from its --help: its description, usage, arguments, options,
# and the examples and formats of its footer. Everything after a
# description is kept as the program prints it, line for line, so that
# examples and formats stay one to a line.
cmake_minimum_required(VERSION 3.20)
foreach(var HOST OUTPUT VERSION)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "man_page: ${var} is not set")
  endif()
endforeach()

function(help_of out)
  execute_process(COMMAND ${HOST} ${ARGN} --help RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "man_page: ${HOST} ${ARGN} --help failed (${rc}): ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Text as roff reads it literally: backslashes and hyphens escaped, a line
# that starts with a control character guarded.
function(roff out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A help text split at its "Usage:" line: the description before it, and
# the rest.
function(split_help text description rest)
  string(FIND "${text}" "\nUsage: " at)
  if(at EQUAL -1)
    message(FATAL_ERROR "man_page: a help text without a Usage line:\n${text}")
  endif()
  string(SUBSTRING "${text}" 0 ${at} head)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${text}" ${at} -1 tail)
  set(${description} "${head}" PARENT_SCOPE)
  set(${rest} "${tail}" PARENT_SCOPE)
endfunction()

help_of(top)
split_help("${top}" description rest)
# The subcommands, as the program lists them.
string(FIND "${rest}" "\nSubcommands:\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "man_page: ${HOST} --help lists no subcommands")
endif()
string(SUBSTRING "${rest}" ${at} -1 listing)
string(FIND "${listing}" "\n\n" end)
string(SUBSTRING "${listing}" 0 ${end} listing)
string(REGEX MATCHALL "\n  [a-z][a-z-]*  " names "${listing}")
set(subcommands)
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  list(APPEND subcommands ${name})
endforeach()

roff(description "${description}")
roff(rest "${rest}")
set(page ".TH TIBER\\-HOST 1 \"\" \"chgerrinfo ${VERSION}\" \"User Commands\"
.SH NAME
tiber\\-host \\- reference host for tiber modules
.SH SYNOPSIS
.nf
")
set(sections "")
foreach(subcommand IN LISTS subcommands)
  help_of(text ${subcommand})
  split_help("${text}" sub_description sub_rest)
  string(REGEX MATCH "^Usage: [^\n]*" usage "${sub_rest}")
  string(REPLACE "Usage: " "" usage "${usage}")
  roff(usage "${usage}")
  string(APPEND page "${usage}\n")
  roff(sub_description "${sub_description}")
  roff(sub_rest "${sub_rest}")
  string(APPEND sections ".SH \"tiber\\-host ${subcommand}\"\n${sub_description}\n.PP\n.nf\n${sub_rest}.fi\n")
endforeach()
string(APPEND page "tiber\\-host \\-\\-version [\\fICONFIG\\fR]
tiber\\-host \\-\\-help
.fi
.SH DESCRIPTION
${description}
.PP
Each subcommand below has a section of its own, with its options and examples.
.PP
.nf
${rest}.fi
${sections}")
file(WRITE ${OUTPUT} "${page}")
