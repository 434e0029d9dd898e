# The dev stack's CA (tools/devstack/): made once per build tree at configure time under
# <build>/devstack/ca/ with the openssl tool: ca.crt / ca.key, and a leaf server.crt / server.key for
# 127.0.0.1 and localhost that the dev stack serves. The dev flavor compiles ca.crt in
# (<build>/generated/vellumcord/dev_ca.hpp); release compiles an empty text and trusts only the
# system's store.

set(VELLUMCORD_DEVSTACK_CA_DIR "${CMAKE_BINARY_DIR}/devstack/ca")

function(_vellumcord_openssl)
  execute_process(COMMAND "${OPENSSL_TOOL}" ${ARGN} WORKING_DIRECTORY "${VELLUMCORD_DEVSTACK_CA_DIR}"
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "openssl ${ARGN} failed: ${_err}")
  endif()
endfunction()

set(_vc_dev_ca_pem "")
if(VELLUMCORD_FLAVOR STREQUAL "dev")
  find_program(OPENSSL_TOOL openssl REQUIRED)
  set(_ca "${VELLUMCORD_DEVSTACK_CA_DIR}")
  file(MAKE_DIRECTORY "${_ca}")
  if(NOT EXISTS "${_ca}/ca.crt" OR NOT EXISTS "${_ca}/ca.key")
    file(REMOVE "${_ca}/server.crt" "${_ca}/server.key")
    file(WRITE "${_ca}/ca.cnf" "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = Vellumcord dev stack CA\n"
      "[ext]\nbasicConstraints = critical, CA:TRUE, pathlen:0\nkeyUsage = critical, keyCertSign, cRLSign\n"
      "subjectKeyIdentifier = hash\n")
    _vellumcord_openssl(req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650
      -config ca.cnf -extensions ext -keyout ca.key -out ca.crt)
  endif()
  if(NOT EXISTS "${_ca}/server.crt" OR NOT EXISTS "${_ca}/server.key")
    file(WRITE "${_ca}/server.cnf" "basicConstraints = critical, CA:FALSE\nkeyUsage = critical, digitalSignature\n"
      "extendedKeyUsage = serverAuth\nsubjectAltName = IP:127.0.0.1, DNS:localhost\n"
      "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n")
    _vellumcord_openssl(req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=localhost"
      -keyout server.key -out server.csr)
    _vellumcord_openssl(x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 825
      -extfile server.cnf -out server.crt)
    file(REMOVE "${_ca}/server.csr")
  endif()
  file(CHMOD "${_ca}/ca.key" "${_ca}/server.key" PERMISSIONS OWNER_READ OWNER_WRITE)
  file(READ "${_ca}/ca.crt" _vc_dev_ca_pem)
endif()

file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/vellumcord/dev_ca.hpp" CONTENT
  "// Generated at configure time from the dev stack's CA (dev flavor only). Do not edit.\n#pragma once\n\n#include <string_view>\n\nnamespace vellumcord::config {\n\n// PEM of the dev stack's CA, trusted beside the system's store; empty in release builds.\ninline constexpr std::string_view devStackCaPem = R\"pem(${_vc_dev_ca_pem})pem\";\n\n}\n"
  @ONLY)
