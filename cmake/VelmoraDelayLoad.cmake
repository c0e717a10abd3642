# System libraries that start-up does not need, loaded when first called instead of when the
# process starts: velmora_delay_import(<name>) makes the INTERFACE target velmora_delay_<name>,
# which links <name>.dll through a delay-import library made from the toolchain's own import
# library (its symbol list becomes a .def file, dlltool makes the delay-import library), with
# the toolchain's delay-load helper. The first call into the library loads it; code that must
# survive its absence loads it first with LoadDeferredLibrary (platform/uDeferredLibs.h).
include_guard(GLOBAL)

function(velmora_delay_import name)
  set(target velmora_delay_${name})
  if(TARGET ${target})
    return()
  endif()
  add_library(${target} INTERFACE)
  if(NOT WIN32 OR NOT CMAKE_DLLTOOL OR NOT CMAKE_NM)
    target_link_libraries(${target} INTERFACE ${name})
    return()
  endif()
  find_library(velmora_import_${name} NAMES lib${name}.a ${name} REQUIRED)
  set(dir ${CMAKE_BINARY_DIR}/delayimp)
  set(def ${dir}/${name}.def)
  set(lib ${dir}/lib${name}_delay.a)
  file(MAKE_DIRECTORY ${dir})
  execute_process(COMMAND ${CMAKE_NM} ${velmora_import_${name}} OUTPUT_VARIABLE symbols
                  RESULT_VARIABLE nm_result ERROR_QUIET)
  if(NOT nm_result EQUAL 0)
    message(FATAL_ERROR "Cannot list the exports of ${velmora_import_${name}}")
  endif()
  # Import symbols are "__imp_<name>" on x86_64 and "__imp__<name>[@N]" on i686, where the
  # leading underscore is the C decoration that the .def file leaves out.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(prefix "__imp__")
  else()
    set(prefix "__imp_")
  endif()
  string(REGEX MATCHALL "[0-9a-fA-F]+ I ${prefix}[^\n]+" lines "${symbols}")
  set(exports "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[0-9a-fA-F]+ I ${prefix}" "" export "${line}")
    list(APPEND exports "${export}")
  endforeach()
  list(REMOVE_DUPLICATES exports)
  list(SORT exports)
  list(LENGTH exports count)
  if(count EQUAL 0)
    message(FATAL_ERROR "No exports found in ${velmora_import_${name}}")
  endif()
  list(JOIN exports "\n" body)
  file(WRITE ${def}.new "LIBRARY ${name}.dll\nEXPORTS\n${body}\n")
  file(COPY_FILE ${def}.new ${def} ONLY_IF_DIFFERENT)
  file(REMOVE ${def}.new)
  if(NOT EXISTS ${lib} OR ${def} IS_NEWER_THAN ${lib})
    # --kill-at: the names looked up in the library at run time carry no @N suffix.
    execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def ${def} --output-delaylib ${lib}
                            --dllname ${name}.dll --kill-at
                    RESULT_VARIABLE dlltool_result)
    if(NOT dlltool_result EQUAL 0)
      message(FATAL_ERROR "dlltool could not make the delay-import library for ${name}.dll")
    endif()
  endif()
  target_link_libraries(${target} INTERFACE ${lib} delayimp)
endfunction()
