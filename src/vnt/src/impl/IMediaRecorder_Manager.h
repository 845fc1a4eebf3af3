// The "MediaRecorder" wrapper: creates and destroys recorders through the SDK
// engine, names each by its "nativeHandle" and forwards every "MediaRecorder_"
// call to the recorder wrapper that the call's handle names.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "sdk/gen/velmo_call_interfaces.h"
#include "gen/IMediaRecorderManagerApis.h"
#include "impl/deferred_sdk_calls.h"
#include "impl/object_teardowns.h"
#include "tovu_api_wrapper_base.h"

namespace velmo {
namespace tovu {
namespace rtc {

class IMediaRecorderWrapper;

class IMediaRecorderManager : public IMediaRecorderManagerApis<IMediaRecorderManager>,
                              public std::enable_shared_from_this<IMediaRecorderManager> {
 public:
  // `later` (the API engine's, which outlives the manager) runs the SDK's
  // side of what handlers ask. Held by a shared_ptr: a deferred destroy
  // holds the manager until it has run.
  IMediaRecorderManager(::velmo::rtc::IRtcEngine* rtcEngine, DeferredSdkCalls& later);
  // Destroys every remaining recorder wrapper, each of which asks the SDK
  // engine to destroy its recorder.
  ~IMediaRecorderManager() override;

  int CallApi(const char* apiName, const json& params, json& result) override;
  void closeEventHandlers() override;
  // The engine's destroy, with its handlers closed: every recorder wrapper
  // is closed, leaves its recorder (for the delivery `destroyedIn` whose
  // handler destroyed the engine, null for none) and makes its destroy's
  // SDK side here, whoever still holds it.
  void endRecorders(const std::shared_ptr<DeliveryEnd>& destroyedIn);

  int createMediaRecorder(const json& params, json& result);
  int destroyMediaRecorder(const json& params, json& result);

 private:
  using RecorderPtr = std::shared_ptr<IMediaRecorderWrapper>;

  // The wrapper of the recorder named by `handle`, held for the caller's
  // call; null when none is.
  RecorderPtr find(const std::string& handle);
  // Outside handlers, returns once the destroys of `handle` under way in
  // this engine are over, their SDK destroys of the recorder made, but for
  // one held for a delivery still under way (ObjectTeardowns::await): what
  // an unset, a destroy and a second destroy end with.
  void awaitEndsOf(const std::string& handle);

  // Guards recorders_. It is never held while a recorder wrapper or the SDK
  // runs, so a handler that a recorder event reaches in the middle of a
  // recorder call may call any recorder API again; each call holds the
  // wrapper it runs on, which therefore outlives a concurrent destroy. The
  // manager's table lock is held only to look a name up. Lock order: the
  // process-wide count of recorder users (IMediaRecorderWrapper) ->
  // recorders_mutex_ -> the teardowns' lock (a leaf) and a wrapper's handler
  // list lock; the table lock is taken alone.
  std::mutex recorders_mutex_;
  ::velmo::rtc::IRtcEngine* rtc_engine_;
  // One wrapper per live recorder, by handle.
  std::unordered_map<std::string, RecorderPtr> recorders_;
  // Destroys under way, by handle; declared last, so that it goes first.
  ObjectTeardowns<std::string, IMediaRecorderWrapper> teardowns_;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
