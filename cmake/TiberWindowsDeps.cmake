# The host's and the tests' third-party libraries for the Windows build.
#
# The machine's libgtest and libpugixml are Linux binaries, and the
# header-only packages' CMake files point into /usr/include, which must not
# come before the MinGW headers. So for the cross build find_package() is
# answered from here (CMAKE_FIND_PACKAGE_REDIRECTS_DIR):
#   GTest          GoogleTest built from TIBER_GOOGLETEST_SOURCE_DIR
#                  (Debian package googletest: /usr/src/googletest)
#   pugixml        pugixml.cpp built from TIBER_PUGIXML_SOURCE_DIR
#                  (Debian source package pugixml; scripts/test-windows.sh
#                  unpacks it into build/deps/pugixml)
#   benchmark      Google Benchmark built from TIBER_BENCHMARK_SOURCE_DIR
#                  (Debian source package benchmark; scripts/test-windows.sh
#                  unpacks it into build/deps/benchmark), static, without
#                  its own tests
#   CLI11, nlohmann_json
#                  copies of their headers from TIBER_HEADER_ONLY_ROOT
#                  (/usr/include)
# A library is compiled only when something asks for it, so a build of the
# module alone needs none of them.
#
# Included right after project() through CMAKE_PROJECT_chgerrinfo_INCLUDE
# (the `windows` preset sets it).
include_guard(GLOBAL)

set(TIBER_GOOGLETEST_SOURCE_DIR /usr/src/googletest
  CACHE PATH "GoogleTest sources for the cross build")
set(TIBER_PUGIXML_SOURCE_DIR ${PROJECT_SOURCE_DIR}/build/deps/pugixml
  CACHE PATH "pugixml sources (with src/pugixml.cpp) for the cross build")
set(TIBER_BENCHMARK_SOURCE_DIR ${PROJECT_SOURCE_DIR}/build/deps/benchmark
  CACHE PATH "Google Benchmark sources (with CMakeLists.txt) for the cross build")
set(TIBER_HEADER_ONLY_ROOT /usr/include
  CACHE PATH "Where the CLI11 and nlohmann_json headers are taken from")

set(_tiber_deps_binary_dir ${CMAKE_BINARY_DIR}/_deps)

function(_tiber_provide_gtest)
  if(TARGET GTest::gtest)
    return()
  endif()
  if(NOT EXISTS ${TIBER_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest sources in TIBER_GOOGLETEST_SOURCE_DIR="
      "'${TIBER_GOOGLETEST_SOURCE_DIR}' (Debian package googletest)")
  endif()
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${TIBER_GOOGLETEST_SOURCE_DIR} ${_tiber_deps_binary_dir}/googletest
    EXCLUDE_FROM_ALL)
  foreach(name gtest gtest_main gmock gmock_main)
    # Their headers are system headers to us, as the installed ones are.
    get_target_property(dirs ${name} INTERFACE_INCLUDE_DIRECTORIES)
    set_property(TARGET ${name} APPEND PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${dirs})
    if(NOT TARGET GTest::${name})
      add_library(GTest::${name} ALIAS ${name})
    endif()
  endforeach()
endfunction()

function(_tiber_provide_pugixml)
  if(TARGET pugixml::pugixml)
    return()
  endif()
  set(source ${TIBER_PUGIXML_SOURCE_DIR}/src/pugixml.cpp)
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "No ${source}: unpack Debian's pugixml source package there "
      "(scripts/test-windows.sh does) or set TIBER_PUGIXML_SOURCE_DIR")
  endif()
  add_library(tiber_pugixml STATIC ${source})
  target_include_directories(tiber_pugixml SYSTEM PUBLIC ${TIBER_PUGIXML_SOURCE_DIR}/src)
  add_library(pugixml::pugixml ALIAS tiber_pugixml)
endfunction()

function(_tiber_provide_benchmark)
  if(TARGET benchmark::benchmark)
    return()
  endif()
  if(NOT EXISTS ${TIBER_BENCHMARK_SOURCE_DIR}/include/benchmark/benchmark.h)
    message(FATAL_ERROR "No Google Benchmark sources in TIBER_BENCHMARK_SOURCE_DIR="
      "'${TIBER_BENCHMARK_SOURCE_DIR}': unpack Debian's benchmark source package there "
      "(scripts/test-windows.sh does)")
  endif()
  set(BUILD_SHARED_LIBS OFF)
  foreach(option TESTING GTEST_TESTS WERROR INSTALL DOXYGEN LTO LIBPFM ASSEMBLY_TESTS)
    set(BENCHMARK_ENABLE_${option} OFF CACHE BOOL "" FORCE)
  endforeach()
  set(BENCHMARK_INSTALL_DOCS OFF CACHE BOOL "" FORCE)
  # Its feature checks cannot run a cross-compiled probe, and warn for each
  # probe that compiles. The MinGW-w64 runtime has both of these; its regex
  # is std::regex (there is no <regex.h>, whose probes fail quietly).
  set(HAVE_STD_REGEX 1)
  set(HAVE_STEADY_CLOCK 1)
  add_subdirectory(${TIBER_BENCHMARK_SOURCE_DIR} ${_tiber_deps_binary_dir}/benchmark EXCLUDE_FROM_ALL)
  # Its headers are system headers to us, as the installed ones are.
  get_target_property(dirs benchmark INTERFACE_INCLUDE_DIRECTORIES)
  set_property(TARGET benchmark APPEND PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${dirs})
endfunction()

# An interface target whose include directory holds copies of `subdir`
# from TIBER_HEADER_ONLY_ROOT and nothing else.
function(_tiber_provide_headers target subdir)
  if(TARGET ${target})
    return()
  endif()
  if(NOT IS_DIRECTORY ${TIBER_HEADER_ONLY_ROOT}/${subdir})
    message(FATAL_ERROR "No ${TIBER_HEADER_ONLY_ROOT}/${subdir} for ${target}")
  endif()
  string(MAKE_C_IDENTIFIER ${target} stage)
  set(include_dir ${_tiber_deps_binary_dir}/${stage}/include)
  file(REMOVE_RECURSE ${include_dir})
  file(COPY ${TIBER_HEADER_ONLY_ROOT}/${subdir} DESTINATION ${include_dir})
  add_library(${stage} INTERFACE)
  target_include_directories(${stage} SYSTEM INTERFACE ${include_dir})
  add_library(${target} ALIAS ${stage})
endfunction()

# find_package(<name>) reads <name>Config.cmake from the redirects directory
# before looking anywhere else.
function(_tiber_redirect_package name body)
  file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/${name}Config.cmake "${body}\n")
  file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/${name}ConfigVersion.cmake
    "set(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
endfunction()

_tiber_redirect_package(GTest "_tiber_provide_gtest()")
_tiber_redirect_package(pugixml "_tiber_provide_pugixml()")
_tiber_redirect_package(benchmark "_tiber_provide_benchmark()")
_tiber_redirect_package(CLI11 "_tiber_provide_headers(CLI11::CLI11 CLI)")
_tiber_redirect_package(nlohmann_json "_tiber_provide_headers(nlohmann_json::nlohmann_json nlohmann)")
