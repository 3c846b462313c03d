# Installs the SDK's headers under include/tiber (run by `cmake --install`
# and cpack; see cmake/TiberInstall.cmake). Set by the caller:
#   TIBER_SDK_HEADERS     entries "<source header>|<subdirectory>", the
#                         subdirectory "." for include/tiber itself
#   TIBER_SDK_INCLUDEDIR  the destination, relative to the prefix
#   TIBER_SDK_STAGING     a directory of the build tree for the copies
# Includes of the SDK's own headers ("rules/...", "t_os/...", "Class/...")
# become "tiber/rules/...", "tiber/t_os/...", "tiber/Class/..."; "tiber/..."
# ones stay as they are.
# The copies are made per destination: cpack and `cmake --install` of one
# build tree may run at the same time, and neither may read a copy the other
# is writing.
string(SHA1 destination_key "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
string(SUBSTRING ${destination_key} 0 16 destination_key)
set(staging ${TIBER_SDK_STAGING}/${destination_key})
foreach(entry IN LISTS TIBER_SDK_HEADERS)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 source)
  list(GET parts 1 subdirectory)
  get_filename_component(name ${source} NAME)
  file(READ ${source} text)
  string(REGEX REPLACE "#include \"(rules|t_os|Class)/" "#include \"tiber/\\1/" text "${text}")
  set(destination ${TIBER_SDK_INCLUDEDIR})
  if(NOT subdirectory STREQUAL ".")
    string(APPEND destination /${subdirectory})
  endif()
  set(copy ${staging}/${destination}/${name})
  file(WRITE ${copy} "${text}")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${destination}" TYPE FILE FILES ${copy})
endforeach()
