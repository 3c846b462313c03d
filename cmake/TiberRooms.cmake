# The rooms of the tree (docs/architecture.md) are held by the include path.
#
# Every include is written from the repository root ("rules/number.h",
# "Class/service_impl.h"), but the repository root is on no product target's
# path. Instead each room has an include root of its own in the build tree,
# <build>/rooms/<room>, which holds one symbolic link, <room>, to the room's
# folder; a target gets the roots of exactly the rooms it may include (PUBLIC
# where its own headers include them), so an include of any other room finds
# no file and does not compile. The host contract's root is include/ itself,
# which holds nothing but tiber/.
#
# tiber_room_root(<room> <variable>) sets <variable> to the include root of
# the top-level folder <room>, making it at configure time.
# tiber_room_file_root(<name> <file> <variable>) does the same for one file
# of a room (<file> relative to the repository root): a root through which
# that file, and nothing else of its room, is reached.
#
# The links are made again when they point elsewhere (a moved source tree).
# Symbolic links need the build tree on a file system that has them; every
# supported build (Linux, and Windows cross-built on Linux) has.
set(TIBER_ROOMS_DIR ${PROJECT_BINARY_DIR}/rooms)

function(_tiber_link target link)
  if(IS_SYMLINK ${link})
    file(READ_SYMLINK ${link} current)
    if(current STREQUAL target)
      return()
    endif()
    file(REMOVE ${link})
  endif()
  get_filename_component(directory ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${directory})
  file(CREATE_LINK ${target} ${link} RESULT failed SYMBOLIC)
  if(failed)
    message(FATAL_ERROR "cannot make the include root ${link} -> ${target}: ${failed}")
  endif()
endfunction()

function(tiber_room_root room variable)
  set(root ${TIBER_ROOMS_DIR}/${room})
  _tiber_link(${PROJECT_SOURCE_DIR}/${room} ${root}/${room})
  set(${variable} ${root} PARENT_SCOPE)
endfunction()

function(tiber_room_file_root name file variable)
  set(root ${TIBER_ROOMS_DIR}/${name})
  _tiber_link(${PROJECT_SOURCE_DIR}/${file} ${root}/${file})
  set(${variable} ${root} PARENT_SCOPE)
endfunction()
