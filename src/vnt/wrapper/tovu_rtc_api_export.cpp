// The bridge exports: engines and event handlers for C callers.
#include <new>

#include "impl/api_engine_teardowns.h"
#include "tovu_event_handler.h"
#include "tovu_rtc_api_engine.h"
#include "velmo_tovu.h"

using velmo::tovu::CEventHandlerAdapter;
using velmo::tovu::TovuApiEngine;
using velmo::tovu::TovuEventHandler;
using velmo::tovu::TovuRtcApiEngineImpl;

// Null when the engine cannot be allocated.
TOVU_EXTERN_C TOVU_API void* CreateTovuApiEngine(void* rtcEngine) {
  // Runs runWaitingApiEngineTeardowns before constructing, so every create call goes through that
  // step first.
  velmo::tovu::runWaitingApiEngineTeardowns();
  // nothrow new returns null on allocation failure instead of throwing across the C boundary. The
  // host's pointer is reinterpreted as an IRtcEngine* without any check.
  TovuApiEngine* engine = new (std::nothrow) TovuRtcApiEngineImpl(static_cast<velmo::rtc::IRtcEngine*>(rtcEngine));
  return engine;
}

// Lowercase alias that forwards to CreateTovuApiEngine, so both names behave the same.
TOVU_EXTERN_C TOVU_API void* createTovuRtcEngine(void* rtcEngine) { return CreateTovuApiEngine(rtcEngine); }

TOVU_EXTERN_C TOVU_API void DestroyTovuApiEngine(void* engine) {
  // Destruction goes through destroyApiEngine rather than a direct delete.
  velmo::tovu::destroyApiEngine(static_cast<TovuApiEngine*>(engine));
}

TOVU_EXTERN_C TOVU_API void destroyTovuRtcEngine(void* engine) { DestroyTovuApiEngine(engine); }

TOVU_EXTERN_C TOVU_API void AwaitTovuApiEngineDestroys() { velmo::tovu::awaitApiEngineTeardowns(); }

TOVU_EXTERN_C TOVU_API int CallTovuApi(void* engine, ApiParam* param) {
  // A null engine answers TOVU_ERR_NULL_ENGINE. param is not checked here and is passed on as
  // given.
  if (!engine) return TOVU_ERR_NULL_ENGINE;
  return static_cast<TovuApiEngine*>(engine)->CallTovuApi(param);
}

// The record is read once; only its onEvent is kept.
TOVU_EXTERN_C TOVU_API void* CreateTovuEventHandler(CEventHandler* handler) {
  // A null record gives a null handler.
  if (!handler) return nullptr;
  TovuEventHandler* adapter = new (std::nothrow) CEventHandlerAdapter(handler->onEvent);
  return adapter;
}

// Deletes through the TovuEventHandler base pointer. Deleting a null pointer does nothing.
TOVU_EXTERN_C TOVU_API void DestroyTovuEventHandler(void* handler) { delete static_cast<TovuEventHandler*>(handler); }
