# tiber_warnings(target): strict warnings for the project's own code.
function(tiber_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
  if(TIBER_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Clang's thread-safety analysis over the annotated locks and members
# (t_os/thread_annotations.h), lock order included, as errors: for the platform layer, the base
# and the module. Other compilers have no such analysis.
function(tiber_thread_safety target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # The beta checks hold the lock order that TIBER_ACQUIRED_BEFORE declares.
    target_compile_options(${target} PRIVATE -Wthread-safety -Wthread-safety-beta -Werror=thread-safety)
  endif()
endfunction()
