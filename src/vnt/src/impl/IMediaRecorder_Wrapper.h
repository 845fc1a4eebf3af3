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
#include "impl/object_teardowns.h"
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

  // The manager's destroy, in three steps. close: at once, on any thread,
  // every handler goes (no wait inside a handler) and none is added any
  // more. leave: at once, on any thread, the wrapper stops using the
  // recorder; when it was the recorder's last user, the recorder's destroy
  // is decided (see the state table in the .cpp). teardown, outside
  // handlers: letGo, then once no handler call through the bridge runs on
  // another thread (which it tells `end`), the SDK engine's destroy of the
  // recorder when this wrapper decided one and no create has taken the
  // recorder back (its code is answered, else 0). A destroy that handlers
  // brought about begins at the SDK only once their deliveries have ended:
  // when one is still under way, the destroy is left to a task that holds
  // `end` and runs once they have, and teardown answers 0. Any one begins
  // only once the calls through the recorder under way on other threads
  // have ended (see the .cpp). letGo alone takes the recorder (null when a
  // teardown took it already) and detaches the bridge while the recorder
  // holds it: what a wrapper made for nothing does.
  void close();
  // `in`: the delivery whose handler brought the leave about (by default
  // the one running on this thread, if any).
  void leave(std::shared_ptr<DeliveryEnd> in = DeliveryEnd::current());
  // The deliveries whose end the destroy that this wrapper's leave decided
  // waits for; empty when it decided none, or none of them.
  DeferredSdkCalls::Ends destroyHeldFor() const;
  int teardown(const TeardownEnd& end = TeardownEnd());
  ::velmo::rtc::RefPtr<::velmo::rtc::IMediaRecorder> letGo();

  // What a create does with the recorder the SDK answered.
  enum class CreateOutcome {
    kEntered,    // it has the recorder: `enter` ran
    kAskAgain,   // the answer may be a recorder the SDK has destroyed since: ask the SDK again now
    kDestroying  // the SDK is destroying that recorder: ask again once awaitDestroyed has returned
  };
  // The record of every recorder's users, over every API engine. A create
  // tells createBegins before it asks the SDK and createEnds, with the stamp
  // that createBegins answered, once it has the SDK's answer (null for
  // none); neither waits. When the create may have the recorder, `enter`
  // runs in the record's step and answers whether the create made a new
  // user (which it counts; see counted()).
  static uint64_t createBegins();
  static CreateOutcome createEnds(uint64_t start, const ::velmo::rtc::IMediaRecorder* recorder,
                                  const std::function<bool()>& enter);
  // Returns once the SDK's destroy of `recorder` is not running; false, at
  // once, where it may not wait: inside a handler, in the library's own
  // work that destroys wait for (TeardownWorkScope: the SDK calling back
  // from it), or on the thread that runs that destroy.
  static bool awaitDestroyed(const ::velmo::rtc::IMediaRecorder* recorder);
  // Marks this wrapper as a counted user; from createEnds' `enter` only.
  void counted() { counted_ = true; }

  // The "nativeHandle" of the recorder.
  const std::string& nativeHandle() const;

 private:
  // The SDK's destroy of `recorder` that `decision` decided, unless a
  // create took the recorder back meanwhile (then 0, and nothing is made).
  static int destroyDecided(::velmo::rtc::IRtcEngine* rtcEngine,
                            ::velmo::rtc::RefPtr<::velmo::rtc::IMediaRecorder> recorder, uint64_t decision);

  // destroyDecided, made now; or, while another API engine's hand-over of
  // the recorder's slot that tried this wrapper's bridge is under way (the
  // SDK's destroy takes the slot's turn, and that turn's attach may wait for
  // the other engine's deliveries), made right after that turn on its thread
  // (then 0); the work left to that hand-over keeps `end`.
  int destroyDecidedAfterHandOvers(::velmo::rtc::RefPtr<::velmo::rtc::IMediaRecorder> recorder, uint64_t decision,
                                   const TeardownEnd& end);

  ObserverAttachment::Target target(::velmo::rtc::RefPtr<::velmo::rtc::IMediaRecorder> recorder);
  ObserverSlot slot() const { return ObserverSlot{recorder_object_, 0}; }

  BridgePtr<MediaRecorderObserver> observer_;
  const void* const recorder_object_;
  DeferredSdkCalls& later_;
  ObserverAttachment attachment_;
  // A call through this wrapper begins (false once it has left the
  // recorder: the call answers as an unknown handle does) and ends; the
  // SDK's destroy of the recorder waits for the calls under way.
  bool beginCall();
  void endCall();

  // Under the record's lock: whether it counts as a user of the recorder,
  // and the destroy that its leave decided (0 for none) until a teardown
  // takes it, with the deliveries of the recorder's leavers that its SDK
  // side waits for.
  bool counted_ = false;
  uint64_t decision_ = 0;
  DeferredSdkCalls::Ends held_for_;
  // Guards sdk_interface_, which a teardown takes while other calls run. A
  // leaf and the wrapper's only lock: nothing is called while it is held.
  mutable std::mutex recorder_mutex_;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
