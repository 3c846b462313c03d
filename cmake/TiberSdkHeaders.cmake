# Installs the SDK's headers under include/tiber (run by `cmake --install`
# and cpack; see cmake/TiberInstall.cmake). Set by the caller:
#   TIBER_SDK_HEADERS     entries "<source header>|<subdirectory>", the
#                         subdirectory empty for include/tiber itself
#   TIBER_SDK_INCLUDEDIR  the destination, relative to the prefix
#   TIBER_SDK_STAGING     a directory of the build tree for the copies
# Includes of the SDK's own headers ("t_os/...", "Class/...") become
# "tiber/t_os/...", "tiber/Class/..."; "tiber/..." ones stay as they are.
foreach(entry IN LISTS TIBER_SDK_HEADERS)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 source)
  list(LENGTH parts count)
  set(subdirectory "")
  if(count GREATER 1)
    list(GET parts 1 subdirectory)
  endif()
  get_filename_component(name ${source} NAME)
  file(READ ${source} text)
  string(REGEX REPLACE "#include \"(t_os|Class)/" "#include \"tiber/\\1/" text "${text}")
  set(copy ${TIBER_SDK_STAGING}/${subdirectory}/${name})
  file(WRITE ${copy} "${text}")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${TIBER_SDK_INCLUDEDIR}/${subdirectory}" TYPE FILE
       FILES ${copy})
endforeach()
