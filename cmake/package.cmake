# The install tree's headers, documents, CMake package configuration and pkg-config files, and the packages
# made from it: on Windows a ZIP and an MSI (cmake/package_msi.cmake), on Linux a .deb that installs into /usr
# the Debian way.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
include(${CMAKE_CURRENT_LIST_DIR}/product.cmake)

install(FILES contracts/quenwick.h contracts/krbcc64.h contracts/secmech.h contracts/error_table.h
              contracts/faultlog.h
        DESTINATION include/quenwick/contracts)
install(FILES platform/linkage.h DESTINATION include/quenwick/platform)

set(QW_CMAKE_DIR ${QW_INSTALL_LIBDIR}/cmake/Quenwick)
install(EXPORT QuenwickTargets NAMESPACE Quenwick:: DESTINATION ${QW_CMAKE_DIR})
set(QW_INSTALL_INCLUDE_DIR include/quenwick)
configure_package_config_file(cmake/package/QuenwickConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/QuenwickConfig.cmake INSTALL_DESTINATION ${QW_CMAKE_DIR}
  PATH_VARS QW_INSTALL_INCLUDE_DIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/QuenwickConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/QuenwickConfig.cmake
              ${CMAKE_BINARY_DIR}/package/QuenwickConfigVersion.cmake
        DESTINATION ${QW_CMAKE_DIR})

set(CPACK_PACKAGE_NAME quenwick-client)
set(CPACK_PACKAGE_VENDOR "${QW_COMPANY_NAME}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quenwick Kerberos 5 client side: credential-cache tools and libraries")
set(CPACK_PACKAGE_CONTACT "Quenwick maintainers <${QW_BUG_ADDRESS}>")
set(CPACK_PACKAGE_HOMEPAGE_URL "${QW_HOMEPAGE}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
# The packages carry the programs and libraries without their debug information; the build tree keeps it.
set(CPACK_STRIP_FILES TRUE)

# Documents, made in the build tree: texts for Windows with CR LF line ends, compressed ones for Debian.
set(docs ${CMAKE_BINARY_DIR}/package/docs)
set(QW_VERSION ${PROJECT_VERSION})
if(WIN32)
  configure_file(resources/README.txt.in ${docs}/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE ${docs}/LICENSE.txt NEWLINE_STYLE CRLF)
  configure_file(resources/krb5.conf.sample ${docs}/krb5.conf NEWLINE_STYLE CRLF)
  install(FILES ${docs}/README.txt ${docs}/LICENSE.txt DESTINATION .)
  install(FILES ${docs}/krb5.conf DESTINATION share/quenwick)
  install(FILES man/credsweep.1 man/cctool.1 DESTINATION share/man/man1)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  include(${CMAKE_CURRENT_LIST_DIR}/package_msi.cmake)
  include(CPack)
  return()
endif()

# pkg-config files: the prefix is found from the file's own place, so the tree may be unpacked anywhere.
file(RELATIVE_PATH pc_to_prefix /root/${QW_INSTALL_LIBDIR}/pkgconfig /root)
set(PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
set(PC_LIBDIR "\${prefix}/${QW_INSTALL_LIBDIR}")
foreach(PC_NAME IN ITEMS quenwick krbcc64 secmech faultlog ticketdesk mechfront msgfront)
  set(PC_DESCRIPTION "${QW_DESCRIPTION_${PC_NAME}}")
  configure_file(cmake/package/quenwick-lib.pc.in ${CMAKE_BINARY_DIR}/package/${PC_NAME}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/${PC_NAME}.pc DESTINATION ${QW_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# Debian's documents: the manual page and the changelog compressed reproducibly, the copyright file in the
# machine-readable format with the licence's text, the sample configuration among the examples.
set(doc_dir share/doc/${CPACK_PACKAGE_NAME})
set(QW_DEB_VERSION ${PROJECT_VERSION})
set(QW_DEB_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(QW_DEB_DATE "Fri, 18 Dec 2026 12:00:00 +0000")
file(STRINGS LICENSE license_lines)
list(REMOVE_AT license_lines 0)  # The title; the notice follows in the Copyright field.
set(QW_LICENSE_PARAGRAPHS "")
set(started FALSE)
foreach(line IN LISTS license_lines)
  if(line MATCHES "^Copyright")
    continue()
  endif()
  if(line STREQUAL "")
    if(started)
      string(APPEND QW_LICENSE_PARAGRAPHS " .\n")
    endif()
  else()
    set(started TRUE)
    string(APPEND QW_LICENSE_PARAGRAPHS " ${line}\n")
  endif()
endforeach()
string(REGEX REPLACE " \\.\n$" "" QW_LICENSE_PARAGRAPHS "${QW_LICENSE_PARAGRAPHS}")
string(REGEX REPLACE "\n$" "" QW_LICENSE_PARAGRAPHS "${QW_LICENSE_PARAGRAPHS}")
configure_file(cmake/package/debian/copyright.in ${docs}/copyright @ONLY)
configure_file(cmake/package/debian/changelog.in ${docs}/changelog @ONLY)
add_custom_command(OUTPUT ${docs}/changelog.gz ${docs}/credsweep.1.gz ${docs}/cctool.1.gz
  COMMAND gzip -9n -c ${docs}/changelog > ${docs}/changelog.gz
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/man/credsweep.1 > ${docs}/credsweep.1.gz
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/man/cctool.1 > ${docs}/cctool.1.gz
  DEPENDS ${docs}/changelog ${PROJECT_SOURCE_DIR}/man/credsweep.1 ${PROJECT_SOURCE_DIR}/man/cctool.1
  COMMENT "Compressing the manual pages and the changelog")
add_custom_target(package_documents ALL DEPENDS ${docs}/changelog.gz ${docs}/credsweep.1.gz ${docs}/cctool.1.gz)
install(FILES ${docs}/credsweep.1.gz ${docs}/cctool.1.gz DESTINATION share/man/man1)
install(FILES ${docs}/copyright ${docs}/changelog.gz DESTINATION ${doc_dir})
install(FILES resources/krb5.conf.sample DESTINATION ${doc_dir}/examples RENAME krb5.conf)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QW_HOMEPAGE}")
# The package's dependencies are computed from its binaries (dpkg-shlibdeps), and it declares the sonames of
# its own libraries (shlibs) for the packages built against it; installing or removing it activates libc's
# ldconfig trigger (no maintainer scripts).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(shlibs "")
foreach(library IN ITEMS faultlog krbcc64 mechfront msgfront quenwick secmech ticketdesk)
  string(APPEND shlibs "lib${library} ${PROJECT_VERSION_MAJOR} ${CPACK_PACKAGE_NAME} (>= ${PROJECT_VERSION})\n")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/package/debian/shlibs "${shlibs}")
file(WRITE ${CMAKE_BINARY_DIR}/package/debian/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/package/debian/shlibs
                                       ${CMAKE_BINARY_DIR}/package/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package/debian/trigger_only.cmake)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The Quenwick Kerberos 5 distribution's client side for managing credential
caches.  credsweep removes a user's credentials: the default cache, a named
cache, every cache, or one principal's credentials.  cctool fills and lists
caches.
.
The package also holds the core Kerberos library with its API cache type,
whose caches live in a per-user credentials store shared by all of the
user's processes; the error-table library faultlog; the GSS-API library; and
compatibility libraries for programs written against the ticket-manager,
GSS-API and error-message interfaces, with headers, CMake package files and
pkg-config files for building against them.")
include(CPack)
