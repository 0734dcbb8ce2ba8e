# The code that an import of the package runs, placed together at the front of each shared object's
# text. The kernel maps a file's pages around every page a process touches (64 KB at a time), so a
# few hundred KB of code that runs once at import, spread over the whole text, made nearly every
# page of the text resident in each process and spawned child that imports the package. The
# functions are listed per target in cmake/loadorder/<target>.txt (tools/loadorder.py writes the
# lists from a run of the import). A name that no longer exists matches nothing: a stale list costs
# memory, never correctness.
#
# The linker takes the list in its own script for shared objects (the one it prints with
# --verbose), with the listed sections first in the text: they stay in the one text section that
# debuggers and profilers read (an output section of their own is lost to valgrind). A linker whose
# script has no such text rule, or that refuses the script (the probe below), links as before.

set(_tvk_lo_dir "${CMAKE_BINARY_DIR}/loadorder")
file(MAKE_DIRECTORY "${_tvk_lo_dir}")
file(WRITE "${_tvk_lo_dir}/probe.cpp" "int tvk_probe_a() { return 1; }\nint tvk_probe_b() { return 2; }\n")
set(TARVIKRTE_LOAD_ORDER_BASE "")
execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -shared -fPIC "${_tvk_lo_dir}/probe.cpp" -o "${_tvk_lo_dir}/probe.so"
                        -Wl,--verbose
                RESULT_VARIABLE _tvk_lo_rc OUTPUT_VARIABLE _tvk_lo_out ERROR_QUIET)
# The script lies between two lines of '=' after "using internal linker script:".
if(_tvk_lo_rc EQUAL 0 AND _tvk_lo_out MATCHES "using internal linker script:\n=+\n(.*)\n=+\n")
  set(_tvk_lo_script "${CMAKE_MATCH_1}")
  string(REGEX MATCH "\n  \\.text[ \t]*:[ \t]*\n  {\n" _tvk_lo_rule "${_tvk_lo_script}")
  if(_tvk_lo_rule)
    string(REPLACE "${_tvk_lo_rule}" "${_tvk_lo_rule}TVK_LOAD_ORDER_HERE\n" TARVIKRTE_LOAD_ORDER_BASE
           "${_tvk_lo_script}")
  endif()
endif()

# The script of <target>, its listed sections first in the text, at <out>.
function(_tarvikrte_load_order_script out sections)
  set(_rules "")
  foreach(_s IN LISTS sections)
    string(APPEND _rules "    *(${_s})\n")
  endforeach()
  string(REPLACE "TVK_LOAD_ORDER_HERE\n" "${_rules}" _text "${TARVIKRTE_LOAD_ORDER_BASE}")
  # Written only when it changed: the targets that link with it depend on it.
  file(WRITE "${out}.new" "${_text}\n")
  file(COPY_FILE "${out}.new" "${out}" ONLY_IF_DIFFERENT)
  file(REMOVE "${out}.new")
endfunction()

if(TARVIKRTE_LOAD_ORDER_BASE AND NOT DEFINED CACHE{TARVIKRTE_LOAD_ORDER_LINK})
  _tarvikrte_load_order_script("${_tvk_lo_dir}/probe.ld" ".text._Z12tvk_probe_bv")
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -shared -fPIC -ffunction-sections "${_tvk_lo_dir}/probe.cpp"
                          -o "${_tvk_lo_dir}/probe.so" "-Wl,-T,${_tvk_lo_dir}/probe.ld"
                  RESULT_VARIABLE _tvk_lo_rc OUTPUT_QUIET ERROR_QUIET)
  if(_tvk_lo_rc EQUAL 0)
    set(TARVIKRTE_LOAD_ORDER_LINK ON CACHE INTERNAL "The linker takes the import's functions first")
  else()
    set(TARVIKRTE_LOAD_ORDER_LINK OFF CACHE INTERNAL "The linker takes the import's functions first")
  endif()
  message(STATUS "Placing the import's functions together: ${TARVIKRTE_LOAD_ORDER_LINK}")
endif()

# tarvikrte_load_order(<target>): links <target> with its list's functions placed together.
function(tarvikrte_load_order target)
  set(_list "${PROJECT_SOURCE_DIR}/cmake/loadorder/${target}.txt")
  if(NOT TARVIKRTE_LOAD_ORDER_BASE OR NOT TARVIKRTE_LOAD_ORDER_LINK OR NOT EXISTS "${_list}")
    return()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_list}")
  file(STRINGS "${_list}" _sections REGEX "^\\.text\\.")
  set(_script "${_tvk_lo_dir}/${target}.ld")
  _tarvikrte_load_order_script("${_script}" "${_sections}")
  target_link_options(${target} PRIVATE "LINKER:-T,${_script}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${_script}")
endfunction()
