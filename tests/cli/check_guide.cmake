# Runs every example of a guide and compares it with what the tool prints:
#   cmake -DBINDIR=<directory of tiber-host> -DGUIDE=<file.md> -DWORKDIR=<dir> -DSCRATCH=<dir>
#         [-DEMULATOR=<command, '|'-separated>] [-DDIAGNOSTICS=<headers, '|'-separated>]
#         [-DPROJECT=<name> -DPROJECT_DIR=<dir>]
#         -P check_guide.cmake
# The program is run as the guide says to type it: by its bare name, found
# through PATH (with an EMULATOR, Wine, through WINEPATH), BINDIR first.
# An example is a ```console block, a shell session run in WORKDIR:
#   $ tiber-host ARGUMENTS          arguments split as a POSIX shell does
#   $ tiber-host ARGUMENTS <<'EOF'  standard input from the "> " lines up to "> EOF"
#   $ echo $?                       the exit status of the command before
# each followed by its output: what the command writes to standard error,
# then what it writes to standard output (the port that the system gives
# `serve --admin ADDRESS:0` is compared as the one the guide shows). Any
# other command fails the check, so that nothing in a console block goes
# unchecked.
# A block opened with "```console NAME" belongs to the project NAME that the
# guide builds: it runs only when PROJECT=NAME is given, in PROJECT_DIR
# instead of WORKDIR, and then it is the only kind that runs.
# With DIAGNOSTICS (the headers that declare the diagnostic sites: the base's
# Class/diagnostics.h, the module's chg_errinfo/diag_sites.h), every site
# declared there must appear in the guide as the line it prints, and the
# guide may show no other such line.
cmake_minimum_required(VERSION 3.20)
foreach(var BINDIR GUIDE WORKDIR SCRATCH)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_guide: ${var} is not set")
  endif()
