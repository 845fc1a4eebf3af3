// The JSON face of one SDK media recorder ("MediaRecorder_..." APIs, reached
// through IMediaRecorderManager) and owner of the recorder's event bridge.
//
// Within one API engine there is one wrapper per live recorder: the SDK
// hands out the same recorder again for a stream whose recorder is live, and
// the manager then keeps the wrapper it has. API engines built on one SDK
// engine may each have a wrapper of the same recorder, so the bridge's
// attachment goes through ObserverAttachment, and the wrappers that use a
// recorder are counted over every API engine: the SDK destroys the recorder
// once, when the last of them lets go (an engine going never destroys what
// another engine still records with).
#pragma once

#include <cstdint>
#include <functional>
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
  // `later` (the API engine's, which outlives the wrapper) runs what a
  // handler leaves to the SDK.
  IMediaRecorderWrapper(::velmo::rtc::IRtcEngine* rtcEngine, ::velmo::rtc::RefPtr<::velmo::rtc::IMediaRecorder> recorder,
                        DeferredSdkCalls& later);
  // Unless a teardown took the recorder: detaches the bridge from it, then
  // asks the SDK engine to destroy it. A bridge the recorder kept outlives
  // the wrapper, without handlers.
  ~IMediaRecorderWrapper() override;

  // Every call runs without the table's lock. A recorder event raised inside
  // a recorder call may reach a handler that destroys the recorder, and the
  // SDK's unset and destroy may wait for callbacks in progress on other
  // threads, whose handlers may call this recorder: a lock held around the
  // outer call would deadlock them. The wrapper's state needs none: the
  // bridge never changes while calls run, its attachment is settled one
  // caller at a time, and sdk_interface_ has recorder_mutex_.
  int CallApi(const char* apiName, const json& params, json& result) override;

  // A new reference to the recorder, null once a teardown took it. Leaves
  // both codes alone: no query is made.
  ::velmo::rtc::RefPtr<::velmo::rtc::IMediaRecorder> getInterface(int* queryResult, int* errorCode) override;

  // Adds the handler and attaches the bridge. One that finds the recorder
  // destroyed answers "result" -2, as a call by an unknown handle does: its
  // handler was not added.
  int setMediaRecorderObserver(const json& params, json& result) override;
  // Takes the handler off the bridge's list; the bridge stays set on the
  // recorder, so a later set adds a handler without an SDK call. When the
  // last handler left a bridge that the recorder holds, the recorder goes to
  // the newest other wrapper of it (another API engine's) that has handlers;
  // with none, nothing reaches the SDK.
  int unsetMediaRecorderObserver(const json& params, json& result);

  // A create handed the live recorder back: the handlers set so far go
  // (outside handlers, once their calls on other threads have ended); the
  // bridge stays and takes new handlers, and meanwhile yields the recorder
  // as an unset of the last handler does.
  void clearHandlers();

  // The manager's destroy, in two steps. close: at once, on any thread,
  // every handler goes (no wait inside a handler) and none is added any
  // more. teardown, outside handlers: letGo, then, when this wrapper was the
  // recorder's last user, the SDK engine's destroy of it (whose code is
  // answered, else 0), then it returns once no handler call through the
  // bridge runs on another thread. letGo alone takes the recorder (null when
  // a teardown took it already) and detaches the bridge while the recorder
  // holds it: what a wrapper made for nothing does.
  void close();
  int teardown();
  ::velmo::rtc::RefPtr<::velmo::rtc::IMediaRecorder> letGo();

  // The count of a recorder's users. A create tells createBegins before it
  // asks the SDK (neither waits) and createEnds, with the start that
  // createBegins answered, once it has its answer (null for none): false
  // when that recorder may be destroyed under the create (its destroy is
  // under way, or was decided after the create began: the SDK's answer may
  // predate the decision), else `enter` runs in the count's step and answers
  // whether the create made a new user (which it counts; see counted()). A
  // teardown destroys the recorder only when its wrapper was the last user,
  // decided at once: a create answered before the decision but not yet
  // entered is turned away instead of waited for. A create outside handlers
  // that was turned away waits with awaitDestroyed before it asks the SDK
  // again.
  static uint64_t createBegins();
  static bool createEnds(uint64_t start, const ::velmo::rtc::IMediaRecorder* recorder,
                         const std::function<bool()>& enter);
  static void awaitDestroyed(const ::velmo::rtc::IMediaRecorder* recorder);
  // Marks this wrapper as a counted user; from createEnds' `enter` only.
  void counted() { counted_ = true; }

  // The "nativeHandle" of the recorder.
  const std::string& nativeHandle() const;

 private:
  // The steps of teardown: whether this wrapper was the recorder's last user
  // (then the recorder's destroy is under way until destroyEnded).
  bool lastUserLeaves(const ::velmo::rtc::RefPtr<::velmo::rtc::IMediaRecorder>& recorder);
  void destroyEnded();
  int destroyRecorder(::velmo::rtc::RefPtr<::velmo::rtc::IMediaRecorder> recorder);

  ObserverAttachment::Target target(::velmo::rtc::RefPtr<::velmo::rtc::IMediaRecorder> recorder);
  ObserverSlot slot() const { return ObserverSlot{recorder_object_, 0}; }

  BridgePtr<MediaRecorderObserver> observer_;
  const void* const recorder_object_;
  ObserverAttachment attachment_;
  // Whether it counts as a user of the recorder (not yet let go of).
  bool counted_ = false;
  // Guards sdk_interface_, which a teardown takes while other calls run. A
  // leaf and the wrapper's only lock: nothing is called while it is held.
  mutable std::mutex recorder_mutex_;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
