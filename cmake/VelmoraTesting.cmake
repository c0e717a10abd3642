# Test plumbing shared by every folder: GoogleTest built with the project's compiler,
# the Wine prefix fixture for the Windows build, and velmora_add_gtest().
include_guard(GLOBAL)

if(VELMORA_TESTS)
  enable_testing()
  if(NOT TARGET gtest)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  endif()

  if(WIN32 AND CMAKE_CROSSCOMPILING)
    set(VELMORA_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.in ${CMAKE_BINARY_DIR}/wine-run
                   @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                   GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
    # One prefix and one wineserver for the whole run; stopped at the end for this prefix only.
    add_test(NAME wineprefix.start
             COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix ${VELMORA_WINEPREFIX})
    # Making the prefix runs its 32-bit half under emulation: minutes on a busy machine.
    set_tests_properties(wineprefix.start PROPERTIES FIXTURES_SETUP wine TIMEOUT 1500)
    add_test(NAME wineprefix.stop
             COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix ${VELMORA_WINEPREFIX} --stop)
    set_tests_properties(wineprefix.stop PROPERTIES FIXTURES_CLEANUP wine)
  endif()
endif()

# velmora_add_gtest(NAME SOURCES a.cpp ... LIBS lib ... [TIMEOUT s] [LABELS l ...])
# One GoogleTest executable, registered as one CTest test (run under Wine when cross).
function(velmora_add_gtest name)
  if(NOT VELMORA_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest gtest_main)
  if(WIN32)
    target_link_options(${name} PRIVATE -mconsole)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
endfunction()

