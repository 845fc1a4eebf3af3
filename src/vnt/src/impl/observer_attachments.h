// Attaching a wrapper's bridges to the observer slots of SDK objects, and the
// one record of which bridge each slot holds.
//
// An SDK object keeps one observer per slot (a player its source observer,
// the media engine its face info observer...): attaching a bridge replaces
// the one held, detaching drops whichever is held. Several wrappers may share
// one SDK object: API engines built on one SDK engine share its media engine
// and its transcoder, and a recorder created again for a live stream is the
// same object. So whether the SDK holds a bridge is kept here, once, per slot
// (an SDK object and a number of its wrapper's choosing), and every wrapper
// reads and writes it through an ObserverAttachment:
// - a bridge is attached whenever its wrapper wants it and the slot does not
//   hold it, whoever attached something else since;
// - a bridge is detached only while the slot holds it, so one wrapper
//   leaving never silences another wrapper's handlers.
// The SDK calls for one slot are made one caller at a time (the slot's
// turn), by whichever caller holds the turn, and the record is written in
// the same turn: it never disagrees with what the SDK answered.
//
// Threads. No lock is held across the SDK's calls: a detach may wait for
// callbacks in progress, whose handlers may register or unregister on this
// very slot. Outside a handler a request waits for the slot's turn and
// returns once it is in effect, with the SDK's code. From inside a handler
// nothing waits: an attach runs at once when the slot is free and holds no
// other bridge; anything else (a detach, a replacement, a busy slot) is left
// to the API engine's DeferredSdkCalls, and the request answers 0.
//
// Lock order: the record's mutex and an attachment's mutex are leaves. Nobody
// holds either while waiting for a turn or while calling the SDK.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "tovu_event_handler.h"

namespace velmo {
namespace tovu {
namespace rtc {

// One observer slot of one SDK object.
struct ObserverSlot {
  const void* object = nullptr;
  int kind = 0;
};

// The state of one bridge of a wrapper towards its slot.
class ObserverAttachment {
 public:
  enum class Request {
    kAttach,           // a register: the bridge is wanted, with or without a handler
    kDetachWhenEmpty,  // an unregister took a handler off: wanted while others listen
    kSettle,           // no new request: put the SDK in line with the last one
  };

  // The SDK's side of the bridge on its slot; each answers the SDK's code.
  struct Calls {
    std::function<int()> attach;
    std::function<int()> detach;
  };

  // Called instead of waiting, from inside a handler: the wrapper posts a
  // kSettle of this attachment to its DeferredSdkCalls, keeping itself alive.
  using Defer = std::function<void()>;

  ObserverAttachment() = default;
  ObserverAttachment(const ObserverAttachment&) = delete;
  ObserverAttachment& operator=(const ObserverAttachment&) = delete;

  // Records `request` for `bridge` (always the same one) and puts the SDK
  // in line with it (see the file comment); answers the code of the SDK call
  // that made it so, 0 when none was needed or the work was deferred. A
  // detach the SDK refuses outside a handler puts `removed` (the handler the
  // unregister took off) back on the list, so that the caller can try again.
  int settle(EventHandlerList& bridge, Request request, const ObserverSlot& slot, const Calls& calls,
             const Defer& defer, TovuEventHandler* removed = nullptr);

  // The wrapper lets the bridge go: no attach from now on, and the bridge is
  // detached while the slot holds it. Waits for the slot's turn: outside
  // handlers only. Answers the detach's code (0 when none was needed); after
  // a refusal the SDK keeps the bridge.
  int close(EventHandlerList& bridge, const ObserverSlot& slot, const Calls& calls);

  // Whether the slot holds `bridge` now, by the record.
  static bool holds(const ObserverSlot& slot, const EventHandlerList* bridge);

  // After the SDK destroyed the slot's object: it holds nothing any more.
  static void objectDestroyed(const ObserverSlot& slot);
  // After an SDK call that took `bridge` into the slot with more than the
  // bridge (a music content centre's initialize, given its configuration).
  static void attachedBy(const ObserverSlot& slot, const EventHandlerList* bridge);

 private:
  std::mutex mutex_;  // a leaf; makes each request's update of the two below whole
  bool wanted_ = false;
  bool closed_ = false;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
