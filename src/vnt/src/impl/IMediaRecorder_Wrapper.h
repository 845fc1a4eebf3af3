// The JSON face of one SDK media recorder ("MediaRecorder_..." APIs, reached
// through IMediaRecorderManager) and owner of the recorder's event bridge.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "gen/velmo_rtc_IMediaRecorderWrapperGen.h"
#include "tovu_event_handler.h"

namespace velmo {
namespace tovu {
namespace rtc {

class MediaRecorderObserver;

class IMediaRecorderWrapper : public velmo_rtc_IMediaRecorderWrapperGen {
 public:
  IMediaRecorderWrapper(::velmo::rtc::IRtcEngine* rtcEngine,
                        ::velmo::rtc::RefPtr<::velmo::rtc::IMediaRecorder> recorder);
  // Detaches the bridge from the recorder, then asks the SDK engine to
  // destroy the recorder unless a destroy was asked for already.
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

  int setMediaRecorderObserver(const json& params, json& result) override;
  // Takes the handler off the bridge's list; the bridge stays set on the
  // recorder, so a later set adds a handler without an SDK call.
  int unsetMediaRecorderObserver(const json& params, json& result);

  // Only for the manager: hands the recorder to the SDK engine for
  // destruction and answers its code in "result". Whatever the SDK answers,
  // the wrapper is done with the recorder afterwards: its bridge is detached
  // first and the recorder is never handed over a second time.
  int destroyMediaRecorder(const json& params, json& result);

  // The "nativeHandle" of the recorder.
  const std::string& nativeHandle() const;

 private:
  // Detaches the bridge when the recorder holds it; `force` forgets it even
  // when the recorder refuses.
  int detachBridge(const ::velmo::rtc::RefPtr<::velmo::rtc::IMediaRecorder>& recorder, bool force);
  // The recorder, and clears sdk_interface_ (the reference moves to the caller).
  ::velmo::rtc::RefPtr<::velmo::rtc::IMediaRecorder> takeRecorder();

  BridgePtr<MediaRecorderObserver> observer_;
  // Guards sdk_interface_, which a destroy changes while other calls run. A
  // leaf and the wrapper's only lock: nothing is called while it is held.
  mutable std::mutex recorder_mutex_;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
