# Third-party libraries come from Debian's packages; nothing is downloaded.
#
# Linux links the packaged spdlog and fmt libraries. The Windows cross build
# uses the same headers, compiled into the DLL: a folder in the build tree holds
# links to just those three header trees, so that the cross compiler never
# sees the host's C library headers.

add_library(tovu_thirdparty INTERFACE)

if(WIN32)
  set(_tovu_tp ${CMAKE_BINARY_DIR}/thirdparty-include)
  file(MAKE_DIRECTORY ${_tovu_tp})
  foreach(_dir nlohmann spdlog fmt)
    if(NOT EXISTS /usr/include/${_dir})
      message(FATAL_ERROR "/usr/include/${_dir} is missing: install nlohmann-json3-dev, libspdlog-dev and libfmt-dev")
    endif()
    if(NOT EXISTS ${_tovu_tp}/${_dir})
      file(CREATE_LINK /usr/include/${_dir} ${_tovu_tp}/${_dir} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(tovu_thirdparty SYSTEM INTERFACE ${_tovu_tp})
  # Compiled once, in common/utils/tovu_logging_lib_win32.cpp.
  target_compile_definitions(tovu_thirdparty INTERFACE SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL)
else()
  find_package(nlohmann_json 3.10 REQUIRED)
  find_package(fmt REQUIRED)
  find_package(spdlog REQUIRED)
  find_package(Threads REQUIRED)
  target_link_libraries(tovu_thirdparty INTERFACE nlohmann_json::nlohmann_json spdlog::spdlog fmt::fmt Threads::Threads)
endif()

# The library is built without exceptions: the JSON library aborts instead of
# throwing, so every read is guarded by a presence and kind test.
target_compile_definitions(tovu_thirdparty INTERFACE JSON_NOEXCEPTION SPDLOG_NO_EXCEPTIONS)

if(TOVU_BUILD_TESTS)
  if(WIN32)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest_main)
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
  else()
    find_package(GTest REQUIRED)
  endif()
endif()
