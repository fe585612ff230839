# Makes, from src/api/exports.list, everything that names the exported
# functions' symbols: the Linux version script (exports.map), the DLL's
# export table (zem_tamrel.def), the MinGW import library's table
# (zem_tamrel_mingw.def) and zem_tamrel_exports.h, the names as string
# constants for the programs that look the functions up at run time.
#
# zem_generate_exports(LIST OUTPUT_DIR) sets ZEM_EXPORTS_LIST, ZEM_EXPORTS_MAP,
# ZEM_EXPORTS_DEF, ZEM_EXPORTS_MINGW_DEF and ZEM_EXPORTS_INCLUDE_DIR in the
# caller's scope.
# Rewrites path only when its text changes, so what depends on it is not
# rebuilt by every configure.
function(zem_write_if_changed path content)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${path} "${content}")
endfunction()

function(zem_generate_exports list outdir)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  file(STRINGS ${list} lines REGEX "^[^#]")
  set(map "")
  set(def "")
  set(mingw_def "")
  set(linux_constants "")
  set(windows_constants "")
  set(linux_table "")
  set(windows_table "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
    list(LENGTH fields count)
    if(NOT count EQUAL 4)
      message(FATAL_ERROR "${list}: a line needs a name and three symbols: ${line}")
    endif()
    list(GET fields 0 name)
    list(GET fields 1 linux)
    list(GET fields 2 mingw)
    list(GET fields 3 msvc)
    # zem_tamrel_get_version -> kGetVersionName
    string(REGEX REPLACE "^zem_tamrel_" "" constant "${name}")
    string(REPLACE "_" ";" words "${constant}")
    set(constant "k")
    foreach(word IN LISTS words)
      string(SUBSTRING "${word}" 0 1 first)
      string(SUBSTRING "${word}" 1 -1 rest)
      string(TOUPPER "${first}" first)
      string(APPEND constant "${first}${rest}")
    endforeach()
    string(APPEND constant "Name")
    string(APPEND map "    ${linux};\n")
    string(APPEND def "    \"${msvc}\" = ${mingw}\n")
    string(APPEND mingw_def "    ${mingw} == ${msvc}\n")
    string(APPEND linux_constants "constexpr const char* ${constant} = \"${linux}\";\n")
    string(APPEND windows_constants "constexpr const char* ${constant} = \"${msvc}\";\n")
    string(APPEND linux_table "    {\"${name}\", \"${linux}\"},\n")
    string(APPEND windows_table "    {\"${name}\", \"${msvc}\"},\n")
  endforeach()

  zem_write_if_changed(${outdir}/exports.map
"{\n  global:\n${map}  local:\n    *;\n};\n")
  zem_write_if_changed(${outdir}/zem_tamrel.def
"; Made from exports.list. Exports of zem_tamrel.dll: the names an MSVC x64
; compiler gives the functions of zem_tamrel.h, each an alias of the
; function GCC compiled.
LIBRARY zem_tamrel.dll
EXPORTS
${def}")
  zem_write_if_changed(${outdir}/zem_tamrel_mingw.def
"; Made from exports.list. Import library for MinGW hosts: each GCC-mangled
; name such a host references for zem_tamrel.h imports the decorated name
; zem_tamrel.dll exports.
LIBRARY zem_tamrel.dll
EXPORTS
${mingw_def}")
  zem_write_if_changed(${outdir}/include/zem_tamrel_exports.h
"// Made from exports.list: the symbols under which the library exports the
// functions of zem_tamrel.h, for programs that look them up at run time.
#pragma once

namespace zem_exports {

struct ExportedFunction {
    const char* name;    // as zem_tamrel.h declares it
    const char* symbol;  // as the library exports it on this system
};

#if defined(_WIN32)
${windows_constants}
constexpr ExportedFunction kExportedFunctions[] = {
${windows_table}};
#else
${linux_constants}
constexpr ExportedFunction kExportedFunctions[] = {
${linux_table}};
#endif

}  // namespace zem_exports
")
  set(ZEM_EXPORTS_LIST ${list} PARENT_SCOPE)
  set(ZEM_EXPORTS_MAP ${outdir}/exports.map PARENT_SCOPE)
  set(ZEM_EXPORTS_DEF ${outdir}/zem_tamrel.def PARENT_SCOPE)
  set(ZEM_EXPORTS_MINGW_DEF ${outdir}/zem_tamrel_mingw.def PARENT_SCOPE)
  set(ZEM_EXPORTS_INCLUDE_DIR ${outdir}/include PARENT_SCOPE)
endfunction()
