# Authenticode signing with osslsigncode, for the Windows modules and the MSI.  Nothing is signed unless the
# environment names a signing identity:
#   QW_SIGN_CERT and QW_SIGN_KEY   a certificate (chain) and its private key, in PEM or DER files, or
#   QW_SIGN_PKCS12                 a PKCS#12 file holding both;
#   QW_SIGN_PASSWORD_FILE          optional: a file whose first line is the key's password (a password is
#                                  never passed on a command line, where other users could read it);
#   QW_SIGN_TIMESTAMP_URL          optional: a time-stamping service.
#
# qw_sign_file(<file>): signs <file> in place; a failure stops the packaging with an error.
# qw_signing_wanted(<var>): sets <var> to whether an identity is named; half a pair is an error.
function(qw_signing_wanted out)
  set(cert "$ENV{QW_SIGN_CERT}")
  set(key "$ENV{QW_SIGN_KEY}")
  set(pkcs12 "$ENV{QW_SIGN_PKCS12}")
  if(pkcs12 STREQUAL "" AND cert STREQUAL "" AND key STREQUAL "")
    set(${out} FALSE PARENT_SCOPE)
    return()
  endif()
  if(pkcs12 STREQUAL "" AND (cert STREQUAL "" OR key STREQUAL ""))
    message(FATAL_ERROR "signing needs both QW_SIGN_CERT and QW_SIGN_KEY (or QW_SIGN_PKCS12)")
  endif()
  set(${out} TRUE PARENT_SCOPE)
endfunction()

function(qw_sign_file file)
  find_program(osslsigncode osslsigncode)
  if(NOT osslsigncode)
    message(FATAL_ERROR "signing is asked for, but osslsigncode is not installed (tools/bootstrap)")
  endif()
  if(NOT "$ENV{QW_SIGN_PKCS12}" STREQUAL "")
    set(identity -pkcs12 "$ENV{QW_SIGN_PKCS12}")
  else()
    set(identity -certs "$ENV{QW_SIGN_CERT}" -key "$ENV{QW_SIGN_KEY}")
  endif()
  if(NOT "$ENV{QW_SIGN_PASSWORD_FILE}" STREQUAL "")
    list(APPEND identity -readpass "$ENV{QW_SIGN_PASSWORD_FILE}")
  endif()
  if(NOT "$ENV{QW_SIGN_TIMESTAMP_URL}" STREQUAL "")
    list(APPEND identity -ts "$ENV{QW_SIGN_TIMESTAMP_URL}")
  endif()
  get_filename_component(name "${file}" NAME)
  execute_process(COMMAND ${osslsigncode} sign ${identity} -h sha256 -n "Quenwick ${name}" -i "${QW_HOMEPAGE}"
                          -in "${file}" -out "${file}.signed"
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    file(REMOVE "${file}.signed")
    message(FATAL_ERROR "osslsigncode could not sign ${file}:\n${output}")
  endif()
  file(RENAME "${file}.signed" "${file}")
  message(STATUS "Signed ${file}")
endfunction()
