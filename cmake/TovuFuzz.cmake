# libFuzzer targets, one per fuzz/fuzz_*.cpp. They are built beside the tests
# of the linux-asan preset (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer): the library's objects carry libFuzzer's
# coverage instrumentation there, so one build of them serves both. Outside a
# fuzz target the sanitizer runtime's empty coverage hooks answer it. Each
# target links the library archive; scripts/fuzz.sh makes their seed corpora
# from the SDK description and runs them.

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "TOVU_BUILD_FUZZ needs clang: use the linux-asan preset")
endif()

foreach(_objects tovu_core tovu_debug)
  target_compile_options(${_objects} PRIVATE -fsanitize=fuzzer-no-link)
endforeach()

file(GLOB TOVU_FUZZ_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/fuzz_*.cpp)
foreach(_src ${TOVU_FUZZ_SOURCES})
  get_filename_component(_name ${_src} NAME_WE)
  add_executable(${_name} ${_src})
  target_link_libraries(${_name} PRIVATE tovu_static)
  target_include_directories(${_name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
  target_compile_options(${_name} PRIVATE -fsanitize=fuzzer-no-link)
  target_link_options(${_name} PRIVATE -fsanitize=fuzzer)
endforeach()
