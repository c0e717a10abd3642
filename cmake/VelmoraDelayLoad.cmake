# System libraries that start-up does not need, loaded when first called instead of when the
# process starts. velmora_delay_import(<name>) makes the INTERFACE target velmora_delay_<name>,
# a static library that defines, for every export of the toolchain's import library of
# <name>.dll, the import slot the compiler calls through (__imp_<export>) and the direct entry
# (<export>), just as the import library does; but the slot starts out pointing at a small stub
# that binds it on the first call (VelmoraBindDeferred, platform/uDeferredLibs.cpp: the library
# from the system folder, the function by name) and then jumps on to the function.
#
# The slots sit in ordinary data. (The toolchain's own delay-import libraries keep them among
# the import tables, where its 32-bit linker leaves them zero, so the first call would jump to
# address 0.) Code that must survive the library's absence loads it first with
# LoadDeferredLibrary (platform/uDeferredLibs.h); a stub that cannot bind raises the usual
# delay-load exception.
include_guard(GLOBAL)

function(velmora_delay_import name)
  set(target velmora_delay_${name})
  if(TARGET ${target})
    return()
  endif()
  add_library(${target} INTERFACE)
  if(NOT WIN32 OR NOT CMAKE_AR OR NOT CMAKE_NM)
    target_link_libraries(${target} INTERFACE ${name})
    return()
  endif()
  find_library(velmora_import_${name} NAMES lib${name}.a ${name} REQUIRED)
  set(dir ${CMAKE_BINARY_DIR}/delayimp/${name})
  set(lib ${CMAKE_BINARY_DIR}/delayimp/libvelmora_delay_${name}.a)
  set(stamp "${velmora_import_${name}};${CMAKE_SIZEOF_VOID_P};${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
  if(EXISTS ${lib}.stamp)
    file(READ ${lib}.stamp old_stamp)
  endif()
  if(NOT EXISTS ${lib} OR NOT old_stamp STREQUAL stamp
     OR ${CMAKE_CURRENT_FUNCTION_LIST_FILE} IS_NEWER_THAN ${lib})
    execute_process(COMMAND ${CMAKE_NM} ${velmora_import_${name}} OUTPUT_VARIABLE symbols
                    RESULT_VARIABLE nm_result ERROR_QUIET)
    if(NOT nm_result EQUAL 0)
      message(FATAL_ERROR "Cannot list the exports of ${velmora_import_${name}}")
    endif()
    # Import slots are "__imp_<export>" on x86_64 and "__imp__<export>[@N]" on i686, where the
    # underscore is the C decoration and @N the stdcall one.
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      set(prefix "__imp__")
    else()
      set(prefix "__imp_")
    endif()
    string(REGEX MATCHALL "[0-9a-fA-F]+ I ${prefix}[A-Za-z0-9_@]+" lines "${symbols}")
    set(exports "")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[0-9a-fA-F]+ I ${prefix}" "" export "${line}")
      list(APPEND exports "${export}")
    endforeach()
    list(REMOVE_DUPLICATES exports)
    list(LENGTH exports count)
    if(count EQUAL 0)
      message(FATAL_ERROR "No exports found in ${velmora_import_${name}}")
    endif()
    file(REMOVE_RECURSE ${dir})
    file(MAKE_DIRECTORY ${dir})
    # The library's record: its file name and, once loaded, its module.
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      file(WRITE ${dir}/head.s
"\t.section .rdata,\"dr\"\nLdll:\t.asciz \"${name}.dll\"\n\t.data\n\t.p2align 2\n\t.globl _velmora_deferred_${name}\n_velmora_deferred_${name}:\n\t.long Ldll\n\t.long 0\n")
    else()
      file(WRITE ${dir}/head.s
"\t.section .rdata,\"dr\"\nLdll:\t.asciz \"${name}.dll\"\n\t.data\n\t.p2align 3\n\t.globl velmora_deferred_${name}\nvelmora_deferred_${name}:\n\t.quad Ldll\n\t.quad 0\n")
    endif()
    set(sources ${dir}/head.s)
    set(index 0)
    foreach(export IN LISTS exports)
      string(REGEX REPLACE "@[0-9]+$" "" plain "${export}")
      if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        # The stub keeps ecx and edx for the function it stands in for; the binder is stdcall.
        set(text
"\t.section .rdata,\"dr\"\nLname:\t.asciz \"${plain}\"\n\t.data\n\t.p2align 2\n\t.globl __imp__${export}\n__imp__${export}:\n\t.long Lbind\n\t.text\n\t.p2align 2\n\t.globl _${export}\n_${export}:\n\tjmp *__imp__${export}\nLbind:\n\tpushl %ecx\n\tpushl %edx\n\tpushl $Lname\n\tpushl $__imp__${export}\n\tpushl $_velmora_deferred_${name}\n\tcall _VelmoraBindDeferred@12\n\tpopl %edx\n\tpopl %ecx\n\tjmp *%eax\n")
      else()
        # The stub keeps the four argument registers (and the stack aligned) for the function.
        set(text
"\t.section .rdata,\"dr\"\nLname:\t.asciz \"${plain}\"\n\t.data\n\t.p2align 3\n\t.globl __imp_${export}\n__imp_${export}:\n\t.quad Lbind\n\t.text\n\t.p2align 3\n\t.globl ${export}\n${export}:\n\tjmp *__imp_${export}(%rip)\nLbind:\n\tpushq %rcx\n\tpushq %rdx\n\tpushq %r8\n\tpushq %r9\n\tsubq $40, %rsp\n\tleaq Lname(%rip), %r8\n\tleaq __imp_${export}(%rip), %rdx\n\tleaq velmora_deferred_${name}(%rip), %rcx\n\tcall VelmoraBindDeferred\n\taddq $40, %rsp\n\tpopq %r9\n\tpopq %r8\n\tpopq %rdx\n\tpopq %rcx\n\tjmp *%rax\n")
      endif()
      file(WRITE ${dir}/s${index}.s "${text}")
      list(APPEND sources ${dir}/s${index}.s)
      math(EXPR index "${index} + 1")
    endforeach()
    execute_process(COMMAND ${CMAKE_C_COMPILER} -c ${sources} WORKING_DIRECTORY ${dir}
                    RESULT_VARIABLE as_result)
    if(NOT as_result EQUAL 0)
      message(FATAL_ERROR "Cannot assemble the deferred-load stubs of ${name}.dll")
    endif()
    file(GLOB objects ${dir}/*.o)
    file(REMOVE ${lib})
    execute_process(COMMAND ${CMAKE_AR} rcs ${lib} ${objects} RESULT_VARIABLE ar_result)
    if(NOT ar_result EQUAL 0)
      message(FATAL_ERROR "Cannot archive the deferred-load stubs of ${name}.dll")
    endif()
    file(REMOVE_RECURSE ${dir})
    file(WRITE ${lib}.stamp "${stamp}")
  endif()
  # An imported library whose own dependency is the binder: the link names the binder after it.
  add_library(${target}_import STATIC IMPORTED)
  set_target_properties(${target}_import PROPERTIES IMPORTED_LOCATION ${lib}
                        INTERFACE_LINK_LIBRARIES velmora_deferred_libs)
  target_link_libraries(${target} INTERFACE ${target}_import)
endfunction()
