// Attaching a wrapper's bridges to the observer slots of SDK objects, and the
// one record of which bridge each slot holds.
//
// An SDK object keeps one observer per slot (a player its source observer,
// the media engine its face info observer...): attaching a bridge replaces
// the one held, detaching drops whichever is held. Several wrappers may share
// one SDK object: API engines built on one SDK engine share its media engine,
// its transcoder, its music content centre and the recorder of a stream. So
// whether the SDK holds a bridge is kept here, once, per slot (an SDK object
// and a number of its wrapper's choosing), and every wrapper reads and writes
// it through an ObserverAttachment:
// - a bridge is attached whenever its wrapper wants it and the slot does not
//   hold it, whoever attached something else since;
// - a bridge is detached only while the slot holds it, so one wrapper
//   leaving never silences another wrapper's handlers;
// - a wrapper whose bridge the slot holds and that lets go hands the slot
//   over to the newest other wrapper of the object that still wants it (the
//   SDK replaces the bridge), and detaches only when there is none;
// - a wrapper whose bridge stays set when its last handler leaves (a
//   recorder's, the music content centre's) yields: while the slot holds its
//   bridge and the bridge has no handler, the slot goes to the newest other
//   wrapper that wants it and has handlers; with none, the SDK keeps the
//   bridge. A yielding bridge takes the slot from nobody, and is handed it
//   only once it has handlers again;
// - the newest request holds the slot: a request left to a deferred settle
//   does not replace a bridge that a request made after it attached.
// Every SDK call that puts a bridge into a slot or takes one out (the music
// content centre's initialize among them) is made by the holder of the
// slot's turn, one caller at a time, and the record is written in the same
// turn: it agrees with what the SDK answered.
//
// Threads. No lock is held across the SDK's calls: a detach may wait for
// callbacks in progress, whose handlers may register or unregister on this
// very slot. Outside a handler a request waits for the slot's turn and
// returns once it is in effect, with the SDK's code. From inside a handler
// nothing waits: an attach runs at once when the slot is free and holds no
// other bridge; anything else (a detach, a replacement or hand-over, a busy
// slot) is posted to the API engine's DeferredSdkCalls as a settle of the
// attachment, which holds the attachment's owner until it has run, and the
// request answers 0. The settle does what the request's state asks when it
// runs (a yield, for one, reads the handler list again). Whether the bridge
// may still be attached is its handler list's: a closed list (its wrapper,
// or its whole API engine, is going) is never attached again.
//
// Lock order: an attachment's mutex -> its bridge's list mutex; the record's
// mutex is taken alone (an attachment's owner is looked up under it, which
// takes no lock). Nobody holds any of them while waiting for a turn or while
// calling the SDK.
//
// States. A slot, in the record:
//   state            entered by                          left by
//   turn free        the end of a turn                   a caller taking the turn
//   turn held        a caller taking it: outside a       the end of the turn, which
//                    handler it waits while another      writes the holder back
//                    has it; inside a handler it takes
//                    a free turn or defers
//   holds bridge X   X's own attach, or a hand-over      a detach, a replacement, a
//                    (another attachment's turn          hand-over or the object's
//                    attaches X), with the ticket of     destroy, each in a turn
//                    X's newest request
//   holds nothing    a detach, or the object's destroy   an attach or a hand-over
// An attachment, under its mutex (wanted_, yielding_):
//   state            entered by                          what its own settles do
//   unwanted         kDetachWhenEmpty finding the list   give the slot up when it holds
//                    empty; before the first register    the bridge: hand it over, else
//                                                        detach
//   wanted           a register (kAttach, kReattach)     attach the bridge unless the
//                                                        slot holds it or a newer
//                                                        request's bridge
//   yielding         kHandOverWhenEmpty finding a        attach nothing (but a pending
//                    wanted one's list empty; a          kReattach's configuration);
//                    register makes it wanted again      while the list is empty and
//                                                        the slot holds the bridge,
//                                                        hand the slot over; never
//                                                        detach
// A hand-over, newest first, gives the slot to a wanted attachment (for a
// yield, only one with handlers) or to a yielding one that has handlers
// again (a register that made no request: the centre's); never to an
// unwanted or closed one, or one whose owner is going.
//
// A hand-over is another wrapper's work: its SDK attach may wait, as the
// SDK does, for the deliveries through the bridge it replaces, that is for
// the other wrapper's handlers. So the wrapper it hands the slot to never
// waits for it when it lets its bridge go: the hand-over decides, under
// the candidate's mutex once the attach has returned, whether to keep the
// bridge there. A candidate closed by then (its wrapper let it go without
// waiting) is taken out again in the same turn: the next candidate's attach
// replaces it, or, with none, its own detach. A candidate still open is
// kept, and counted as settling until the turn has ended, so that a release
// after that decision waits for the rest of the turn (which makes no SDK
// call) and finds its bridge in the slot. Every hand-over that tried an
// attachment holds its owner until its turn has ended (the last reference
// to an owner that goes inside a turn would end it there, and its destroy,
// its SDK object's destroy among it, may not run inside another turn of the
// same slot), and what the attachment's wrapper left to that end
// (leaveToHandOvers) runs then, on that thread. Beside those states,
// settling_ counts an attachment's settles from their request to the end of
// their turn, and a hand-over that kept its bridge; handovers_ counts the
// hand-overs under way that tried it. While settling_ is not 0, release()
// waits for the turn even when the record shows another holder (the bridge
// may be in the slot, or about to be); otherwise a release waits only when
// the record shows its bridge. A deferred settle holds its owner until it
// has run. A turn's holder waits only for the SDK's calls (and an object's
// destroy, for the object's other turns, taken in one order).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "impl/retired_bridges.h"
#include "tovu_event_handler.h"

