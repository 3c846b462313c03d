# Installs the SDK's headers under include/tiber (run by `cmake --install`
# and cpack; see cmake/TiberInstall.cmake). Set by the caller:
#   TIBER_SDK_HEADERS     entries "<source header>|<subdirectory>", the
#                         subdirectory "." for include/tiber itself
#   TIBER_SDK_INCLUDEDIR  the destination, relative to the prefix
#   TIBER_SDK_STAGING     a directory of the build tree for the copies
# Includes of the SDK's own headers ("t_os/...", "Class/...") become
# "tiber/t_os/...", "tiber/Class/..."; "tiber/..." ones stay as they are.
foreach(entry IN LISTS TIBER_SDK_HEADERS)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 source)
  list(GET parts 1 subdirectory)
  get_filename_component(name ${source} NAME)
  file(READ ${source} text)
  string(REGEX REPLACE "#include \"(t_os|Class)/" "#include \"tiber/\\1/" text "${text}")
  set(destination ${TIBER_SDK_INCLUDEDIR})
  if(NOT subdirectory STREQUAL ".")
    string(APPEND destination /${subdirectory})
  endif()
  set(copy ${TIBER_SDK_STAGING}/${destination}/${name})
  file(WRITE ${copy} "${text}")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${destination}" TYPE FILE FILES ${copy})
endforeach()
