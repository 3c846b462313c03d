# tiber_add_module(<target> NAME <name> [NAME <name>...] [ALLOW_UNDEFINED] <sources>...)
#
# A loadable module (no "lib" prefix) with the base (tiber::service) linked
# in statically, whose library exports exactly the four entry points of the
# module <name> (tiber/module.h): Get<name>Info, Get<name>Init,
# Get<name>Instance and Get<name>DependSvr. <name> is the entry name a host
# configuration gives (entry="<name>"). A library may hold several modules:
# NAME once for each, and it exports the four of each and nothing else. The
# sources mark the entry points with TIBER_MODULE_API (tiber/export.h); the
# target defines TIBER_BUILDING_MODULE for them, so no source defines
# anything by hand.
#
# What the library is made with:
# - everywhere: hidden visibility for the target's own code, inline
#   functions included;
# - ELF: a version script, written into the build tree from the names, that
#   keeps the entry points and makes every other symbol local, also the ones
#   that headers outside the module mark visible (the standard library's
#   templates); and -Wl,--no-undefined: a symbol the module uses but does
#   not link fails the link instead of the host's load;
# - MinGW: -static (the compiler's runtime and the thread library linked in:
#   the module needs no DLL beside it), -Wl,--exclude-all-symbols (only what
#   is marked is exported, also when nothing is: ld otherwise exports every
#   global symbol of a DLL that marks none) and -Wl,--no-undefined;
# - MSVC: nothing more; its linker exports only what is marked and refuses
#   undefined symbols.
# - with NAME, each entry point of each name must be defined: the link fails
#   otherwise, and the linker names each one that is missing ("required
#   symbol `GetCounterInit' not defined"; MSVC: an unresolved external), so
#   that functions named for another entry name never make a library without
#   its entry points.
# ALLOW_UNDEFINED leaves -Wl,--no-undefined off, for builds whose runtime
# provides symbols at load time (sanitizers: their runtime is in the host's
# executable, not in the module).
#
# The shorter call without NAME, tiber_add_module(<target> <sources>...),
# still builds, as it did before NAME existed; but on ELF no version script
# then keeps the exports to the entry points (the standard library's
# templates that the module uses are exported beside them), and the
# configure step warns.
function(tiber_add_module target)
  # NAME may be given more than once, so the arguments are read by hand.
  set(names)
  set(sources)
  set(allow_undefined OFF)
  set(expect_name OFF)
  foreach(argument IN LISTS ARGN)
    if(expect_name)
      if(NOT argument MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
        message(FATAL_ERROR "tiber_add_module(${target}): NAME '${argument}' is not a C identifier")
      endif()
      if(argument IN_LIST names)
        message(FATAL_ERROR "tiber_add_module(${target}): NAME '${argument}' is given twice")
      endif()
      list(APPEND names ${argument})
      set(expect_name OFF)
    elseif(argument STREQUAL "NAME")
      set(expect_name ON)
    elseif(argument STREQUAL "ALLOW_UNDEFINED")
      set(allow_undefined ON)
    else()
      list(APPEND sources ${argument})
    endif()
  endforeach()
  if(expect_name)
    message(FATAL_ERROR "tiber_add_module(${target}): NAME without a name")
  endif()
  add_library(${target} MODULE ${sources})
  target_link_libraries(${target} PRIVATE tiber::service)
  target_compile_definitions(${target} PRIVATE TIBER_BUILDING_MODULE)
  set_target_properties(${target} PROPERTIES PREFIX ""
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # A source whose functions are named for another entry name fails the
  # link, naming each entry point that is missing, instead of making a
  # library that exports none of them.
  set(entry_points)
  foreach(name IN LISTS names)
    foreach(entry Info Init Instance DependSvr)
      list(APPEND entry_points Get${name}${entry})
    endforeach()
  endforeach()
  foreach(entry_point IN LISTS entry_points)
    if(MSVC)
      target_link_options(${target} PRIVATE /INCLUDE:${entry_point})
    else()
      target_link_options(${target} PRIVATE -Wl,--require-defined=${entry_point})
    endif()
  endforeach()
  if(MSVC)
    return()
  endif()
  if(NOT allow_undefined)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  if(WIN32)
    target_link_options(${target} PRIVATE -static -Wl,--exclude-all-symbols)
  elseif(names)
    set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
    list(JOIN entry_points ";\n    " global)
    file(CONFIGURE OUTPUT ${map} CONTENT "{
  global:
    ${global};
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
