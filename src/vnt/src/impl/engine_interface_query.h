// The query every wrapper of an engine sub-interface makes: asked of the
// engine until it answers once. A failed query is asked again on the next
// call; a found interface is kept by the wrapper and never asked for again.
#pragma once

#include <utility>

#include "sdk/gen/velmo_call_interfaces.h"
#include "tovu_macro.h"
#include "velmo_tovu.h"

namespace velmo {
namespace tovu {
namespace rtc {

// False, with `*errorCode` set to not available, when there is no engine.
// Otherwise, when the wrapper has no interface yet (`have` false), queries
// `id` and hands what the engine found to `keep`; `*queryResult` gets the
// query's code (0 when nothing was asked). `caller` is the wrapper's
// TOVU_SOURCE_LOC: the error lines name the wrapper that asked, not this
// header.
template <typename T, typename Keep>
bool queryEngineInterfaceOnce(const ::spdlog::source_loc& caller, ::velmo::rtc::IRtcEngine* engine,
                              ::velmo::rtc::InterfaceId id, bool have, Keep&& keep, int* queryResult, int* errorCode) {
  if (!engine) {
    if (errorCode) *errorCode = TOVU_ERR_NOT_AVAILABLE;
    TOVU_LOG_AT_SOURCE(caller, ::spdlog::level::err, "rtc engine is not initialized");
    return false;
  }
  int code = 0;
  if (!have) {
    void* found = nullptr;
    code = engine->queryInterface(id, &found);
    if (code != 0) {
      TOVU_LOG_AT_SOURCE(caller, ::spdlog::level::err, "queryInterface({}) failed, ret: {}", static_cast<int>(id), code);
    } else {
      std::forward<Keep>(keep)(static_cast<T*>(found));
    }
  }
  if (queryResult) *queryResult = code;
  return true;
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
