# The text table of the runtime.
#
# The texts live in plain data files, src/tarvikrte/_rfw/fwtdb/texts/*.tsv. The host tool vobavgen
# checks every row against the member list of _EGilado and enciphers each text (AES-256-GCM) into
# ${CMAKE_BINARY_DIR}/generated/tarvikrte_vobav_table.inc, which the `vobav` deliverable compiles.
# Editing, adding or removing a data file rebuilds the table.
#
# TARVIKRTE_TEXT_KEY is the one setting of the table's key: the tool enciphers with it and the
# runtime is compiled with the same value. The texts are not secret; the key only keeps them out
# of the plain binary.
set(TARVIKRTE_TEXT_KEY "9e5e10fa28be6fd83dbad4988694229faa1166624387bef32f7f84a9eb8c38cb"
    CACHE STRING "AES-256 key of the text table (64 hexadecimal digits)")
# On: a text identifier without a text, or a faulty row, fails the build. Off (while texts are
# being written): they are reported as warnings and faulty rows are left out.
option(TARVIKRTE_STRICT_TEXTS "Fail the build unless every text identifier has exactly one valid text" ON)

if(NOT TARVIKRTE_TEXT_KEY MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "TARVIKRTE_TEXT_KEY must be 64 hexadecimal digits")
endif()
string(LENGTH "${TARVIKRTE_TEXT_KEY}" _tvk_key_len)
if(NOT _tvk_key_len EQUAL 64)
  message(FATAL_ERROR "TARVIKRTE_TEXT_KEY must be 64 hexadecimal digits")
endif()

add_executable(vobavgen "${PROJECT_SOURCE_DIR}/tools/vobavgen/vobavgen.cpp")
target_include_directories(vobavgen PRIVATE "${TARVIKRTE_SRC_ROOT}")
target_link_libraries(vobavgen PRIVATE OpenSSL::Crypto)

file(GLOB _tvk_text_files CONFIGURE_DEPENDS "${TARVIKRTE_SRC_ROOT}/tarvikrte/_rfw/fwtdb/texts/*.tsv")
list(SORT _tvk_text_files)
set(_tvk_table "${CMAKE_BINARY_DIR}/generated/tarvikrte_vobav_table.inc")
set(_tvk_strict "")
if(TARVIKRTE_STRICT_TEXTS)
  set(_tvk_strict "--strict")
endif()
add_custom_command(
  OUTPUT "${_tvk_table}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/generated"
  COMMAND vobavgen --out "${_tvk_table}" --key "${TARVIKRTE_TEXT_KEY}" ${_tvk_strict} ${_tvk_text_files}
  DEPENDS vobavgen ${_tvk_text_files} "${TARVIKRTE_SRC_ROOT}/tarvikrte/_rfw/fwtdb/gilado_members.inc"
  COMMENT "Enciphering the text table"
  VERBATIM)
# Listing the generated fragment as a source of the runtime library orders its generation before
# the library's compilation.
target_sources(tarvikrte PRIVATE "${_tvk_table}")
