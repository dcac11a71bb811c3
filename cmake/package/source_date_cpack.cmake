# Read by CPack before it makes a package (CPACK_PROJECT_CONFIG_FILE): the archive's entries carry
# SOURCE_DATE_EPOCH, which is set here from the last commit when the caller did not set it.
include(${CMAKE_CURRENT_LIST_DIR}/source_date.cmake)
qw_source_date_epoch("${CPACK_QW_SOURCE_DIR}" "${CPACK_QW_RELEASE_EPOCH}" epoch)
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
