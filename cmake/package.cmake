# The install tree's headers, CMake package configuration, pkg-config files, and the CPack packages:
# a ZIP of the Windows tree and a .deb of the Linux tree (installed under /opt/quenwick).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(FILES contracts/quenwick.h contracts/krbcc64.h contracts/secmech.h contracts/error_table.h
              contracts/faultlog.h
        DESTINATION include/quenwick/contracts)
install(FILES platform/linkage.h DESTINATION include/quenwick/platform)

install(EXPORT QuenwickTargets NAMESPACE Quenwick:: DESTINATION lib/cmake/Quenwick)
set(QW_INSTALL_INCLUDE_DIR include/quenwick)
configure_package_config_file(cmake/package/QuenwickConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/QuenwickConfig.cmake INSTALL_DESTINATION lib/cmake/Quenwick
  PATH_VARS QW_INSTALL_INCLUDE_DIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/QuenwickConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/QuenwickConfig.cmake
              ${CMAKE_BINARY_DIR}/package/QuenwickConfigVersion.cmake
        DESTINATION lib/cmake/Quenwick)

if(NOT WIN32)
  foreach(pc IN ITEMS
      "quenwick|Quenwick core Kerberos library"
      "krbcc64|Quenwick credentials-cache service store"
      "secmech|Quenwick GSS-API library"
      "faultlog|Quenwick error tables and error reporting"
      "ticketdesk|Quenwick ticket-manager API compatibility library"
      "mechfront|Quenwick GSS-API compatibility library"
      "msgfront|Quenwick error-message API compatibility library")
    string(REPLACE "|" ";" parts "${pc}")
    list(GET parts 0 PC_NAME)
    list(GET parts 1 PC_DESCRIPTION)
    configure_file(cmake/package/quenwick-lib.pc.in ${CMAKE_BINARY_DIR}/package/${PC_NAME}.pc @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/package/${PC_NAME}.pc DESTINATION lib/pkgconfig)
  endforeach()
endif()

set(CPACK_PACKAGE_NAME quenwick-client)
set(CPACK_PACKAGE_VENDOR "Quenwick")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quenwick Kerberos 5 client side: credsweep, vaultlink, faultlog and the compatibility libraries")
set(CPACK_PACKAGE_CONTACT "Quenwick maintainers <bugs@quenwick.example>")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
# The packages carry the programs and libraries without their debug information; the build tree keeps it.
set(CPACK_STRIP_FILES TRUE)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /opt/quenwick)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
endif()
include(CPack)
