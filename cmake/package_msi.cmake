# The MSI of the Windows tree: the target `package_msi` (make package-msi) builds
# packages/quenwick-<version>-win64.msi with wixl, signed when the environment names a signing identity
# (cmake/package/sign.cmake).  The modules of the install tree, and so of the ZIP and the MSI, are signed at
# install time in the same way.
include(${CMAKE_CURRENT_LIST_DIR}/package/sign.cmake)

install(CODE "
  include(\"${CMAKE_CURRENT_LIST_DIR}/package/sign.cmake\")
  set(QW_HOMEPAGE \"${QW_HOMEPAGE}\")
  qw_signing_wanted(sign)
  if(sign)
    file(GLOB modules \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/*.exe\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/*.dll\")
    foreach(module IN LISTS modules)
      qw_sign_file(\"\${module}\")
    endforeach()
  endif()
")

set(QW_MSI_FILE ${CMAKE_BINARY_DIR}/packages/quenwick-${PROJECT_VERSION}-win64.msi)
add_custom_target(package_msi
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DOUTPUT=${QW_MSI_FILE}
          -DPROJECT_VERSION=${PROJECT_VERSION} "-DMANUFACTURER=${QW_COMPANY_NAME}" -DHOMEPAGE=${QW_HOMEPAGE}
          -P ${CMAKE_CURRENT_LIST_DIR}/package/msi/build_msi.cmake
  COMMENT "Building ${QW_MSI_FILE}"
  VERBATIM)
