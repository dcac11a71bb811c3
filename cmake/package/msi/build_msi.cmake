# Builds the MSI from the Windows build tree: cmake -DBUILD_DIR=... -DOUTPUT=... [-DVERSION=...] -P build_msi.cmake
#   1. installs the build into a staging folder (the modules signed when signing is asked for, see sign.cmake);
#   2. lists the staged files as components with wixl-heat;
#   3. builds the installer with wixl, adds the tables wixl cannot write with msibuild (permissions.idt: the
#      access lists of the folders it makes), and signs it too.
# VERSION defaults to the project's; the package test makes an installer of a later version from the same files
# to show the upgrade.
include(${CMAKE_CURRENT_LIST_DIR}/../sign.cmake)
foreach(var BUILD_DIR OUTPUT PROJECT_VERSION MANUFACTURER HOMEPAGE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_msi.cmake needs -D${var}=...")
  endif()
endforeach()
if(NOT DEFINED VERSION)
  set(VERSION ${PROJECT_VERSION})
endif()
set(QW_HOMEPAGE "${HOMEPAGE}")
find_program(wixl wixl)
find_program(wixl_heat wixl-heat)
find_program(msibuild msibuild)
if(NOT wixl OR NOT wixl_heat OR NOT msibuild)
  message(FATAL_ERROR "wixl, wixl-heat and msibuild (msitools) are needed to build the MSI (tools/bootstrap)")
endif()

# The staging folder and the generated file list stay in the build tree, beside the packages.
set(output_dir ${BUILD_DIR}/msi)
get_filename_component(package_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY ${package_dir})
set(stage ${output_dir}/msi-stage)
file(REMOVE_RECURSE ${stage})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${stage} --strip
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "installing ${BUILD_DIR} into ${stage} failed")
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${stage} ${stage}/*)
list(SORT files)
list(TRANSFORM files PREPEND "msi-stage/")
list(JOIN files "\n" file_list)
file(WRITE ${output_dir}/files.txt "${file_list}\n")
# wixl takes the files' paths relative to its working folder.
execute_process(COMMAND ${wixl_heat} --prefix msi-stage/ --directory-ref INSTALLDIR --component-group InstallTree
                        --var var.SourceDir --win64
                INPUT_FILE ${output_dir}/files.txt OUTPUT_FILE ${output_dir}/files.wxs RESULT_VARIABLE status
                WORKING_DIRECTORY ${output_dir})
if(NOT status EQUAL 0)
  message(FATAL_ERROR "wixl-heat could not list the staged files")
endif()

file(REMOVE ${OUTPUT})
execute_process(COMMAND ${wixl} -a x64 -D Version=${VERSION} -D SourceDir=msi-stage -D Win64=yes
                        "-D" "Manufacturer=${MANUFACTURER}" "-D" "Homepage=${HOMEPAGE}"
                        -o ${OUTPUT} ${CMAKE_CURRENT_LIST_DIR}/quenwick.wxs ${output_dir}/files.wxs
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output WORKING_DIRECTORY ${output_dir})
if(NOT status EQUAL 0 OR NOT EXISTS ${OUTPUT})
  message(FATAL_ERROR "wixl could not build ${OUTPUT}:\n${output}")
endif()
# The access lists, as SDDL texts of MsiLockPermissionsEx (Windows Installer 5.0): wixl writes no permission
# table at all.  The names in SDDL (SY, BA, BU) are the same in every language of Windows, which the user names
# of the older LockPermissions table are not.
execute_process(COMMAND ${msibuild} ${OUTPUT} -i ${CMAKE_CURRENT_LIST_DIR}/permissions.idt
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "msibuild could not add the access lists to ${OUTPUT}:\n${output}")
endif()
qw_signing_wanted(sign)
if(sign)
  qw_sign_file(${OUTPUT})
endif()
message(STATUS "Built ${OUTPUT}")
