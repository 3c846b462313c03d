# tiber_warnings(target): strict warnings for the project's own code.
function(tiber_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
  if(TIBER_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
