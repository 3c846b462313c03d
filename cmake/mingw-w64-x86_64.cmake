# Cross-compiling for 64-bit Windows with MinGW-w64 (Debian packages
# g++-mingw-w64-x86-64-posix, gcc-mingw-w64-x86-64-posix,
# binutils-mingw-w64-x86-64).
#
# The -posix compilers are used explicitly: the -win32 thread model has no
# std::thread, std::mutex or std::shared_mutex.
#
#   cmake -S . -B build/win -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TIBER_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TIBER_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TIBER_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TIBER_MINGW_TRIPLET}-windres)
# ar, ranlib, nm, objdump, ld, strip: CMake finds the ones with the
# compiler's prefix.

# Headers, libraries and packages come from the MinGW sysroot only; build
# tools are the machine's own.
set(CMAKE_FIND_ROOT_PATH /usr/${TIBER_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs and DLLs carry their C++ runtime and winpthreads inside, so they
# load without the MinGW DLLs next to them (importing only system DLLs).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
