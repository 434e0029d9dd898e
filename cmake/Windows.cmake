# The Windows build (the windows-cross preset): the shell's core, its platform layer's Windows
# backend and the daemon supervisor, with their tests, run under Wine. Debian packages no MinGW
# builds of libsodium, libcurl, Brotli, OpenSSL or Boost, so what needs them (the window host,
# the updater's signatures and transfers, HTTP, the page table, the daemon) is built for Linux only;
# shell/platform/windows/README.md lists what stays on paper. The page bridge's pure rules (the
# service contract, the dispatcher, the grants) and the update manifest with its version order
# need only nlohmann/json's headers, and are built here too.

# One self-contained .exe per program: no MinGW runtime DLL has to lie beside it under Wine.
add_link_options(-static)
# Windows 10 and later: the calls used here all exist there.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

# GoogleTest from Debian's own sources (the googletest package), built with the cross compiler.
set(VELLUMCORD_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian's googletest package)")
if(NOT EXISTS ${VELLUMCORD_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${VELLUMCORD_GOOGLETEST_SOURCE}: run make bootstrap-windows")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${VELLUMCORD_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# (It defines GTest::gtest and GTest::gtest_main itself.)

# Compiled-in settings (the grants' address patterns are read from them).
include("${PROJECT_SOURCE_DIR}/cmake/Config.cmake")

# nlohmann/json is header-only: Debian's headers serve the cross build too. Only their own folder is
# put on the include path (all of /usr/include would put glibc's headers before MinGW's).
set(VELLUMCORD_JSON_HEADERS /usr/include/nlohmann CACHE PATH "nlohmann/json's headers (Debian's nlohmann-json3-dev)")
if(NOT EXISTS ${VELLUMCORD_JSON_HEADERS}/json.hpp)
  message(FATAL_ERROR "No nlohmann/json headers in ${VELLUMCORD_JSON_HEADERS}: install nlohmann-json3-dev")
endif()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/json-headers)
file(CREATE_LINK ${VELLUMCORD_JSON_HEADERS} ${CMAKE_BINARY_DIR}/json-headers/nlohmann SYMBOLIC)
add_library(vellumcord_json INTERFACE)
target_include_directories(vellumcord_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/json-headers)

add_subdirectory(shell/core)

# The page bridge: grants, the service contract and the dispatcher (as in shell/CMakeLists.txt).
add_library(vellumcord_ipc STATIC shell/ipc/grants.cpp shell/ipc/contract.cpp shell/ipc/dispatcher.cpp)
target_include_directories(vellumcord_ipc PUBLIC ${PROJECT_SOURCE_DIR}/shell ${VELLUMCORD_GENERATED_DIR})
target_link_libraries(vellumcord_ipc PUBLIC vellumcord_core vellumcord_json Threads::Threads)

# The update manifest and the version order; signatures, transfers and unpacking stay Linux-only.
add_library(vellumcord_manifest STATIC shell/updater/manifest.cpp)
target_include_directories(vellumcord_manifest PUBLIC ${PROJECT_SOURCE_DIR}/shell)
target_link_libraries(vellumcord_manifest PUBLIC vellumcord_core vellumcord_json)

add_subdirectory(shell/platform)
add_subdirectory(shell/daemon)
add_subdirectory(shell/tests/windows)