endforeach()
string(REPLACE "|" ";" emulator "${EMULATOR}")
unset(ENV{TIBER_MODULE_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/on_path.cmake)
tiber_put_on_path(${BINDIR} "${EMULATOR}")
# The exit status is checked here: under Wine, scripts/wine-run.sh need not
# report it on the standard error that is compared.
set(ENV{TIBER_WINE_QUIET_EXIT} 1)

file(READ ${GUIDE} guide)
get_filename_component(guide_name ${GUIDE} NAME)

# Lines as a list: the characters that CMake lists treat specially are
# swapped for control characters first and put back line by line.
string(ASCII 1 semicolon)
string(ASCII 2 open)
string(ASCII 3 close)
string(REPLACE ";" "${semicolon}" text "${guide}")
string(REPLACE "[" "${open}" text "${text}")
string(REPLACE "]" "${close}" text "${text}")
string(REPLACE "\n" ";" lines "${text}")

set(problems "")
set(examples 0)
set(last_rc "")
# Standard input of the examples goes through a file here.
set(work ${SCRATCH}/guide-${guide_name})
file(MAKE_DIRECTORY ${work})

# Runs the pending command and compares its output with the lines after it.
macro(finish_command)
  if(NOT command STREQUAL "")
    math(EXPR examples "${examples} + 1")
    set(actual "")
    if(command STREQUAL "echo $?")
      set(actual "${last_rc}\n")
    elseif(command MATCHES "^tiber-host( (.*))?$")
      set(arguments "${CMAKE_MATCH_2}")
      set(input)
      if(arguments MATCHES "^(.*) <<'EOF'$")
        set(arguments "${CMAKE_MATCH_1}")
        file(WRITE ${work}/stdin "${stdin}")
        set(input INPUT_FILE ${work}/stdin)
      endif()
      separate_arguments(arguments UNIX_COMMAND "${arguments}")
      execute_process(COMMAND ${emulator} tiber-host ${arguments} ${input}
        WORKING_DIRECTORY ${run_in}
        RESULT_VARIABLE last_rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
      # Under Wine, scripts/wine-run.sh tells on standard error of a start that
      # Wine lost and that it made again; the program's own output follows.
      string(REGEX REPLACE "wine-run: [^\n]*; starting it again \\(start [0-9]+ of [0-9]+\\)\n" "" err "${err}")
      set(actual "${err}${out}")
      string(REPLACE "\r\n" "\n" actual "${actual}")
      # A port the system picks (serve --admin ADDRESS:0) differs from run to
      # run: the one the guide shows stands for any.
      if(command MATCHES " --admin [^ ]+:0 " AND expected MATCHES "admin endpoint on ([^\n]+):([0-9]+)\n")
        string(REGEX REPLACE "admin endpoint on ([^\n]+):[0-9]+\n" "admin endpoint on \\1:${CMAKE_MATCH_2}\n"
          actual "${actual}")
      endif()
    else()
      string(APPEND problems "${guide_name}:${command_line}: not a command the check can run: $ ${command}\n")
      set(actual "${expected}")
    endif()
    if(NOT actual STREQUAL expected)
      string(APPEND problems "${guide_name}:${command_line}: $ ${command}\n"
        "--- the guide shows:\n${expected}--- the tool prints:\n${actual}")
    endif()
  endif()
  set(command "")
  set(expected "")
endmacro()

set(console_open "```console")
set(run_in ${WORKDIR})
if(PROJECT)
  set(console_open "```console ${PROJECT}")
  set(run_in ${PROJECT_DIR})
endif()
set(in_block FALSE)
set(in_input FALSE)
set(command "")
set(expected "")
set(number 0)
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  string(REPLACE "${semicolon}" ";" line "${line}")
  string(REPLACE "${open}" "[" line "${line}")
  string(REPLACE "${close}" "]" line "${line}")
  if(NOT in_block)
    if(line STREQUAL console_open)
      set(in_block TRUE)
      set(last_rc "")
    endif()
  elseif(in_input)
    if(line STREQUAL "> EOF")
      set(in_input FALSE)
    elseif(line MATCHES "^> (.*)$")
      string(APPEND stdin "${CMAKE_MATCH_1}\n")
    else()
      string(APPEND problems "${guide_name}:${number}: standard input ends without '> EOF'\n")
      set(in_input FALSE)
    endif()
  elseif(line STREQUAL "```")
    finish_command()
    set(in_block FALSE)
  elseif(line MATCHES "^\\$ (.*)$")
    set(next "${CMAKE_MATCH_1}")
    finish_command()
    set(command "${next}")
    set(command_line ${number})
    if(command MATCHES " <<'EOF'$")
      set(in_input TRUE)
      set(stdin "")
    endif()
  elseif(command STREQUAL "")
    string(APPEND problems "${guide_name}:${number}: output before any command: ${line}\n")
  else()
    string(APPEND expected "${line}\n")
  endif()
endforeach()
if(in_block)
  string(APPEND problems "${guide_name}: a console block is not closed\n")
endif()
if(examples EQUAL 0)
  string(APPEND problems "${guide_name}: no console examples found\n")
endif()

if(DIAGNOSTICS)
  string(REPLACE "|" ";" diagnostics_files "${DIAGNOSTICS}")
  set(header "")
  foreach(file IN LISTS diagnostics_files)
    file(READ ${file} text)
    string(APPEND header "${text}")
  endforeach()
  string(REGEX MATCHALL "DiagSite k[A-Za-z]+{\"[^\"]+\", \"[^\"]+\", [0-9]+}" sites "${header}")
  set(declared)
  foreach(site IN LISTS sites)
    string(REGEX REPLACE ".*{\"([^\"]+)\", \"([^\"]+)\", ([0-9]+)}" "Assertion failed: \\1, file \\2, line \\3"
      shown "${site}")
    list(APPEND declared "${shown}")
    string(FIND "${guide}" "${shown}" at)
    if(at EQUAL -1)
      string(APPEND problems "${guide_name} does not show the diagnostic '${shown}'\n")
    endif()
  endforeach()
  if(NOT declared)
    string(APPEND problems "no diagnostic sites found in ${DIAGNOSTICS}\n")
  endif()
  string(REGEX MATCHALL "Assertion failed: [^,`\n]+, file [^,`\n]+, line [0-9]+" documented "${guide}")
  foreach(shown IN LISTS documented)
    if(NOT shown IN_LIST declared)
      string(APPEND problems "${guide_name} shows '${shown}', which no site in ${DIAGNOSTICS} prints\n")
    endif()
  endforeach()
endif()

if(NOT problems STREQUAL "")
  message(FATAL_ERROR "${problems}")
endif()
message(STATUS "${guide_name}: ${examples} commands, each printing what the guide shows")
