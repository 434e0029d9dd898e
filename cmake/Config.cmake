# Compiled-in settings: reads config/${VELLUMCORD_FLAVOR}.json at configure time and writes
# <build>/generated/vellumcord/build_config.hpp. Nothing is read at run time.

set(VELLUMCORD_CONFIG_FILE "${PROJECT_SOURCE_DIR}/config/${VELLUMCORD_FLAVOR}.json")
if(NOT EXISTS "${VELLUMCORD_CONFIG_FILE}")
  message(FATAL_ERROR "No settings for flavor '${VELLUMCORD_FLAVOR}': ${VELLUMCORD_CONFIG_FILE} is missing")
endif()
# Editing the settings re-runs the configure step.
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VELLUMCORD_CONFIG_FILE}")
file(READ "${VELLUMCORD_CONFIG_FILE}" _vc_json)

set(_vc_keys productName version packageName description applicationIdentifier updateManifestUrl
    updatePublicKey authApiBase accountApiBase authorizeUrl clientId relayUrl)
foreach(_key IN LISTS _vc_keys)
  string(JSON _value ERROR_VARIABLE _err GET "${_vc_json}" "${_key}")
  if(_err)
    message(FATAL_ERROR "${VELLUMCORD_CONFIG_FILE}: ${_err}")
  endif()
  set(VC_${_key} "${_value}")
endforeach()

if(NOT VC_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "config version ${VC_version} differs from the project version ${PROJECT_VERSION}")
endif()
string(LENGTH "${VC_updatePublicKey}" _keylen)
if(NOT _keylen EQUAL 152)
  message(FATAL_ERROR "updatePublicKey must be 152 base64 characters (it has ${_keylen})")
endif()

# The host (with its port, when one is given) of an https:// base address.
function(vellumcord_https_authority base out)
  if(NOT base MATCHES "^https://([a-z0-9.-]+(:[0-9]+)?)(/.*)?$")
    message(FATAL_ERROR "'${base}' is not an https:// address with a plain lower-case host")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
vellumcord_https_authority("${VC_authApiBase}" VC_authApiHost)
vellumcord_https_authority("${VC_accountApiBase}" VC_accountApiHost)

# C++ string literal of a value: backslashes and quotes escaped.
function(vellumcord_cxx_literal value out)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

set(_vc_header "// Generated from config/${VELLUMCORD_FLAVOR}.json at configure time. Do not edit.\n#pragma once\n\n#include <string_view>\n\nnamespace vellumcord::config {\n\n")
vellumcord_cxx_literal("${VELLUMCORD_FLAVOR}" _lit)
string(APPEND _vc_header "inline constexpr std::string_view flavor = ${_lit};\n")
foreach(_key IN LISTS _vc_keys ITEMS authApiHost accountApiHost)
  vellumcord_cxx_literal("${VC_${_key}}" _lit)
  string(APPEND _vc_header "inline constexpr std::string_view ${_key} = ${_lit};\n")
endforeach()
vellumcord_cxx_literal("https://${VC_authApiHost}/*" _p1)
vellumcord_cxx_literal("https://${VC_accountApiHost}/*" _p2)
string(APPEND _vc_header "\n// The page may send HTTP requests only to these two patterns: the API hosts of the sign-in and\n// account services.\ninline constexpr std::string_view httpAllowedPatterns[] = { ${_p1}, ${_p2} };\n\n}\n")

set(VELLUMCORD_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
# file(CONFIGURE) keeps the header's time stamp when nothing changed, so a re-configure rebuilds nothing.
file(CONFIGURE OUTPUT "${VELLUMCORD_GENERATED_DIR}/vellumcord/build_config.hpp" CONTENT "${_vc_header}" @ONLY)
