# tiber_put_on_path(<directory> <emulator>)
# Puts <directory> first on the search path of the programs the calling
# script starts, so that they find tiber-host by its bare name, as the guides
# type it. With an emulator (Wine) the Windows search path is the one that
# counts: WINEPATH, with the directory as Wine names it (drive Z: is the
# root of the Unix file system).
function(tiber_put_on_path directory emulator)
  if(emulator STREQUAL "")
    set(ENV{PATH} "${directory}:$ENV{PATH}")
  else()
    file(REAL_PATH "${directory}" absolute)
    string(REPLACE "/" "\\" windows "Z:${absolute}")
    if(DEFINED ENV{WINEPATH} AND NOT "$ENV{WINEPATH}" STREQUAL "")
      set(ENV{WINEPATH} "${windows};$ENV{WINEPATH}")
    else()
      set(ENV{WINEPATH} "${windows}")
    endif()
  endif()
endfunction()
