# The library: one set of objects, linked twice. `velmo_tovu` is the shared
# library that hosts load (libvelmo_tovu.so, velmo_tovu.dll); `tovu_static` is
# the same code as an archive, so that unit tests can reach internal classes.
#
# Sources are found by folder. A file named *_win32.cpp builds only for
# Windows, *_posix.cpp only elsewhere.

file(GLOB_RECURSE TOVU_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/common/*.cpp
  ${PROJECT_SOURCE_DIR}/src/*.cpp
  ${PROJECT_SOURCE_DIR}/debug/*.cpp)
if(WIN32)
  list(FILTER TOVU_SOURCES EXCLUDE REGEX "_posix\\.cpp$")
else()
  list(FILTER TOVU_SOURCES EXCLUDE REGEX "_win32\\.cpp$")
endif()

set(TOVU_INCLUDE_DIRS
  ${PROJECT_SOURCE_DIR}
  ${PROJECT_SOURCE_DIR}/common/includes
  ${PROJECT_SOURCE_DIR}/common/utils
  ${PROJECT_SOURCE_DIR}/src/vnt/include
  ${PROJECT_SOURCE_DIR}/src/vnt/src
  ${PROJECT_SOURCE_DIR}/src/vnt/wrapper
  ${PROJECT_SOURCE_DIR}/debug/rtc
  ${PROJECT_SOURCE_DIR}/debug/rtc/event_triggers)

# Texts the logger prints at every rebuild.
execute_process(COMMAND git rev-parse --short=12 HEAD
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  OUTPUT_VARIABLE TOVU_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET RESULT_VARIABLE _tovu_git_rc)
if(NOT _tovu_git_rc EQUAL 0 OR TOVU_COMMIT STREQUAL "")
  set(TOVU_COMMIT "unknown")
endif()
if(DEFINED ENV{TOVU_BUILD_NUMBER})
  set(TOVU_BUILD_NUMBER "$ENV{TOVU_BUILD_NUMBER}")
else()
  set(TOVU_BUILD_NUMBER "0")
endif()

add_library(tovu_options INTERFACE)
target_include_directories(tovu_options INTERFACE ${TOVU_INCLUDE_DIRS})
target_link_libraries(tovu_options INTERFACE tovu_thirdparty)
if(WIN32)
  target_compile_definitions(tovu_options INTERFACE _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
  target_link_libraries(tovu_options INTERFACE shell32)
endif()
target_compile_options(tovu_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wno-unused-parameter>)

add_library(tovu_objects OBJECT ${TOVU_SOURCES})
target_link_libraries(tovu_objects PUBLIC tovu_options)
target_compile_definitions(tovu_objects PRIVATE TOVU_BUILDING_LIBRARY)
target_compile_options(tovu_objects PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>)
set_target_properties(tovu_objects PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_precompile_headers(tovu_objects PRIVATE ${PROJECT_SOURCE_DIR}/common/includes/tovu_pch.h)
if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Unique symbols (inline statics of the standard headers) would make the
  # dynamic loader keep the library mapped for good after dlclose, with its
  # flush thread still running.
  target_compile_options(tovu_objects PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-gnu-unique>)
endif()

add_library(velmo_tovu SHARED $<TARGET_OBJECTS:tovu_objects>)
target_link_libraries(velmo_tovu PRIVATE tovu_options)
target_include_directories(velmo_tovu INTERFACE ${PROJECT_SOURCE_DIR}/common/includes)
if(WIN32)
  # velmo_tovu.dll, importing only system DLLs: the C and C++ runtimes and the
  # thread library are linked in.
  set_target_properties(velmo_tovu PROPERTIES PREFIX "" IMPORT_PREFIX "lib")
  target_link_options(velmo_tovu PRIVATE -static -static-libgcc -static-libstdc++)
else()
  target_link_options(velmo_tovu PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/velmo_tovu.map)
  set_target_properties(velmo_tovu PROPERTIES LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/velmo_tovu.map)
endif()

add_library(tovu_static STATIC $<TARGET_OBJECTS:tovu_objects>)
target_link_libraries(tovu_static PUBLIC tovu_options)
target_compile_definitions(tovu_static INTERFACE TOVU_STATIC_LINK)

# Only the logger prints the build texts; keeping them off every other file
# lets cached objects survive a new commit.
set_source_files_properties(${PROJECT_SOURCE_DIR}/common/utils/tovu_logger.cpp PROPERTIES
  COMPILE_DEFINITIONS "TOVU_VERSION=\"${PROJECT_VERSION}\";TOVU_COMMIT=\"${TOVU_COMMIT}\";TOVU_BUILD_NUMBER=\"${TOVU_BUILD_NUMBER}\"")
