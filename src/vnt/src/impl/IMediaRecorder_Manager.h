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

class IMediaRecorderManager : public IMediaRecorderManagerApis<IMediaRecorderManager> {
 public:
  // `later` runs the SDK's side of what handlers ask (the API engine's
  // queue); null gives the manager a queue of its own.
  explicit IMediaRecorderManager(::velmo::rtc::IRtcEngine* rtcEngine, std::shared_ptr<DeferredSdkCalls> later = nullptr);
  // Ends what is deferred, then destroys every remaining recorder wrapper,
  // each of which asks the SDK engine to destroy its recorder.
  ~IMediaRecorderManager() override;

  int CallApi(const char* apiName, const json& params, json& result) override;

  int createMediaRecorder(const json& params, json& result);
  int destroyMediaRecorder(const json& params, json& result);

 private:
  using RecorderPtr = std::shared_ptr<IMediaRecorderWrapper>;

  // The wrapper of the recorder named by `handle`, held for the caller's
  // call; null when none is.
  RecorderPtr find(const std::string& handle);

  // The SDK side of a destroy of `recorder`, named `handle`: the recorder is
  // destroyed unless a create has given the handle to a new wrapper of the
  // same recorder meanwhile.
  int teardownDestroyed(IMediaRecorderWrapper& recorder, const std::string& handle);

  // Guards recorders_ only. It is never held while a recorder wrapper or the
  // SDK runs, so a handler that a recorder event reaches in the middle of a
  // recorder call may call any recorder API again; each call holds the
  // wrapper it runs on, which therefore outlives a concurrent destroy.
  // The manager's table lock is held only to look a name up. Lock order:
  // recorders_mutex_ -> the teardowns' lock (a leaf); the table lock is
  // taken alone, and none is held while a recorder wrapper runs.
  std::mutex recorders_mutex_;
  ::velmo::rtc::IRtcEngine* rtc_engine_;
  std::unordered_map<std::string, RecorderPtr> recorders_;
  // Destroys and replacements under way, by handle; declared last, so that
  // it goes first.
  ObjectTeardowns<std::string, IMediaRecorderWrapper> teardowns_;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
