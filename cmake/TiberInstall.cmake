# Install layout for module authors:
#   include/tiber, include/t_os, include/Class   headers
#   lib/libtiber_service.a, lib/libt_os.a        the base, to link into a module
#   lib/tiber/vqs_chg_errinfo.so                 the module
#   bin/tiber-host                               the reference host
#   lib/cmake/tiber                              find_package(tiber) package
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(DIRECTORY include/tiber DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(DIRECTORY t_os DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(FILES Class/service_impl.h Class/field_sizes.h Class/diagnostics.h Class/number.h Class/text_field.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/Class)

set_target_properties(tiber_headers PROPERTIES EXPORT_NAME headers)
set_target_properties(tiber_service PROPERTIES EXPORT_NAME service)
install(TARGETS tiber_headers t_os tiber_service EXPORT tiberTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT tiberTargets NAMESPACE tiber:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tiber)

install(TARGETS vqs_chg_errinfo LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/tiber
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET tiber-host)
  install(TARGETS tiber-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

configure_package_config_file(cmake/tiberConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/tiberConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tiber)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tiberConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tiberConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/tiberConfigVersion.cmake
              cmake/TiberModule.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tiber)
