# Build helpers of the runtime package.
#
# Layout: the C++ of a deliverable lies beside its Python location, e.g.
#   src/tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp / .cpp     (part of libtarvikrte)
#   src/tarvikrte/_rfw/fwssys/fwcore/types/sidalir_ext.cpp        (the extension module)
# Every *.cpp that is not a module face goes into the one shared library, so each singleton,
# counter and lock exists once per process. The extension modules only bind.
#
# The build tree mirrors the installed package under ${TARVIKRTE_PY_OUT}: modules at their package
# path, libtarvikrte and libnanobind at the package root, the Python sources linked in. Tests import
# the package from there (PYTHONPATH=<build>/python); `pip install .` installs the same layout.

set(TARVIKRTE_SRC_ROOT "${PROJECT_SOURCE_DIR}/src")

# Every runtime and module source starts with the same host headers.
# - nanobind's STL casters are partial specialisations: a translation unit that casts std::string
#   without including them instantiates a different (failing) caster, and the linker may keep that
#   copy for the whole library (std::bad_cast everywhere). Every unit therefore sees the same
#   casters.
# - Parsing nanobind, Python.h and the standard library was a large share of each unit's compile
#   time, so the list is compiled once into a precompiled header of the runtime library that every
#   module reuses. The compiler takes a precompiled header only where the macros defined on the
#   command line are the same, so no target defines one of its own (DEFINE_SYMBOL is empty:
#   TARVIK_API marks the exports).
#   With CMAKE_DISABLE_PRECOMPILE_HEADERS=ON every unit includes the same list as text instead.
# Only host headers belong here: a header of the runtime would rebuild every unit when edited.
set(TARVIKRTE_COMMON_HEADERS
  nanobind/nanobind.h nanobind/stl/string.h nanobind/stl/string_view.h nanobind/stl/optional.h
  nanobind/stl/pair.h nanobind/stl/tuple.h nanobind/stl/vector.h nanobind/stl/shared_ptr.h
  algorithm array atomic chrono cstddef cstdint functional initializer_list map memory mutex
  optional stdexcept string string_view thread type_traits unordered_map utility vector)
set(TARVIKRTE_PCH_OWNER tarvikrte)
function(tarvikrte_common_headers target)
  if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
    foreach(_h IN LISTS TARVIKRTE_COMMON_HEADERS)
      target_compile_options(${target} PRIVATE "SHELL:-include ${_h}")
    endforeach()
  elseif(target STREQUAL TARVIKRTE_PCH_OWNER)
    list(TRANSFORM TARVIKRTE_COMMON_HEADERS PREPEND "<" OUTPUT_VARIABLE _pch)
    list(TRANSFORM _pch APPEND ">")
    target_precompile_headers(${target} PRIVATE ${_pch})
  else()
    target_precompile_headers(${target} REUSE_FROM ${TARVIKRTE_PCH_OWNER})
  endif()
endfunction()
# The runtime's shared objects bind their calls of their own functions at link time: the import of
# the package otherwise looks up, by name, every function that one of them calls or points to
# (inline functions and vtable entries included), thousands of symbol look-ups in the dynamic
# loader for each process and each child that imports the package. Data (static and singleton
# objects) stays bound by name, so an object defined in two shared objects is still one object.
# Libraries that nothing needs are not loaded either.
# Inline member functions are not exported either (their static variables still are, so that a
# singleton of a header stays one object), and code or data that nothing reaches is left out of
# the shared objects: fewer pages mapped and touched by each process that imports the package.
# Where the linker and the system's loader both know them, the relative relocations (the addresses
# in the objects' tables of functions, names and classes: over 20,000 per object) are packed into a
# bitmap instead of a table of 24 bytes each, which every process reads whole as it loads the object.
include(CheckCXXSourceRuns)
set(CMAKE_REQUIRED_FLAGS "-fPIE")
set(CMAKE_REQUIRED_LINK_OPTIONS "-pie;-Wl,-z,pack-relative-relocs")
check_cxx_source_runs("static const char* t[] = {\"a\", \"b\"}; int main() { return t[1][0] == 'b' ? 0 : 1; }"
                      TARVIKRTE_PACKED_RELOCATIONS)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
include(${CMAKE_CURRENT_LIST_DIR}/LoadOrder.cmake)
function(tarvikrte_link_options target)
  target_compile_options(${target} PRIVATE -fvisibility-inlines-hidden -ffunction-sections -fdata-sections)
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic-functions -Wl,--as-needed -Wl,-O1 -Wl,--gc-sections)
  if(TARVIKRTE_PACKED_RELOCATIONS)
    target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
  endif()
  tarvikrte_load_order(${target})
