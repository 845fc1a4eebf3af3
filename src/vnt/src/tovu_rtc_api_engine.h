// The API engine: the object behind every CallTovuApi. It keeps one wrapper
// per SDK interface under the interface's prefix and runs each call through
// the same path: log (secrets masked), route, parse, inject the caller's
// addresses, run the wrapper, serialise and hand the result back.
//
// Engines cross the C boundary as void*: always convert to TovuApiEngine*
// first (the exports and the debug engine do), never to a derived type.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "tovu_api_wrapper_base.h"
#include "velmo_tovu.h"

namespace velmo {
namespace rtc {
class IRtcEngine;
}  // namespace rtc

namespace tovu {

class DeliveryEnd;
class TovuRtcRenderingImpl;

namespace rtc {
class DeferredSdkCalls;
class IMediaRecorderManager;
class IRtcEngineWrapper;
}  // namespace rtc

class TovuApiEngine {
 public:
  virtual ~TovuApiEngine() = default;
  virtual int CallTovuApi(ApiParam* param) = 0;
  // The first step of a destroy asked for from inside a handler, at once and
  // without waiting: no handler call starts through the engine's bridges any
  // more. The rest is the destructor's, on another thread.
  virtual void closeEventHandlers() {}
  // The next step of such a destroy, on that thread, before the destructor,
  // for the delivery `madeIn` that made it (null: the SDK calling back from
  // the library's own work made it): does what it can without waiting for
  // a delivery's end, and answers a delivery still under way on another
  // thread whose end the rest waits for (a recorder destroy held for the
  // handlers that brought the recorder down), so that the thread need not
  // wait for it; null once nothing is left to wait for. Made again once
  // that delivery has ended, until it answers null; then the destructor
  // runs.
  virtual std::shared_ptr<DeliveryEnd> prepareDestroy(const std::shared_ptr<DeliveryEnd>& madeIn) {
    return nullptr;
  }
};

class TovuRtcApiEngineImpl : public TovuApiEngine {
 public:
  // rtcEngine may be null: the engine wrapper then creates the SDK engine
  // and owns it.
  explicit TovuRtcApiEngineImpl(velmo::rtc::IRtcEngine* rtcEngine);
  ~TovuRtcApiEngineImpl() override;
  TovuRtcApiEngineImpl(const TovuRtcApiEngineImpl&) = delete;
  TovuRtcApiEngineImpl& operator=(const TovuRtcApiEngineImpl&) = delete;

  // Not thread-safe for callers that pass no result buffer: the engine's own
  // buffer is shared by every such call.
  int CallTovuApi(ApiParam* param) override;
  void closeEventHandlers() override;
  std::shared_ptr<DeliveryEnd> prepareDestroy(const std::shared_ptr<DeliveryEnd>& madeIn) override;

  // The rendering implementation, borrowed (the engine keeps ownership).
  TovuRtcRenderingImpl* rendering() const { return rendering_.get(); }

  // Runs what handlers left to the SDK for this engine's objects (see
  // DeferredSdkCalls); destruction does it too. The owner of an engine may
  // run each such call in a context of its own (the debug engine does, as
  // its client of the fake SDK); set before the first call.
  void drainDeferredSdkCalls();
  void setDeferredSdkCallScope(std::function<void(const std::function<void()>&)> scope);

 protected:
  // Puts `wrapper` under `prefix`, replacing any wrapper there. The
  // constructor fills the map; tests use this to route into a wrapper of
  // their own.
  void setWrapper(const std::string& prefix, std::shared_ptr<ApiWrapperBase> wrapper);

 private:
  // Hands `text` back through the caller's buffer or the engine's own;
  // answers `code`, or TOVU_ERR_TRUNCATED when the text had to be cut.
  int writeResult(ApiParam* param, const std::string& text, int code);
  // The destroy's first steps, once: the handler lists closed, what handlers
  // left to the SDK run but for the held recorder destroys, the wrappers
  // and the engine wrapper's slots gone.
  void letWrappersGo();

  // First: the wrappers post to it, and it outlives them.
  std::unique_ptr<rtc::DeferredSdkCalls> deferred_sdk_calls_;
  std::shared_ptr<rtc::IRtcEngineWrapper> rtc_engine_wrapper_;
  std::unordered_map<std::string, std::shared_ptr<ApiWrapperBase>> wrappers_;
  std::shared_ptr<TovuRtcRenderingImpl> rendering_;
  char* result_buffer_ = nullptr;  // C allocator; grows, never shrinks
  bool wrappers_gone_ = false;      // letWrappersGo has run
  // The delivery whose handler destroyed the engine (see prepareDestroy);
  // null when it was destroyed outside deliveries.
  std::shared_ptr<DeliveryEnd> destroyed_in_;
  // Also in wrappers_; its recorders' destroys are made first.
  std::shared_ptr<rtc::IMediaRecorderManager> recorder_manager_;
  size_t result_buffer_capacity_ = TOVU_RESULT_BUFFER_SIZE;
};

}  // namespace tovu
}  // namespace velmo
