# One test program per folder under tests/ (generated cases live in gen/
# below their suite). Each program is one CTest test, so a Windows run starts
# one wine process per program.
#
# Suites link the library archive and so reach internal classes; the
# `exports` suite links the shared library and sees only its C surface.

file(GLOB _tovu_suites LIST_DIRECTORIES true CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/*)
set(_tovu_pch_owner "")
foreach(_suite_dir ${_tovu_suites})
  if(NOT IS_DIRECTORY ${_suite_dir})
    continue()
  endif()
  get_filename_component(_suite ${_suite_dir} NAME)
  file(GLOB_RECURSE _suite_sources CONFIGURE_DEPENDS ${_suite_dir}/*.cpp ${_suite_dir}/*.c)
  if(NOT _suite_sources)
    continue()
  endif()
  set(_target tovu_${_suite}_tests)
  add_executable(${_target} ${_suite_sources})
  if(_suite STREQUAL "exports")
    target_link_libraries(${_target} PRIVATE velmo_tovu tovu_options GTest::gtest_main)
  else()
    target_link_libraries(${_target} PRIVATE tovu_static GTest::gtest_main)
    # One precompiled header for all these programs (same flags): the first
    # one builds it, the others reuse it.
    if(NOT _tovu_pch_owner)
      set(_tovu_pch_owner ${_target})
      target_precompile_headers(${_target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/tovu_test_pch.h)
    else()
      target_precompile_headers(${_target} REUSE_FROM ${_tovu_pch_owner})
    endif()
  endif()
  target_include_directories(${_target} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${_suite_dir})
  tovu_unity_build(${_target})
  # Test programs need little optimisation: with GCC -Og (-O0 compiles
  # slightly faster but leaves the Windows linker so many inline functions to
  # merge that linking costs more than it saves), with clang the sanitizer
  # presets' -O0; and no debug information outside the sanitizer builds (whose
  # reports want lines). That halves their compile time. Everything here may
  # share inline functions with code built at another level (see tovu_options
  # in TovuLibrary.cmake).
  target_compile_options(${_target} PRIVATE $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Og>)
  if(NOT TOVU_SANITIZED)
    target_compile_options(${_target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-g0>)
  endif()
  if(WIN32)
    target_link_options(${_target} PRIVATE -static -static-libgcc -static-libstdc++)
  endif()
  add_test(NAME ${_suite} COMMAND ${_target})
  set_tests_properties(${_suite} PROPERTIES
    # Logs of test runs stay in the build tree, never in the home folder.
    ENVIRONMENT "TOVU_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR};XDG_STATE_HOME=${CMAKE_BINARY_DIR}/state"
    TIMEOUT 600)
endforeach()

if(NOT WIN32)
  # The shared library loads, works and unloads again without leaving a
  # thread or its mapping behind.
  add_executable(tovu_unload_check ${PROJECT_SOURCE_DIR}/tests/unload_check.c)
  tovu_c_program(tovu_unload_check)
  target_include_directories(tovu_unload_check PRIVATE ${PROJECT_SOURCE_DIR}/common/includes)
  target_link_libraries(tovu_unload_check PRIVATE ${CMAKE_DL_LIBS})
  add_test(NAME unload COMMAND tovu_unload_check $<TARGET_FILE:velmo_tovu>)
  set_tests_properties(unload PROPERTIES ENVIRONMENT "XDG_STATE_HOME=${CMAKE_BINARY_DIR}/state" TIMEOUT 60)

  # A host that returns from main, or calls exit() on another thread, while
  # events are being delivered and without destroying anything: the process
  # ends with status 0 and no sanitizer report. It leaves its engines alive on
  # purpose, so no leak check runs at its end (LeakSanitizer's stop of the
  # threads still running also fails on the loaded library's thread-local
  # storage).
  add_executable(tovu_exit_check ${PROJECT_SOURCE_DIR}/tests/exit_check.c)
  tovu_c_program(tovu_exit_check)
  target_include_directories(tovu_exit_check PRIVATE ${PROJECT_SOURCE_DIR}/common/includes)
  target_link_libraries(tovu_exit_check PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
  add_dependencies(tovu_exit_check velmo_tovu)
  foreach(_how return exit)
    add_test(NAME exit_${_how} COMMAND tovu_exit_check ${_how} $<TARGET_FILE:velmo_tovu>)
    set_tests_properties(exit_${_how} PROPERTIES
      ENVIRONMENT "XDG_STATE_HOME=${CMAKE_BINARY_DIR}/state;ASAN_OPTIONS=detect_leaks=0"
      FAIL_REGULAR_EXPRESSION "Sanitizer|runtime error"
      TIMEOUT 60)
  endforeach()
endif()

# A program with dots in its name logs into a folder named after its whole
# name (without ".exe" on Windows); on Windows the DLL stays loaded after
# FreeLibrary.
add_executable(tovu_log_folder_check ${PROJECT_SOURCE_DIR}/tests/log_folder_check.c)
tovu_c_program(tovu_log_folder_check)
set_target_properties(tovu_log_folder_check PROPERTIES OUTPUT_NAME tovu.log.folder.check)
target_link_libraries(tovu_log_folder_check PRIVATE ${CMAKE_DL_LIBS})
if(WIN32)
  target_link_libraries(tovu_log_folder_check PRIVATE shell32)
  target_link_options(tovu_log_folder_check PRIVATE -static -static-libgcc)
endif()
add_test(NAME log_folder COMMAND tovu_log_folder_check $<TARGET_FILE:velmo_tovu>)
set_tests_properties(log_folder PROPERTIES ENVIRONMENT "XDG_STATE_HOME=${CMAKE_BINARY_DIR}/state" TIMEOUT 60)

if(WIN32)
  # The DLL must be a PE32+ image that exports every entry point by its plain
  # name and imports nothing but Windows system DLLs.
  find_program(TOVU_OBJDUMP NAMES x86_64-w64-mingw32-objdump)
  if(TOVU_OBJDUMP)
    add_test(NAME dll_surface
      COMMAND ${CMAKE_COMMAND}
        -DOBJDUMP=${TOVU_OBJDUMP}
        -DDLL=$<TARGET_FILE:velmo_tovu>
        -DEXPORTS_FILE=${PROJECT_SOURCE_DIR}/tests/dll_exports.txt
        -P ${PROJECT_SOURCE_DIR}/cmake/CheckDllSurface.cmake)
    # Runs on the host, not under the emulator.
    set_tests_properties(dll_surface PROPERTIES LABELS host)
  endif()
endif()
