# The deliverables are listed once, in src/tarvikrte/deliverables.txt (the package reads the same
# file to load them): a new deliverable is a line there, not here. Their faces make up one
# extension module, tarvikrte._native.faces, which creates each deliverable's module at its path.
set(_tvk_list "${TARVIKRTE_SRC_ROOT}/tarvikrte/deliverables.txt")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_tvk_list}")
file(STRINGS "${_tvk_list}" _tvk_lines)
set(_tvk_faces "")
foreach(_line IN LISTS _tvk_lines)
  string(REGEX REPLACE "#.*$" "" _line "${_line}")
  string(STRIP "${_line}" _line)
  if(_line STREQUAL "")
    continue()
  endif()
  # A mark after the name (`lazy`: made on first import) concerns the package's loader only.
  string(REGEX REPLACE "[ \t].*$" "" _line "${_line}")
  string(REPLACE "." "/" _rel "${_line}")
  list(APPEND _tvk_faces "${TARVIKRTE_SRC_ROOT}/tarvikrte/${_rel}_ext.cpp")
  # A module of its own left over from a build before the faces were joined would shadow nothing
  # (the package's loader comes first) but would still lie in the package.
  file(GLOB _stale "${TARVIKRTE_PKG_OUT}/${_rel}.*.so")
  if(_stale)
    file(REMOVE ${_stale})
  endif()
endforeach()
tarvikrte_add_module(_native/faces SOURCES _native/faces_ext.cpp ${_tvk_faces})
list(APPEND _tvk_faces "${TARVIKRTE_SRC_ROOT}/tarvikrte/_native/faces_ext.cpp")

# A module face that is not on the list would be built by nobody and loaded by nothing.
file(GLOB_RECURSE _tvk_all_faces CONFIGURE_DEPENDS "${TARVIKRTE_SRC_ROOT}/tarvikrte/*_ext.cpp")
foreach(_face IN LISTS _tvk_all_faces)
  if(NOT _face IN_LIST _tvk_faces)
    file(RELATIVE_PATH _r "${TARVIKRTE_SRC_ROOT}" "${_face}")
    message(FATAL_ERROR "${_r} is not listed in src/tarvikrte/deliverables.txt")
  endif()
endforeach()

# The package reads the list at import: it lies beside __init__.py in the build tree and installed.
file(MAKE_DIRECTORY "${TARVIKRTE_PKG_OUT}")
file(CREATE_LINK "${_tvk_list}" "${TARVIKRTE_PKG_OUT}/deliverables.txt" SYMBOLIC)
install(FILES "${_tvk_list}" DESTINATION tarvikrte)
