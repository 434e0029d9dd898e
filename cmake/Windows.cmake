# The Windows build (the windows-cross preset): the shell's core, its platform layer's Windows
# backend and the daemon supervisor, with their tests, run under Wine. Debian packages no MinGW
# builds of libsodium, libcurl, Brotli, OpenSSL or Boost, so what needs them (the window host,
# the updater's signatures and transfers, HTTP, the page table, the daemon) is built for Linux only;
# shell/platform/windows/README.md lists what stays on paper.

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

add_subdirectory(shell/core)
add_subdirectory(shell/platform)
add_subdirectory(shell/daemon)
add_subdirectory(shell/tests/windows)
