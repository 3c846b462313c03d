# Install layout, in two components:
#   runtime   what a deployment needs
#     lib/tiber/vqs_chg_errinfo.so (.dll)         the module
#     lib/tiber/vqs_chg_errinfo.so.debug (.dll.debug)  its debug information
#     bin/tiber-host (.exe)                       the reference host
#     <docs>/operators.md, <docs>/integrators.md  the guides
#     <examples>/host.xml, messages.jsonl         the example
#   sdk       what a module author needs besides
#     include/tiber, include/t_os, include/Class  headers
#     lib/libtiber_service.a, lib/libt_os.a       the base, to link into a module
#     lib/cmake/tiber                             find_package(tiber) package
# <docs> is share/doc/chgerrinfo and <examples> share/doc/chgerrinfo/examples;
# on Windows they are docs/ and examples/ beside bin/, where someone who
# unpacks an archive looks first.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(WIN32)
  set(TIBER_INSTALL_DOCDIR docs)
  set(TIBER_INSTALL_EXAMPLESDIR examples)
else()
  set(TIBER_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
  set(TIBER_INSTALL_EXAMPLESDIR ${CMAKE_INSTALL_DOCDIR}/examples)
endif()

# --- runtime -------------------------------------------------------------------
install(TARGETS vqs_chg_errinfo
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/tiber COMPONENT runtime
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
if(TIBER_SPLIT_DEBUG_ACTIVE)
  install(FILES $<TARGET_FILE:vqs_chg_errinfo>.debug
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/tiber COMPONENT runtime)
endif()
if(TARGET tiber-host)
  install(TARGETS tiber-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()
install(FILES docs/operators.md docs/integrators.md DESTINATION ${TIBER_INSTALL_DOCDIR} COMPONENT runtime)
install(FILES examples/host.xml examples/messages.jsonl
        DESTINATION ${TIBER_INSTALL_EXAMPLESDIR} COMPONENT runtime)

# --- sdk -----------------------------------------------------------------------
install(DIRECTORY include/tiber DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT sdk
        FILES_MATCHING PATTERN "*.h")
install(DIRECTORY t_os DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT sdk
        FILES_MATCHING PATTERN "*.h")
install(FILES Class/service_impl.h Class/field_sizes.h Class/diagnostics.h Class/number.h Class/text_field.h
              Class/worker_count.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/Class COMPONENT sdk)

set_target_properties(tiber_headers PROPERTIES EXPORT_NAME headers)
set_target_properties(tiber_service PROPERTIES EXPORT_NAME service)
install(TARGETS tiber_headers t_os tiber_service EXPORT tiberTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sdk
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT tiberTargets NAMESPACE tiber:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tiber COMPONENT sdk)

configure_package_config_file(cmake/tiberConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/tiberConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tiber)
# find_package(tiber 1.0) takes any 1.x at or above 1.0.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tiberConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tiberConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/tiberConfigVersion.cmake
              cmake/TiberModule.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tiber COMPONENT sdk)
