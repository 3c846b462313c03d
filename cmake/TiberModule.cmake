# tiber_add_module(<target> NAME <name> [ALLOW_UNDEFINED] <sources>...)
#
# A loadable module (no "lib" prefix) with the base (tiber::service) linked
# in statically, whose library exports exactly the four entry points of the
# module <name> (tiber/module.h): Get<name>Info, Get<name>Init,
# Get<name>Instance and Get<name>DependSvr. <name> is the entry name a host
# configuration gives (entry="<name>"). The sources mark the four with
# TIBER_MODULE_API (tiber/export.h); the target defines TIBER_BUILDING_MODULE
# for them, so no source defines anything by hand.
#
# What the library is made with:
# - everywhere: hidden visibility for the target's own code, inline
#   functions included;
# - ELF: a version script, written into the build tree from <name>, that
#   keeps the four and makes every other symbol local, also the ones that
#   headers outside the module mark visible (the standard library's
#   templates); and -Wl,--no-undefined: a symbol the module uses but does
#   not link fails the link instead of the host's load;
# - MinGW: -static (the compiler's runtime and the thread library linked in:
#   the module needs no DLL beside it), -Wl,--exclude-all-symbols (only what
#   is marked is exported, also when nothing is: ld otherwise exports every
#   global symbol of a DLL that marks none) and -Wl,--no-undefined;
# - MSVC: nothing more; its linker exports only what is marked and refuses
#   undefined symbols.
# - with NAME, each of the four must be defined: the link fails otherwise,
#   and the linker names each one that is missing ("required symbol
#   `GetCounterInit' not defined"; MSVC: an unresolved external), so that
#   functions named for another entry name never make a library without
#   its entry points.
# ALLOW_UNDEFINED leaves -Wl,--no-undefined off, for builds whose runtime
# provides symbols at load time (sanitizers: their runtime is in the host's
# executable, not in the module).
#
# The shorter call without NAME, tiber_add_module(<target> <sources>...),
# still builds, as it did before NAME existed; but on ELF no version script
# then keeps the exports to four (the standard library's templates that the
# module uses are exported beside them), and the configure step warns.
function(tiber_add_module target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "ALLOW_UNDEFINED" "NAME" "")
  add_library(${target} MODULE ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE tiber::service)
  target_compile_definitions(${target} PRIVATE TIBER_BUILDING_MODULE)
  set_target_properties(${target} PROPERTIES PREFIX ""
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(ARG_NAME)
    if(NOT ARG_NAME MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      message(FATAL_ERROR "tiber_add_module(${target}): NAME '${ARG_NAME}' is not a C identifier")
    endif()
    # A source whose functions are named for another entry name fails the
    # link, naming each entry point that is missing, instead of making a
    # library that exports none of them.
    foreach(entry Info Init Instance DependSvr)
      if(MSVC)
        target_link_options(${target} PRIVATE /INCLUDE:Get${ARG_NAME}${entry})
      else()
        target_link_options(${target} PRIVATE -Wl,--require-defined=Get${ARG_NAME}${entry})
      endif()
    endforeach()
  endif()
  if(MSVC)
    return()
  endif()
  if(NOT ARG_ALLOW_UNDEFINED)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  if(WIN32)
    target_link_options(${target} PRIVATE -static -Wl,--exclude-all-symbols)
  elseif(ARG_NAME)
    set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
    file(CONFIGURE OUTPUT ${map} CONTENT "{
  global:
    Get${ARG_NAME}Info;
    Get${ARG_NAME}Init;
    Get${ARG_NAME}Instance;
    Get${ARG_NAME}DependSvr;
  local:
    *;
};
")
    target_link_options(${target} PRIVATE -Wl,--version-script=${map})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  else()
    message(AUTHOR_WARNING "tiber_add_module(${target}) without NAME: the library exports more than the "
      "module's four entry points; give NAME <entry name>, as in tiber_add_module(${target} NAME My ...)")
  endif()
endfunction()
