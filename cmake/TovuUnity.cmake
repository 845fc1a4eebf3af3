# Unity builds: a target's C++ sources are compiled in groups, one translation
# unit per group. Most of the cost of a cold build is the same heavy headers
# (the JSON library, GoogleTest, the SDK's interfaces and the test doubles
# with their many inline methods) parsed and compiled again for each small
# file; a group pays it once.
#
# Files that define the same file-local names must not share a group. Each
# pattern of TOVU_UNITY_FAMILIES names such a family: its files go to
# different groups (the target gets at least as many groups as its largest
# family has files); the other files fill the groups evenly, in name order.
# A new file whose file-local names clash with another's (an error such as
# "redefinition of ... {anonymous}::..." in a Unity/*.cxx file) joins a family
# here. A file whose names clash with most others' is listed in
# TOVU_UNITY_ALONE and compiled on its own. TOVU_UNITY_BUILD=OFF compiles
# every file on its own.

set(TOVU_UNITY_FAMILIES
  # Hand-written files with helpers of the same name.
  "/src/vnt/src/impl/IVelmoRtcEngine(Ex_wrapper|_wrapper_channel)\\.cpp$"
  "/tests/capi/(spatial_audio|media_engine)_c_api_test\\.cpp$"
  "/tests/core/(api_tables|log_masking)_test\\.cpp$"
  "/tests/engine/engine_(ex|queries)_test\\.cpp$"
  "/tests/engine/engine_(params|settings)_test\\.cpp$"
  "/tests/(core/logger|events/engine_trigger_table|events/engine_events_c_api)_test\\.cpp$"
  "/tests/fake/fake_(sub_objects|engine)_test\\.cpp$"
  "/tests/media/(api_engine_media|trigger_round_trip)_test\\.cpp$"
  "/tests/media_objects/recorder_(c_api|manager)_test\\.cpp$"
  "/tests/media_objects/(music_c_api|transcoder_c_api|transcoder_music_wrappers)_test\\.cpp$")

set(TOVU_UNITY_ALONE
  # Its own Answer beside the one its suite's other files take from
  # engine_test_support.h by a using-directive.
  "/tests/engine/engine_c_api_scenario_test\\.cpp$"
)

function(tovu_unity_build target)
  if(NOT TOVU_UNITY_BUILD)
    return()
  endif()
  get_target_property(_sources ${target} SOURCES)
  set(_cpp "")
  foreach(_src ${_sources})
    if(NOT _src MATCHES "\\.cpp$")
      continue()
    endif()
    set(_alone FALSE)
    foreach(_pattern ${TOVU_UNITY_ALONE})
      if(_src MATCHES "${_pattern}")
        set(_alone TRUE)
      endif()
    endforeach()
    if(NOT _alone)
      list(APPEND _cpp ${_src})
    endif()
  endforeach()
  list(SORT _cpp)
  list(LENGTH _cpp _count)
  if(_count LESS 2)
    return()
  endif()

  # Families first, each dealt over the groups; then the rest, each to the
  # group with the fewest files.
  math(EXPR _groups "(${_count} + ${TOVU_UNITY_BATCH_SIZE} - 1) / ${TOVU_UNITY_BATCH_SIZE}")
  set(_rest ${_cpp})
  set(_family_index 0)
  foreach(_pattern ${TOVU_UNITY_FAMILIES})
    set(_members ${_rest})
    list(FILTER _members INCLUDE REGEX "${_pattern}")
    list(FILTER _rest EXCLUDE REGEX "${_pattern}")
    list(LENGTH _members _size)
    if(_size GREATER _groups)
      set(_groups ${_size})
    endif()
    set(_family_${_family_index} ${_members})
    math(EXPR _family_index "${_family_index} + 1")
  endforeach()

  math(EXPR _last "${_groups} - 1")
  foreach(_g RANGE ${_last})
    set(_load_${_g} 0)
  endforeach()
  macro(_tovu_put src group)
    set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${target}_${group}")
    math(EXPR _load_${group} "${_load_${group}} + 1")
  endmacro()

  set(_next 0)
  math(EXPR _families_last "${_family_index} - 1")
  foreach(_f RANGE ${_families_last})
    foreach(_src ${_family_${_f}})
      _tovu_put(${_src} ${_next})
      math(EXPR _next "(${_next} + 1) % ${_groups}")
    endforeach()
  endforeach()
  foreach(_src ${_rest})
    set(_best 0)
    foreach(_g RANGE ${_last})
      if(_load_${_g} LESS _load_${_best})
        set(_best ${_g})
      endif()
    endforeach()
    _tovu_put(${_src} ${_best})
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