namespace velmo {
namespace tovu {
namespace rtc {

class DeferredSdkCalls;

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
    kReattach,         // as kAttach, and the attach is made even when the slot holds the
                       // bridge: its call carries more than the bridge (a configuration)
    kDetachWhenEmpty,  // an unregister took a handler off: wanted while others listen
    kHandOverWhenEmpty,  // a handler left a bridge that stays set: with none left, the bridge
                         // yields (see the file comment); never a detach, and no SDK call
                         // while no other attachment with handlers wants the slot
    kSettle,           // no new request: put the SDK in line with the last ones
  };

  // The SDK's side of the bridge on its slot; each answers the SDK's code.
  struct Calls {
    std::function<int()> attach;
    std::function<int()> detach;
  };

  // Where and how the bridge is attached now.
  struct Target {
    ObserverSlot slot;
    Calls calls;
  };
  // Fills the target; false when the wrapper holds no SDK object any more.
  using Resolve = std::function<bool(Target&)>;
  // A reference to the attachment's owner, which a deferred settle holds; null
  // once the owner is going (nothing is deferred then).
  using Keep = std::function<std::shared_ptr<const void>()>;

  ObserverAttachment() = default;
  // Leaves the slot's list of attachments.
  ~ObserverAttachment();
  ObserverAttachment(const ObserverAttachment&) = delete;
  ObserverAttachment& operator=(const ObserverAttachment&) = delete;

  // Once, before any request: the queue that runs deferred settles, the
  // bridge (always the same one), and the owner's two functions.
  void bind(DeferredSdkCalls& later, EventHandlerList& bridge, Resolve resolve, Keep keep);

  // Records `request` and puts the SDK in line with it (see the file
  // comment); answers the code of the SDK call that made it so, 0 when none
  // was needed or the work was deferred. A detach the SDK refuses outside a
  // handler puts `removed` (the handler the unregister took off) back on the
  // list, so that the caller can try again.
  int settle(Request request, TovuEventHandler* removed = nullptr);

  // The wrapper lets the bridge go, its handler list closed already: the
  // bridge is detached from `target` while the slot holds it. Waits for the
  // slot's turn only when the slot holds the bridge or a settle of this
  // attachment is under way (a hand-over that kept the bridge counts as
  // one); not for another attachment's hand-over still deciding, which
  // takes the bridge out again itself. Outside handlers only. Answers the
  // detach's code (0 when none was needed); after a refusal the SDK keeps
  // the bridge.
  int release(const Target& target);
  // release(target) for the wrapper's own `bridge`. After a refusal the SDK
  // may still call it, so it is retired (kept for the process, without
  // handlers) instead of going with the wrapper. So is a bridge that
  // another attachment's hand-over put into the slot and could not take out
  // again (the SDK refused the detach): one that such a hand-over may still
  // be putting there, or that the slot holds, stays with the attachment
  // until it goes, and is retired then if the slot still holds it.
  template <typename BridgePtr>
  void releaseOrRetire(const Target& target, BridgePtr& bridge) {
    if (release(target) != 0) {
      retireBridge(bridge.release());
    } else if (mayStillBeHeld(target.slot)) {
      keepUntilGone(target.slot, bridge.release());
    }
  }

  // Runs `work` once no hand-over of another attachment that tried this
  // one is under way: true when one is, and `work` is then run by the
  // thread of the last of them, right after its turn has ended, outside
  // every turn (the attachment's owner held meanwhile); false when none
  // is, and the caller does it itself. For what the wrapper would make in
  // the slot's turn once its bridge is closed (its SDK object's destroy):
  // waiting for that turn would wait for the deliveries that the hand-over's
  // attach waits for. `work` must not use what goes with the wrapper's API
  // engine (its queue, its managers): that engine may be gone by then.
  bool leaveToHandOvers(std::function<void()> work);

  // Whether this thread holds a slot's turn (inside the SDK's call made in
  // it, the SDK calling back).
  static bool turnHeldHere();

  // Bridges were closed: a settle of one of them that waits for its slot's
  // turn, held by another wrapper's work (a hand-over whose attach may wait
  // for that wrapper's deliveries), gives the wait up when the slot does not
  // hold its bridge. Whoever closes a wrapper's bridges calls this after.
  static void closeWaits();

