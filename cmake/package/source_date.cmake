# The time every file of a package carries, so that the same build makes the same package byte for byte.
include_guard(GLOBAL)

# qw_source_date_epoch(<source dir> <release epoch> <out var>)
#
# Sets <out var> to SOURCE_DATE_EPOCH when the caller set it, else to the time of the source tree's last
# commit, else, in a tree that is no git checkout, to <release epoch> (the date of the release's changelog
# entry).  A checkout whose last commit cannot be read stops the build with a message: its packages would
# carry another time on every build.
function(qw_source_date_epoch source_dir release_epoch out_var)
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(epoch STREQUAL "")
    if(NOT EXISTS "${source_dir}/.git")
      set(epoch ${release_epoch})
    else()
      find_program(QW_GIT git)
      if(NOT QW_GIT)
        message(FATAL_ERROR "git is needed to date the packages by the last commit of ${source_dir}; "
                            "or set SOURCE_DATE_EPOCH")
      endif()
      execute_process(COMMAND ${QW_GIT} -C "${source_dir}" log -1 --format=%ct
                      RESULT_VARIABLE status OUTPUT_VARIABLE epoch ERROR_VARIABLE error
                      OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "git cannot read the last commit of ${source_dir}: ${error}")
      endif()
    endif()
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is '${epoch}', not a number of seconds")
  endif()
  set(${out_var} ${epoch} PARENT_SCOPE)
endfunction()
