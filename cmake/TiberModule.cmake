# tiber_add_module(<target> <sources>...)
# A loadable module (no "lib" prefix) with the base linked in statically and
# only symbols marked for export visible.
function(tiber_add_module target)
  add_library(${target} MODULE ${ARGN})
  target_link_libraries(${target} PRIVATE tiber::service)
  set_target_properties(${target} PROPERTIES PREFIX ""
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()
