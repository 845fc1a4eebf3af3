// The query every wrapper of an engine sub-interface makes: asked of the
// engine until it answers once. A failed query is asked again on the next
// call; a found interface is kept by the wrapper and never asked for again.
#pragma once

#include <atomic>
#include <mutex>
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

// The same query for a wrapper that keeps the interface in `kept`: found
// once, it is kept for the wrapper's life and read without the lock. Until
// then the query, and the store of what it found, run under `mutex`, so that
// two first calls do not both ask. Null, with the codes set as above, when
// there is no engine or the query failed.
template <typename T>
T* queryEngineInterfaceOnce(const ::spdlog::source_loc& caller, ::velmo::rtc::IRtcEngine* engine,
                            ::velmo::rtc::InterfaceId id, std::atomic<T*>& kept, std::mutex& mutex, int* queryResult,
                            int* errorCode) {
  if (T* found = kept.load(std::memory_order_acquire)) {
    if (queryResult) *queryResult = 0;
    return found;
  }
  std::lock_guard<std::mutex> lock(mutex);
  T* found = kept.load(std::memory_order_acquire);
  if (!queryEngineInterfaceOnce<T>(
          caller, engine, id, found != nullptr, [&found](T* answer) { found = answer; }, queryResult, errorCode)) {
    return nullptr;
  }
  kept.store(found, std::memory_order_release);
  return found;
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
