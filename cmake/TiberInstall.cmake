# Install layout, in two components (directories from GNUInstallDirs;
# <libdir> is the platform's library directory, lib/x86_64-linux-gnu for a
# Debian build for /usr, lib elsewhere):
#   runtime   what a deployment needs
#     lib/tiber/vqs_chg_errinfo.so (.dll)         the module
#     lib/tiber/vqs_chg_errinfo.so.debug (.dll.debug)  its debug information
#                                                 (the .deb moves it under
#                                                 lib/debug/.build-id, see
#                                                 packaging/deb/prepare.cmake)
#     bin/tiber-host (.exe)                       the reference host
#     share/man/man1/tiber-host.1.gz              its manual page (Linux)
#     <docs>/operators.md, <docs>/integrators.md  the guides
#     <examples>/host.xml, messages.jsonl         the example
#   sdk       what a module author needs besides
#     include/tiber/...                           every header: the host
#                                                 interfaces, rules/, t_os/
#                                                 and Class/
#     <libdir>/libtiber_service.a, libtiber_rules.a, libt_os.a
#                                                 the base, to link into a module
#     <libdir>/cmake/tiber                        find_package(tiber) package
#     <examples>/tiny_module                      a module of one's own, built
#                                                 with the package
# <docs> is share/doc/chgerrinfo-sdk and <examples> <docs>/examples; on
# Windows they are docs/ and examples/ beside bin/, where someone who
# unpacks an archive looks first.
include(CMakePackageConfigHelpers)

if(WIN32)
  set(TIBER_INSTALL_DOCDIR docs)
  set(TIBER_INSTALL_EXAMPLESDIR examples)
else()
  set(TIBER_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
  set(TIBER_INSTALL_EXAMPLESDIR ${CMAKE_INSTALL_DOCDIR}/examples)
endif()
set(TIBER_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/tiber)

# --- runtime -------------------------------------------------------------------
install(TARGETS vqs_chg_errinfo
        LIBRARY DESTINATION ${TIBER_INSTALL_MODULEDIR} COMPONENT runtime
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
if(TIBER_SPLIT_DEBUG_ACTIVE)
  install(FILES $<TARGET_FILE:vqs_chg_errinfo>.debug
          DESTINATION ${TIBER_INSTALL_MODULEDIR} COMPONENT runtime)
endif()
if(TARGET tiber-host)
  install(TARGETS tiber-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  if(TARGET tiber-host-man)
    install(FILES ${TIBER_HOST_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
  endif()
endif()
install(FILES docs/operators.md docs/integrators.md DESTINATION ${TIBER_INSTALL_DOCDIR} COMPONENT runtime)
install(FILES examples/host.xml examples/messages.jsonl
        DESTINATION ${TIBER_INSTALL_EXAMPLESDIR} COMPONENT runtime)

# --- sdk -----------------------------------------------------------------------
# Every header goes under include/tiber, so that nothing of the SDK takes a
# generic name (rules, t_os, Class) in a shared prefix. In the source tree
# rules/, t_os/ and Class/ sit at the top; the installed copies of their
# headers include each other as "tiber/rules/...", "tiber/t_os/..." and
# "tiber/Class/...", rewritten at install time
# (cmake/TiberSdkHeaders.cmake), so that a module needs only include/ on its
# path and writes #include "tiber/...".
file(GLOB _tiber_interface_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/tiber/*.h)
file(GLOB _tiber_rules_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/rules/*.h)
file(GLOB _tiber_os_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/t_os/*.h)
set(_tiber_sdk_headers)
foreach(header IN LISTS _tiber_interface_headers)
  list(APPEND _tiber_sdk_headers "${header}|.")
endforeach()
foreach(header IN LISTS _tiber_rules_headers)
  list(APPEND _tiber_sdk_headers "${header}|rules")
endforeach()
foreach(header IN LISTS _tiber_os_headers)
  list(APPEND _tiber_sdk_headers "${header}|t_os")
endforeach()
foreach(name service_impl diagnostics text_field)
  list(APPEND _tiber_sdk_headers "${PROJECT_SOURCE_DIR}/Class/${name}.h|Class")
endforeach()
install(CODE "set(TIBER_SDK_HEADERS [[${_tiber_sdk_headers}]])
set(TIBER_SDK_INCLUDEDIR [[${CMAKE_INSTALL_INCLUDEDIR}/tiber]])
set(TIBER_SDK_STAGING [[${PROJECT_BINARY_DIR}/sdk-headers]])
include([[${PROJECT_SOURCE_DIR}/cmake/TiberSdkHeaders.cmake]])" COMPONENT sdk)

set_target_properties(tiber_headers PROPERTIES EXPORT_NAME headers)
set_target_properties(tiber_service PROPERTIES EXPORT_NAME service)
set_target_properties(tiber_rules PROPERTIES EXPORT_NAME rules)
install(TARGETS tiber_headers tiber_rules t_os tiber_service EXPORT tiberTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sdk
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT tiberTargets NAMESPACE tiber:: DESTINATION ${TIBER_INSTALL_CMAKEDIR} COMPONENT sdk)

configure_package_config_file(cmake/tiberConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/tiberConfig.cmake
  INSTALL_DESTINATION ${TIBER_INSTALL_CMAKEDIR})
# find_package(tiber 1.0) takes any 1.x at or above 1.0.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tiberConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tiberConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/tiberConfigVersion.cmake
              cmake/TiberModule.cmake
        DESTINATION ${TIBER_INSTALL_CMAKEDIR} COMPONENT sdk)
# The sample of docs/integrators.md, as the package tests build it.
install(DIRECTORY tests/package/tiny_module DESTINATION ${TIBER_INSTALL_EXAMPLESDIR} COMPONENT sdk)
