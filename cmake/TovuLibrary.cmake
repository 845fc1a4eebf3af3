# The library, in two layers of objects:
#
# - `tovu_core`: the API engine, its tables and wrappers, the data model, the
#   event bridges, rendering and the C exports (common/, src/). It calls the
#   SDK through the SDK's headers (src/vnt/include/sdk) only.
# - `tovu_debug`: the fake SDK that answers every call of this debug build,
#   the debug API engine, the event trigger centre and the debug exports
#   (debug/). It builds on the core.
#
# Both are linked twice: `velmo_tovu` is the shared library that hosts load
# (libvelmo_tovu.so, velmo_tovu.dll); `tovu_static` is the same code as an
# archive, so that unit tests can reach internal classes.
#
# Sources are found by folder. A file named *_win32.cpp builds only for
# Windows, *_posix.cpp only elsewhere.

function(tovu_platform_sources out)
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${ARGN})
  if(WIN32)
    list(FILTER _sources EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER _sources EXCLUDE REGEX "_win32\\.cpp$")
  endif()
  set(${out} ${_sources} PARENT_SCOPE)
endfunction()

tovu_platform_sources(TOVU_CORE_SOURCES
  ${PROJECT_SOURCE_DIR}/common/*.cpp
  ${PROJECT_SOURCE_DIR}/src/*.cpp)
tovu_platform_sources(TOVU_DEBUG_SOURCES
  ${PROJECT_SOURCE_DIR}/debug/*.cpp)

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

# Whether this build instruments its code with sanitizers (the linux-asan and
# linux-tsan presets).
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  set(TOVU_SANITIZED TRUE)
else()
  set(TOVU_SANITIZED FALSE)
endif()

# Compile settings of everything built here (library, tests, benchmarks).
add_library(tovu_options INTERFACE)
target_link_libraries(tovu_options INTERFACE tovu_thirdparty)
if(WIN32)
  target_compile_definitions(tovu_options INTERFACE _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
  target_link_libraries(tovu_options INTERFACE shell32)
endif()
target_compile_options(tovu_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wno-unused-parameter>)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # The SDK's music player adds an open() by song code beside the media
  # player's open() by URL, as the SDK's own headers have it.
  target_compile_options(tovu_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-overloaded-virtual>)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # The library's archive is linked into test programs compiled at another
  # level. GCC's interprocedural register allocation lets a caller keep values
  # in registers that its own copy of an inline function leaves alone, but
  # the linker keeps one copy of each inline function for the whole program,
  # maybe one compiled elsewhere that uses those registers.
  target_compile_options(tovu_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-fno-ipa-ra>)
endif()

# Settings of the library's own objects.
function(tovu_library_objects target)
  target_link_libraries(${target} PUBLIC tovu_options)
  target_compile_definitions(${target} PRIVATE TOVU_BUILDING_LIBRARY)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Unique symbols (inline statics of the standard headers) would make the
    # dynamic loader keep the library mapped for good after dlclose, with its
    # flush thread still running.
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-gnu-unique>)
  endif()
endfunction()

add_library(tovu_core OBJECT ${TOVU_CORE_SOURCES})
tovu_library_objects(tovu_core)
target_include_directories(tovu_core PUBLIC
  ${PROJECT_SOURCE_DIR}/common/includes
  ${PROJECT_SOURCE_DIR}/common/utils
  ${PROJECT_SOURCE_DIR}/src/vnt/include
  ${PROJECT_SOURCE_DIR}/src/vnt/src)
target_precompile_headers(tovu_core PRIVATE ${PROJECT_SOURCE_DIR}/common/includes/tovu_pch.h)

add_library(tovu_debug OBJECT ${TOVU_DEBUG_SOURCES})
tovu_library_objects(tovu_debug)
target_link_libraries(tovu_debug PUBLIC tovu_core)
target_include_directories(tovu_debug PUBLIC
  ${PROJECT_SOURCE_DIR}/debug/rtc
  ${PROJECT_SOURCE_DIR}/debug/rtc/event_triggers)
target_precompile_headers(tovu_debug REUSE_FROM tovu_core)

add_library(velmo_tovu SHARED)
target_link_libraries(velmo_tovu PRIVATE tovu_core tovu_debug)
# What a host sees: the C headers, the SDK's headers and this debug build's
# exports.
target_include_directories(velmo_tovu INTERFACE
  ${PROJECT_SOURCE_DIR}/common/includes
  ${PROJECT_SOURCE_DIR}/src/vnt/include
  ${PROJECT_SOURCE_DIR}/debug/rtc)
if(WIN32)
  # velmo_tovu.dll, importing only system DLLs: the C and C++ runtimes and the
  # thread library are linked in.
  set_target_properties(velmo_tovu PROPERTIES PREFIX "" IMPORT_PREFIX "lib")
  target_link_options(velmo_tovu PRIVATE -static -static-libgcc -static-libstdc++)
else()
  target_link_options(velmo_tovu PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/velmo_tovu.map)
  set_target_properties(velmo_tovu PROPERTIES LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/velmo_tovu.map)
endif()

add_library(tovu_static STATIC)
target_link_libraries(tovu_static PUBLIC tovu_core tovu_debug)
target_compile_definitions(tovu_static INTERFACE TOVU_STATIC_LINK)

# Only the logger prints the build texts; keeping them off every other file
# lets cached objects survive a new commit.
set_source_files_properties(${PROJECT_SOURCE_DIR}/common/utils/tovu_logger.cpp PROPERTIES
  COMPILE_DEFINITIONS "TOVU_VERSION=\"${PROJECT_VERSION}\";TOVU_COMMIT=\"${TOVU_COMMIT}\";TOVU_BUILD_NUMBER=\"${TOVU_BUILD_NUMBER}\"")


tovu_unity_build(tovu_core)
tovu_unity_build(tovu_debug)

# A plain C program that uses the library. In a sanitizer build it links
# through the C++ compiler, which brings the C++ parts of the sanitizer
# runtimes that the library's objects need.
function(tovu_c_program target)
  if(TOVU_SANITIZED)
    set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX)
  endif()
endfunction()
