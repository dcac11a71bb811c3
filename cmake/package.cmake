# The install tree's headers, documents, CMake package configuration and pkg-config files, and the packages
# made from it: on Windows a ZIP and an MSI (cmake/package_msi.cmake), on Linux the Debian packages that
# install into /usr (cmake/package/debian/build_debs.cmake).  COMPONENT names the Debian package of a file
# (cmake/qw.cmake).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
include(${CMAKE_CURRENT_LIST_DIR}/product.cmake)

# The date of the release's changelog entry; the packages' files carry it when the tree is no git checkout
# and the caller sets no SOURCE_DATE_EPOCH (cmake/package/source_date.cmake).
set(QW_RELEASE_EPOCH 1797595200)

install(FILES contracts/quenwick.h contracts/krbcc64.h contracts/secmech.h contracts/error_table.h
              contracts/faultlog.h
        DESTINATION include/quenwick/contracts COMPONENT ${QW_PACKAGE_DEV})
install(FILES platform/linkage.h DESTINATION include/quenwick/platform COMPONENT ${QW_PACKAGE_DEV})

set(QW_CMAKE_DIR ${QW_INSTALL_LIBDIR}/cmake/Quenwick)
install(EXPORT QuenwickTargets NAMESPACE Quenwick:: DESTINATION ${QW_CMAKE_DIR} COMPONENT ${QW_PACKAGE_DEV})
install(EXPORT QuenwickProgramTargets NAMESPACE Quenwick:: DESTINATION ${QW_CMAKE_DIR}
        COMPONENT ${QW_PACKAGE_TOOLS})
set(QW_INSTALL_INCLUDE_DIR include/quenwick)
configure_package_config_file(cmake/package/QuenwickConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/QuenwickConfig.cmake INSTALL_DESTINATION ${QW_CMAKE_DIR}
  PATH_VARS QW_INSTALL_INCLUDE_DIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/QuenwickConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/QuenwickConfig.cmake
              ${CMAKE_BINARY_DIR}/package/QuenwickConfigVersion.cmake
        DESTINATION ${QW_CMAKE_DIR} COMPONENT ${QW_PACKAGE_DEV})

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
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package/source_date_cpack.cmake)
  set(CPACK_QW_SOURCE_DIR ${PROJECT_SOURCE_DIR})
  set(CPACK_QW_RELEASE_EPOCH ${QW_RELEASE_EPOCH})
  include(${CMAKE_CURRENT_LIST_DIR}/package_msi.cmake)
  include(CPack)
  return()
endif()

# pkg-config files.  Installed into /usr (the Debian packages) they name the prefix as it is, so that pkg-config
# leaves the system's own folders out of the flags it gives (-I/usr/include/quenwick -lquenwick); anywhere
# else the prefix is found from the file's own place, so the tree may be unpacked anywhere.  Which of the two
# is installed is decided when installing, since the prefix is known only then.
file(RELATIVE_PATH pc_to_prefix /root/${QW_INSTALL_LIBDIR}/pkgconfig /root)
set(PC_LIBDIR "\${prefix}/${QW_INSTALL_LIBDIR}")
set(pc_files)
foreach(PC_NAME IN ITEMS quenwick krbcc64 secmech faultlog ticketdesk mechfront msgfront)
  set(PC_DESCRIPTION "${QW_DESCRIPTION_${PC_NAME}}")
  set(PC_PREFIX /usr)
  configure_file(cmake/package/quenwick-lib.pc.in ${CMAKE_BINARY_DIR}/package/pkgconfig-system/${PC_NAME}.pc @ONLY)
  set(PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
  configure_file(cmake/package/quenwick-lib.pc.in ${CMAKE_BINARY_DIR}/package/pkgconfig-relocatable/${PC_NAME}.pc
                 @ONLY)
  list(APPEND pc_files "\"${CMAKE_BINARY_DIR}/package/pkgconfig-\${pc_form}/${PC_NAME}.pc\"")
endforeach()
list(JOIN pc_files " " pc_files)
install(CODE "
  set(pc_form relocatable)
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(pc_form system)
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${QW_INSTALL_LIBDIR}/pkgconfig\" TYPE FILE FILES ${pc_files})
" COMPONENT ${QW_PACKAGE_DEV})

# Debian's documents: the manual pages and the changelog compressed reproducibly, the copyright file in the
# machine-readable format with the licence's text, the sample configuration among the tools' examples.  Every
# package has its copyright file and changelog; those of the library and development packages are installed
# only into the packages, not into a plain install tree.
set(QW_DEB_VERSION ${PROJECT_VERSION})
set(QW_DEB_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(previous_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${QW_RELEASE_EPOCH})
string(TIMESTAMP QW_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${previous_epoch}")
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
install(FILES ${docs}/credsweep.1.gz ${docs}/cctool.1.gz DESTINATION share/man/man1 COMPONENT ${QW_PACKAGE_TOOLS})
install(FILES ${docs}/copyright ${docs}/changelog.gz DESTINATION share/doc/${QW_PACKAGE_TOOLS}
        COMPONENT ${QW_PACKAGE_TOOLS})
install(FILES resources/krb5.conf.sample DESTINATION share/doc/${QW_PACKAGE_TOOLS}/examples RENAME krb5.conf
        COMPONENT ${QW_PACKAGE_TOOLS})
get_property(library_packages GLOBAL PROPERTY QW_LIBRARY_PACKAGES)
foreach(package IN LISTS library_packages QW_PACKAGE_DEV)
  install(FILES ${docs}/copyright ${docs}/changelog.gz DESTINATION share/doc/${package} COMPONENT ${package}
          EXCLUDE_FROM_ALL)
endforeach()

# The Debian packages (make package-deb): the target package_deb builds them into packages/ from the
# control file and changelog configured here.
configure_file(cmake/package/debian/control.in ${CMAKE_BINARY_DIR}/package/debian/control @ONLY)
configure_file(${docs}/changelog ${CMAKE_BINARY_DIR}/package/debian/changelog COPYONLY)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/package/debian/packages.cmake CONTENT "\
set(QW_DEB_PACKAGES ${QW_PACKAGE_TOOLS} ${library_packages} ${QW_PACKAGE_DEV})
set(QW_DEB_LIBRARY_PACKAGES ${library_packages})
set(QW_DEB_DEV_PACKAGE ${QW_PACKAGE_DEV})
set(QW_DEB_STRIP \"${CMAKE_STRIP}\")
set(QW_DEB_VERSION ${QW_DEB_VERSION})
set(QW_DEB_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
set(QW_DEB_RELEASE_EPOCH ${QW_RELEASE_EPOCH})
")
add_custom_target(package_deb
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
          -P ${CMAKE_CURRENT_LIST_DIR}/package/debian/build_debs.cmake
  COMMENT "Building the Debian packages in ${CMAKE_BINARY_DIR}/packages"
  VERBATIM)
