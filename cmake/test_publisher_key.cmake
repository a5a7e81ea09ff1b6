# The test build's publisher certificate: its key signs the fixtures, so its digest is what the
# build pins. Made at configure time (the pin goes into build_settings.h); the build tree keeps
# it, and a new one is made only when it is missing or the publisher's name changed.
set(VELA_CERTS ${CMAKE_BINARY_DIR}/certs)
file(MAKE_DIRECTORY ${VELA_CERTS})
set(_key ${VELA_CERTS}/publisher.key)
set(_pem ${VELA_CERTS}/publisher.pem)
set(_name_file ${VELA_CERTS}/publisher.name)
set(_made_for "")
if(EXISTS ${_name_file})
  file(READ ${_name_file} _made_for)
endif()
if(NOT EXISTS ${_key} OR NOT EXISTS ${_pem} OR NOT _made_for STREQUAL VELA_PUBLISHER_NAME)
  execute_process(
    COMMAND openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -sha256 -keyout ${_key} -out ${_pem}
            -subj "/CN=${VELA_PUBLISHER_NAME}" -addext extendedKeyUsage=codeSigning
    RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "cannot make the test publisher certificate: ${_err}")
  endif()
  file(WRITE ${_name_file} "${VELA_PUBLISHER_NAME}")
endif()
execute_process(
  COMMAND openssl pkey -in ${_key} -pubout -outform DER -out ${VELA_CERTS}/publisher.spki.der
  RESULT_VARIABLE _rc ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "cannot read the test publisher key: ${_err}")
endif()
file(SHA256 ${VELA_CERTS}/publisher.spki.der VELA_TEST_PUBLISHER_KEY_PIN)
