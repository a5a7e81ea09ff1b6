# The test build's signing certificates whose keys the test flavour pins: the publisher's, which
# signs the fixtures, and the other signer's, which a setup project may name. Made at configure
# time (the pins go into the test flavour's resources); the build tree keeps them, and a new one
# is made only when it is missing or its name changed. Their private halves are not protected:
# no program but the test flavour may ever trust them.
set(VELA_CERTS ${CMAKE_BINARY_DIR}/certs)
file(MAKE_DIRECTORY ${VELA_CERTS})

# vela_test_key(<who> <common name> <pin variable>)
function(vela_test_key who cn pin_var)
  set(key ${VELA_CERTS}/${who}.key)
  set(pem ${VELA_CERTS}/${who}.pem)
  set(name_file ${VELA_CERTS}/${who}.name)
  set(made_for "")
  if(EXISTS ${name_file})
    file(READ ${name_file} made_for)
  endif()
  if(NOT EXISTS ${key} OR NOT EXISTS ${pem} OR NOT made_for STREQUAL cn)
    execute_process(
      COMMAND openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -sha256 -keyout ${key} -out ${pem}
              -subj "/CN=${cn}" -addext extendedKeyUsage=codeSigning
      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "cannot make the test certificate ${who}: ${err}")
    endif()
    file(WRITE ${name_file} "${cn}")
  endif()
  execute_process(
    COMMAND openssl pkey -in ${key} -pubout -outform DER -out ${VELA_CERTS}/${who}.spki.der
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot read the test key ${who}: ${err}")
  endif()
  file(SHA256 ${VELA_CERTS}/${who}.spki.der pin)
  set(${pin_var} ${pin} PARENT_SCOPE)
endfunction()

vela_test_key(publisher "${VELA_PUBLISHER_NAME}" VELA_TEST_PUBLISHER_KEY_PIN)
vela_test_key(other "${VELA_OTHER_SIGNER}" VELA_TEST_OTHER_KEY_PIN)
set(VELA_TEST_KEY_PINS ${VELA_TEST_PUBLISHER_KEY_PIN} ${VELA_TEST_OTHER_KEY_PIN})