  // Whether the slot holds `bridge` now, by the record.
  static bool holds(const ObserverSlot& slot, const EventHandlerList* bridge);

  // Runs `destroy`, the SDK's destroy of the object whose observer slots are
  // `slots`, in the turns of those slots, and records that they hold nothing
  // once it answered 0 (the SDK calls nothing of an object it destroyed).
  // Outside handlers only. Answers the destroy's code.
  static int destroyObject(const std::vector<ObserverSlot>& slots, const std::function<int()>& destroy);

 private:
  class InFlight;
  // One caller's turn on a slot (see the .cpp).
  class Turn;

  // Posts a settle of this attachment (inside a handler, instead of waiting).
  void defer();
  // Joins the slot's list of attachments (once; as its newest when
  // `newest`).
  void enlist(const ObserverSlot& slot, bool newest);
  // Another attachment that a hand-over tried, counted in its handovers_
  // (and, once the hand-over kept its bridge in the slot, in its
  // settling_), and its owner held, until the hand-over's turn has ended;
  // its end runs what that attachment left to it (leaveToHandOvers).
  struct Pin {
    Pin() = default;
    Pin(ObserverAttachment* a, std::shared_ptr<const void> o) : attachment(a), owner(std::move(o)) {}
    Pin(Pin&& other) noexcept : attachment(other.attachment), owner(std::move(other.owner)), kept(other.kept) {
      other.attachment = nullptr;
    }
    Pin& operator=(Pin&& other) noexcept {
      std::swap(attachment, other.attachment);
      std::swap(owner, other.owner);
      std::swap(kept, other.kept);
      return *this;
    }
    ~Pin();
    ObserverAttachment* attachment = nullptr;
    std::shared_ptr<const void> owner;
    bool kept = false;
  };
  // What a hand-over holds until its turn has ended (declared before the
  // turn): a pin on each attachment it tried, and the owners of the others
  // it looked at. The last reference to an owner that goes inside a turn
  // would end it there, and its destroy (its SDK object's destroy among it)
  // may not run inside another turn of the same slot.
  struct Pins {
    std::vector<std::shared_ptr<const void>> looked_at;
    std::vector<Pin> tried;  // last: goes first, running what was left to it while the owners are held
  };
  // With mutex_ held: whether another attachment's hand-over may give this
  // one the slot. It must be wanted and not closed; a yielding one only
  // when it has handlers again, and any one only with handlers when
  // `withHandlers`.
  bool takesOver(bool withHandlers) const;
  // In `turn`, the turn of `slot`, which holds this attachment's bridge:
  // attaches in its place the newest other attachment's bridge that
  // takesOver(withHandlers) and is still open once its attach has returned,
  // taking out again the bridges of those closed meanwhile (see the file
  // comment), and records in the turn what the slot holds. True when the
  // slot no longer holds this attachment's bridge.
  bool handOver(const ObserverSlot& slot, Turn& turn, Pins& pins, bool withHandlers);
  // In `turn`, the turn of `target.slot`, which holds this attachment's
  // bridge: hands the slot over, or else detaches the bridge, and records in
  // the turn what the slot holds then. Answers the detach's code (0 after a
  // hand-over).
  int giveUp(const Target& target, Turn& turn, Pins& pins);
  // Whether a hand-over that tried this attachment is under way, or the
  // slot holds its bridge: after release() answered 0, such a bridge may
  // be in the slot still, left there by a hand-over whose detach the SDK
  // refused.
  bool mayStillBeHeld(const ObserverSlot& slot);
  // Keeps `bridge`, which the wrapper let go, until the attachment goes.
  void keepUntilGone(const ObserverSlot& slot, EventHandlerList* bridge);

  DeferredSdkCalls* later_ = nullptr;
  EventHandlerList* bridge_ = nullptr;
  Resolve resolve_;
  Keep keep_;

  // Makes each request's update of the ten below whole.
  std::mutex mutex_;
  uint64_t ticket_ = 0;             // the newest request that wants the bridge attached
  // In the list of enlisted_slot_'s attachments: a settle has begun, so the
  // bridge may have been attached.
  bool enlisted_ = false;
  ObserverSlot enlisted_slot_;
  bool wanted_ = false;
  bool yielding_ = false;           // its last handler left since its last register
  unsigned settling_ = 0;           // settles between their request and the end of their turn
  unsigned handovers_ = 0;          // other attachments' hand-overs under way that tried it
  std::vector<std::function<void()>> after_hand_overs_;  // run as the last of them ends
  uint64_t reattach_asked_ = 0;     // kReattach requests so far
  uint64_t reattach_made_ = 0;      // the last of them an attach was made for

  // A bridge the wrapper let go while the slot held it, or might (see
  // releaseOrRetire), and its slot: retired as the attachment goes if the
  // slot holds it then, else let go. Only the wrapper's release writes it.
  std::unique_ptr<EventHandlerList, BridgeRelease> kept_bridge_;
  ObserverSlot kept_slot_;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
