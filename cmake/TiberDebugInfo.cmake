# Debug information for what ships, kept in a file of its own.
#
# tiber_debug_info(<target>...)
#   Compiles the targets with -g in every build type, so that a release
#   build's module carries line tables and a crash address from a customer's
#   host can be read against the exact build. -g does not change the code
#   the compiler generates.
#
# tiber_split_debug_info(<target>)
#   After every link of <target>, its debug information is copied to
#   <file>.debug beside it (objcopy --only-keep-debug), and the file itself
#   is stripped of debug sections and of the symbols no relocation needs and
#   gets a .gnu_debuglink section naming <file>.debug with the debug file's
#   CRC. gdb and addr2line look for that name beside the file (and gdb under
#   its debug directory) and take it only when the CRC matches, so a debug
#   file from another build is never used by mistake. The build tree holds
#   the stripped file: the tests load exactly what is installed.
#   Does nothing when TIBER_SPLIT_DEBUG is OFF; see TIBER_SPLIT_DEBUG_ACTIVE.
include_guard(GLOBAL)

# Sanitizer builds keep their debug information in place: their reports are
# symbolised from the library itself.
if(TIBER_SANITIZE OR NOT CMAKE_OBJCOPY)
  set(_tiber_split_default OFF)
else()
  set(_tiber_split_default ON)
endif()
option(TIBER_SPLIT_DEBUG "Strip the module and keep its debug information in <module>.debug"
  ${_tiber_split_default})
if(TIBER_SPLIT_DEBUG AND NOT CMAKE_OBJCOPY)
  message(FATAL_ERROR "TIBER_SPLIT_DEBUG needs objcopy (CMAKE_OBJCOPY is not set)")
endif()
set(TIBER_SPLIT_DEBUG_ACTIVE ${TIBER_SPLIT_DEBUG})

function(tiber_debug_info)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE -g)
  endforeach()
endfunction()

function(tiber_split_debug_info target)
  if(NOT TIBER_SPLIT_DEBUG)
    return()
  endif()
  set(file $<TARGET_FILE:${target}>)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${file} ${file}.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --strip-unneeded --add-gnu-debuglink=${file}.debug ${file}
    COMMENT "Debug information of ${target} into its .debug file"
    VERBATIM)
  set_property(TARGET ${target} APPEND PROPERTY ADDITIONAL_CLEAN_FILES ${file}.debug)
endfunction()
