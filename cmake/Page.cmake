# The page: `npm run build` in ui/ (for the configured flavor) produces ui/dist/; our embedding tool
# Brotli-compresses every file of it into a generated .cpp holding the page-file table.
#
#   vellumcord_page_table(<target> <dist-dir> <output.cpp>)  — a table from any folder (tests use fixtures)
#   the target `vellumcord_page_data` — the compiled-in table of the real page

add_executable(vellumcord_embed_tool "${PROJECT_SOURCE_DIR}/shell/assets/embed_tool.cpp")
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
target_link_libraries(vellumcord_embed_tool PRIVATE PkgConfig::BROTLIENC)
# The tool runs at build time only; it is never sanitized so that the asan build stays quick.
target_compile_options(vellumcord_embed_tool PRIVATE -fno-sanitize=all)
target_link_options(vellumcord_embed_tool PRIVATE -fno-sanitize=all)
set_target_properties(vellumcord_embed_tool PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tools")

# Page sources: everything under ui/ that the build reads, but not node_modules, dist or test output.
set(_ui "${PROJECT_SOURCE_DIR}/ui")
file(GLOB _ui_top CONFIGURE_DEPENDS "${_ui}/*.ts" "${_ui}/*.svelte" "${_ui}/*.css" "${_ui}/*.html" "${_ui}/*.json")
list(FILTER _ui_top EXCLUDE REGEX "\\.test\\.ts$")
file(GLOB _ui_dirs LIST_DIRECTORIES true "${_ui}/*")
set(VELLUMCORD_PAGE_SOURCES ${_ui_top})
foreach(_dir IN LISTS _ui_dirs)
  get_filename_component(_name "${_dir}" NAME)
  if(NOT IS_DIRECTORY "${_dir}" OR _name MATCHES "^(node_modules|dist|e2e|test-results|playwright-report|\\..*)$")
    continue()
  endif()
  if(_name STREQUAL "public")
    file(GLOB_RECURSE _files CONFIGURE_DEPENDS "${_dir}/*")
  else()
    file(GLOB_RECURSE _files CONFIGURE_DEPENDS "${_dir}/*.ts" "${_dir}/*.svelte" "${_dir}/*.css"
         "${_dir}/*.html" "${_dir}/*.json")
    list(FILTER _files EXCLUDE REGEX "\\.test\\.ts$")
  endif()
  list(APPEND VELLUMCORD_PAGE_SOURCES ${_files})
endforeach()

function(vellumcord_page_table target dist output)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND vellumcord_embed_tool "${dist}" "${output}"
    DEPENDS vellumcord_embed_tool ${ARGN}
    COMMENT "Compressing ${dist} into ${output}"
    VERBATIM)
  add_library(${target} STATIC "${output}")
  target_link_libraries(${target} PUBLIC vellumcord_assets)
endfunction()

find_program(NPM_EXECUTABLE npm REQUIRED)
set(VELLUMCORD_PAGE_STAMP "${CMAKE_BINARY_DIR}/page/dist.stamp")
add_custom_command(
  OUTPUT "${VELLUMCORD_PAGE_STAMP}"
  COMMAND ${CMAKE_COMMAND} -E env VELLUMCORD_FLAVOR=${VELLUMCORD_FLAVOR} ${NPM_EXECUTABLE} run --silent build
  COMMAND ${CMAKE_COMMAND} -E touch "${VELLUMCORD_PAGE_STAMP}"
  WORKING_DIRECTORY "${_ui}"
  DEPENDS ${VELLUMCORD_PAGE_SOURCES} "${VELLUMCORD_CONFIG_FILE}"
  COMMENT "Building the page (ui/dist) for the ${VELLUMCORD_FLAVOR} flavor"
  VERBATIM)
vellumcord_page_table(vellumcord_page_data "${_ui}/dist" "${CMAKE_BINARY_DIR}/page/page_data.cpp" "${VELLUMCORD_PAGE_STAMP}")