endfunction()

set(TARVIKRTE_PY_OUT "${CMAKE_BINARY_DIR}/python")
set(TARVIKRTE_PKG_OUT "${TARVIKRTE_PY_OUT}/tarvikrte")

# Our own units build with the usual warnings; TARVIKRTE_WERROR (on in the test command) makes any
# of them fail the build, so a warning cannot slip in unseen.
function(tarvikrte_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  if(TARVIKRTE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

function(tarvikrte_add_runtime_library)
  nanobind_build_library(nanobind)
  set_target_properties(nanobind PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${TARVIKRTE_PKG_OUT}")

  file(GLOB_RECURSE _all CONFIGURE_DEPENDS "${TARVIKRTE_SRC_ROOT}/tarvikrte/*.cpp")
  list(FILTER _all EXCLUDE REGEX "_ext\\.cpp$")
  add_library(tarvikrte SHARED ${_all})
  target_include_directories(tarvikrte PUBLIC "${TARVIKRTE_SRC_ROOT}" "${CMAKE_BINARY_DIR}/generated")
  # The text cipher library is loaded at the first decryption (runuti_cipher.cpp), not linked: only
  # its headers are needed here.
  target_link_libraries(tarvikrte PUBLIC nanobind Python::Module PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
  target_include_directories(tarvikrte PRIVATE
    $<TARGET_PROPERTY:OpenSSL::Crypto,INTERFACE_INCLUDE_DIRECTORIES>)
  tarvikrte_common_headers(tarvikrte)
  tarvikrte_warnings(tarvikrte)
  tarvikrte_link_options(tarvikrte)
  set_target_properties(tarvikrte PROPERTIES
    DEFINE_SYMBOL ""
    LIBRARY_OUTPUT_DIRECTORY "${TARVIKRTE_PKG_OUT}"
    BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
  install(TARGETS tarvikrte nanobind LIBRARY DESTINATION tarvikrte)
endfunction()

# tarvikrte_runtime_exports(): links the runtime library with a version script that keeps global
# only the symbols the extension modules of the build use or share with it (tools/exports.py writes
# it from their objects). Called once every extension module is defined. Each other global symbol
# was an entry of the library's dynamic symbol, string and hash tables that every importing process
# read, and each of the library's own references to it a relocation looked up by name at load.
# The objects of the modules are compiled before the library links (their compilation never waits
# for it), and the library links again when one of them changes what it names. Only Ninja orders
# the library's link after another target's objects without ordering the targets (the modules link
# with the library); with another generator, or without the tool that lists an object's symbols,
# every symbol stays exported, as before.
function(tarvikrte_runtime_exports)
  get_property(_users GLOBAL PROPERTY TARVIKRTE_EXPORT_USERS)
  if(NOT _users OR NOT CMAKE_NM OR NOT CMAKE_GENERATOR MATCHES "^Ninja")
    return()
  endif()
  set(_user_objects "")
  foreach(_t IN LISTS _users)
    list(APPEND _user_objects "$<TARGET_OBJECTS:${_t}>")
  endforeach()
  set(_script "${CMAKE_BINARY_DIR}/exports/tarvikrte.ver")
  add_custom_command(
    OUTPUT "${_script}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/exports"
    COMMAND "${Python_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/tools/exports.py" --nm "${CMAKE_NM}"
            --out "${_script}"
            --library "$<TARGET_OBJECTS:tarvikrte>" --users ${_user_objects}
    DEPENDS "${PROJECT_SOURCE_DIR}/tools/exports.py" "$<TARGET_OBJECTS:tarvikrte>" ${_user_objects}
    COMMENT "Listing the runtime library's symbols that the extension modules use"
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(tvk_runtime_exports DEPENDS "${_script}")
  target_link_options(tarvikrte PRIVATE "LINKER:--version-script,${_script}")
  set_property(TARGET tarvikrte APPEND PROPERTY LINK_DEPENDS "${_script}")
endfunction()

# tarvikrte_extension(<target> <module path below the build's python folder, without suffix>
#                     SOURCES <sources…>)
# e.g. tarvikrte_extension(tvk_faces tarvikrte/_native/faces SOURCES …) builds the extension module
# tarvikrte._native.faces from the sources (absolute paths) into the build tree and links it to
# libtarvikrte; it installs nothing.
function(tarvikrte_extension target modpath)
  cmake_parse_arguments(PARSE_ARGV 2 _arg "" "" "SOURCES")
  get_filename_component(_name "${modpath}" NAME)
  get_filename_component(_dir "${modpath}" DIRECTORY)
  add_library(${target} MODULE ${_arg_SOURCES})
  target_link_libraries(${target} PRIVATE tarvikrte nanobind)
  # What the module calls of the runtime library stays exported (tarvikrte_runtime_exports).
  set_property(GLOBAL APPEND PROPERTY TARVIKRTE_EXPORT_USERS ${target})
  nanobind_extension(${target})
  nanobind_compile_options(${target})
  tarvikrte_warnings(${target})
  nanobind_link_options(${target})
  tarvikrte_link_options(${target})
  tarvikrte_common_headers(${target})
  # The module finds libtarvikrte and libnanobind at the package root, wherever it lies.
  string(REGEX MATCHALL "[^/]+" _parts "${_dir}")
  set(_up "")
  foreach(_p IN LISTS _parts)
    string(APPEND _up "/..")
  endforeach()
  set_target_properties(${target} PROPERTIES
    DEFINE_SYMBOL ""
    OUTPUT_NAME "${_name}"
    LIBRARY_OUTPUT_DIRECTORY "${TARVIKRTE_PY_OUT}/${_dir}"
    BUILD_RPATH "$ORIGIN${_up}/tarvikrte" INSTALL_RPATH "$ORIGIN${_up}/tarvikrte")
endfunction()

# tarvikrte_add_module(<path below src/tarvikrte without suffix> SOURCES <sources…>)
# An extension module of the package, built from the sources (paths below src/tarvikrte, or
# absolute) and installed at its place in the package.
function(tarvikrte_add_module relpath)
  cmake_parse_arguments(PARSE_ARGV 1 _arg "" "" "SOURCES")
  get_filename_component(_name "${relpath}" NAME)
  get_filename_component(_dir "${relpath}" DIRECTORY)
  list(TRANSFORM _arg_SOURCES PREPEND "${TARVIKRTE_SRC_ROOT}/tarvikrte/" REGEX "^[^/]")
  tarvikrte_extension(tvk_${_name} "tarvikrte/${relpath}" SOURCES ${_arg_SOURCES})
  install(TARGETS tvk_${_name} LIBRARY DESTINATION "tarvikrte/${_dir}")
endfunction()

# Links every Python source of src/ into the build tree and installs them.
function(tarvikrte_mirror_python_sources)
  foreach(_pkg tarvikrte tarvik)
    file(GLOB_RECURSE _py CONFIGURE_DEPENDS RELATIVE "${TARVIKRTE_SRC_ROOT}" "${TARVIKRTE_SRC_ROOT}/${_pkg}/*.py")
    foreach(_f IN LISTS _py)
      get_filename_component(_d "${TARVIKRTE_PY_OUT}/${_f}" DIRECTORY)
      file(MAKE_DIRECTORY "${_d}")
      file(CREATE_LINK "${TARVIKRTE_SRC_ROOT}/${_f}" "${TARVIKRTE_PY_OUT}/${_f}" SYMBOLIC)
      get_filename_component(_id "${_f}" DIRECTORY)
      install(FILES "${TARVIKRTE_SRC_ROOT}/${_f}" DESTINATION "${_id}")
      list(APPEND _links "${TARVIKRTE_PY_OUT}/${_f}")
      list(APPEND _sources "${TARVIKRTE_SRC_ROOT}/${_f}")
    endforeach()
  endforeach()
  # Their bytecode beside the links, as an installed package has it: an interpreter that imports
  # the build tree (a test, a benchmark, every child process started fresh) reads it instead of
  # compiling the front end and the loader at each import. Made again when a source changes; a
  # source edited after the build is newer than its bytecode and is compiled at import as before.
  set(_stamp "${CMAKE_BINARY_DIR}/python_bytecode.stamp")
  add_custom_command(OUTPUT "${_stamp}"
    COMMAND "${Python_EXECUTABLE}" -m compileall -q ${_links}
    COMMAND "${CMAKE_COMMAND}" -E touch "${_stamp}"
    DEPENDS ${_sources} VERBATIM)
  add_custom_target(tvk_python_bytecode ALL DEPENDS "${_stamp}")
endfunction()
