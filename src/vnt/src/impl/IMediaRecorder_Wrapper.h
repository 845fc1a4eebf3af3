// The JSON face of one SDK media recorder ("MediaRecorder_..." APIs, reached
// through IMediaRecorderManager) and owner of the recorder's event bridge.
//
// The SDK hands out the same recorder again for a stream whose recorder is
// live, so several wrappers may name one recorder in turn: the bridge's
// attachment goes through ObserverAttachment, and a wrapper replaced by a
// newer one lets go of the recorder without destroying it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "gen/velmo_rtc_IMediaRecorderWrapperGen.h"
#include "impl/deferred_sdk_calls.h"
#include "impl/observer_attachments.h"
#include "tovu_event_handler.h"

namespace velmo {
namespace tovu {
namespace rtc {

class MediaRecorderObserver;

class IMediaRecorderWrapper : public velmo_rtc_IMediaRecorderWrapperGen,
                              public std::enable_shared_from_this<IMediaRecorderWrapper> {
 public:
  // `later` (the manager's, which outlives the wrapper) runs what a handler
  // leaves to the SDK.
  IMediaRecorderWrapper(::velmo::rtc::IRtcEngine* rtcEngine, ::velmo::rtc::RefPtr<::velmo::rtc::IMediaRecorder> recorder,
                        DeferredSdkCalls& later);
  // Unless a teardown ran: detaches the bridge from the recorder, then asks
  // the SDK engine to destroy the recorder.
  ~IMediaRecorderWrapper() override;

  // Every call runs without the table's lock. A recorder event raised inside
  // a recorder call may reach a handler that destroys the recorder, and the
  // SDK's unset and destroy may wait for callbacks in progress on other
  // threads, whose handlers may call this recorder: a lock held around the
  // outer call would deadlock them. The wrapper's state needs none: the
  // bridge never changes while calls run, its flag is atomic, and
  // sdk_interface_ has recorder_mutex_.
  int CallApi(const char* apiName, const json& params, json& result) override;

  // A new reference to the recorder, null once it was handed to the SDK
  // engine for destruction. Leaves both codes alone: no query is made.
  ::velmo::rtc::RefPtr<::velmo::rtc::IMediaRecorder> getInterface(int* queryResult, int* errorCode) override;

  // Adds the handler and attaches the bridge. One that finds the recorder
  // destroyed answers "result" -2, as a call by an unknown handle does: its
  // handler was not added.
  int setMediaRecorderObserver(const json& params, json& result) override;
  // Takes the handler off the bridge's list; the bridge stays set on the
  // recorder, so a later set adds a handler without an SDK call.
  int unsetMediaRecorderObserver(const json& params, json& result);

  // The manager's destroy, in two steps. close: at once, on any thread, every
  // handler goes (no wait inside a handler) and none is added any more.
  // teardown, outside handlers: the bridge is detached while the recorder
  // holds it; with `destroy` the SDK engine is asked to destroy the recorder
  // (whose code is answered, else 0); then it returns once no handler call
  // through the bridge runs on another thread. Either way the wrapper is done
  // with the recorder: its destruction never destroys it again.
  void close();
  int teardown(bool destroy);

  // The "nativeHandle" of the recorder.
  const std::string& nativeHandle() const;

 private:
  int settle(ObserverAttachment::Request request);
  ObserverAttachment::Calls sdkCalls(::velmo::rtc::RefPtr<::velmo::rtc::IMediaRecorder> recorder);
  ObserverSlot slot() const { return ObserverSlot{recorder_object_, 0}; }
  // The recorder, and clears sdk_interface_ (the reference moves to the caller).
  ::velmo::rtc::RefPtr<::velmo::rtc::IMediaRecorder> takeRecorder();

  BridgePtr<MediaRecorderObserver> observer_;
  const void* const recorder_object_;
  DeferredSdkCalls& later_;
  ObserverAttachment attachment_;
  // Whether the recorder refused to let go of the bridge.
  std::atomic<bool> bridge_kept_{false};
  // Guards sdk_interface_, which a destroy changes while other calls run. A
  // leaf and the wrapper's only lock: nothing is called while it is held.
  mutable std::mutex recorder_mutex_;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
