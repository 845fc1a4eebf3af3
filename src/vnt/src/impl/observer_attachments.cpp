#include "impl/observer_attachments.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "impl/api_engine_teardowns.h"
#include "impl/deferred_sdk_calls.h"
#include "tovu_blocking_wait.h"
#include "tovu_macro.h"
#include "tovu_never_destroyed.h"

namespace velmo {
namespace tovu {
namespace rtc {

namespace {

using Key = std::pair<const void*, int>;

struct SlotState {
  const EventHandlerList* holder = nullptr;  // the bridge the slot holds
  uint64_t holderTicket = 0;                 // the ticket of the request it answers
  bool busy = false;                         // a caller has the slot's turn
  std::thread::id owner;                     // that caller's thread
  // That caller waits for a handler: it is in an SDK call of the slot, or
  // waits for another slot's turn whose holder waits so.
  bool calling = false;
  unsigned waiting = 0;                      // callers waiting for it
  // The attachments that have settled on the slot, the one that attached
  // last at the end: who takes the slot over when its holder lets go.
  std::vector<ObserverAttachment*> attachments;
};

// Every slot that holds a bridge, is in use or has attachments; the others
// are not kept.
struct Record {
  std::mutex mutex;
  std::condition_variable turnEnded;
  std::map<Key, SlotState> slots;
  uint64_t closures = 0;  // bridges closed (closeWaits) so far
};

// Never destroyed: wrappers may go away during the process's exit.
Record& record() {
  static NeverDestroyed<Record> r;
  return r.get();
}

Key keyOf(const ObserverSlot& slot) { return Key(slot.object, slot.kind); }

// With the record's mutex held: the holder of the turns of `slots` waits for
// a handler (`now`) or no longer does; their waiters are woken to look.
void markWaiting(const std::vector<Key>& slots, bool now) {
  Record& r = record();
  for (const Key& key : slots) r.slots[key].calling = now;
  if (!slots.empty()) r.turnEnded.notify_all();
}

// Whether the record may forget the slot: it holds nothing and nobody uses it.
bool unused(const SlotState& state) {
  return !state.holder && !state.busy && state.waiting == 0 && state.attachments.empty();
}

// Tickets of the requests that want a bridge attached, in the order they
// were made, over every slot: a newer request's bridge is not replaced by an
// older one's that was left to a deferred settle.
std::atomic<uint64_t> g_tickets{0};

// Turns owned by this thread.
thread_local unsigned t_turns_held = 0;

}  // namespace

// One caller's turn on a slot: the SDK's calls for the slot, and the
// record's changes, are made only by the holder of the turn. A thread that
// holds the turn already (an SDK call of the slot that calls back into the
// library on the same thread) does not get it again: it would wait for
// itself.
class ObserverAttachment::Turn {
 public:
  // Waits for the turn; with `waitless`, takes it only when it is free.
  // While the holder is in an SDK call (which may wait for deliveries), the
  // wait is one for a handler (BlockingWait), said with no lock held. With
  // `leaveIfClosed`, the wait is given up (gaveUp) once that bridge is
  // closed while the slot holds another: a closed bridge is never attached
  // again, and a turn that attaches it meanwhile (another wrapper's
  // hand-over) takes it out again itself; closeWaits() wakes the waiters.
  // `held` are the turns the caller holds already (an object's destroy takes
  // its slots' turns one after another): while this wait is one for a
  // handler, so is the wait of whoever waits for those.
  Turn(const ObserverSlot& slot, bool waitless, const EventHandlerList* leaveIfClosed = nullptr,
       const std::vector<Turn*>& held = {})
      : key_(keyOf(slot)) {
    Record& r = record();
    const std::thread::id self = std::this_thread::get_id();
    std::optional<BlockingWait> handlerWait;  // goes after the lock
    std::unique_lock<std::mutex> lock(r.mutex);
    SlotState& state = r.slots[key_];
    std::vector<Key> heldKeys;
    for (const Turn* turn : held) heldKeys.push_back(turn->key_);
    const auto heldWait = [&heldKeys](bool now) { markWaiting(heldKeys, now); };
    if (state.busy) {
      if (waitless || state.owner == self) return;
      ++state.waiting;
      // The map's nodes stay put: `state` survives other slots' changes.
      while (state.busy) {
        if (leaveIfClosed && state.holder != leaveIfClosed) {
          // Read with the record's lock released (a list's lock is never
          // taken under it). Whatever changed meanwhile (the turn ended, or
          // a bridge was closed: closeWaits() counts it) is seen before
          // the wait below, under the same lock.
          const uint64_t closures = r.closures;
          lock.unlock();
          const bool closed = leaveIfClosed->isClosed();
          lock.lock();
          if (closed && state.busy && state.holder != leaveIfClosed) {
            --state.waiting;
            if (handlerWait) heldWait(false);
            gaveUp_ = true;
            return;
          }
          if (closed || !state.busy || r.closures != closures) continue;
        }
        if (state.calling != handlerWait.has_value()) {
          heldWait(state.calling);
          lock.unlock();
          if (handlerWait) {
            handlerWait.reset();
          } else {
            handlerWait.emplace();
          }
          lock.lock();
          continue;
        }
        r.turnEnded.wait(lock);
      }
      --state.waiting;
      if (handlerWait) heldWait(false);
    }
    state.busy = true;
    state.owner = self;
    owned_ = true;
    // Destroys may wait for this turn: what the SDK does from inside its
    // call must not wait for destroys.
    work_.emplace();
    ++t_turns_held;
    holder_ = state.holder;
    holderTicket_ = state.holderTicket;
  }
  ~Turn() {
    if (!owned_) return;
    --t_turns_held;
    Record& r = record();
    {
      std::lock_guard<std::mutex> lock(r.mutex);
      SlotState& state = r.slots[key_];
      state.busy = false;
      state.owner = std::thread::id();
      state.holder = holder_;
      state.holderTicket = holderTicket_;
      drop(r, state);
    }
    r.turnEnded.notify_all();
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

  bool owned() const { return owned_; }
  bool gaveUp() const { return gaveUp_; }

  // Runs `sdk`, an SDK call of the slot made in the owned turn: it may wait
  // for deliveries (8), so meanwhile this thread, and whoever waits for the
  // turn, waits for a handler (BlockingWait).
  int call(const std::function<int()>& sdk) { return callIn({this}, sdk); }
  // The same for a call made in several turns at once (an object's destroy).
  static int callIn(const std::vector<Turn*>& turns, const std::function<int()>& sdk) {
    for (Turn* turn : turns) turn->calling(true);
    int ret = 0;
    {
      const BlockingWait waiting;
      ret = sdk();
    }
    for (Turn* turn : turns) turn->calling(false);
    return ret;
  }

  const EventHandlerList* holder() const { return holder_; }
  uint64_t holderTicket() const { return holderTicket_; }
  void setHolder(const EventHandlerList* bridge, uint64_t ticket = 0) {
    holder_ = bridge;
    holderTicket_ = ticket;
  }

 private:
  // With the record's mutex held: forgets a slot that nothing uses.
  void drop(Record& r, const SlotState& state) {
    if (unused(state)) r.slots.erase(key_);
  }

  void calling(bool now) {
    if (!owned_) return;
    Record& r = record();
    {
      std::lock_guard<std::mutex> lock(r.mutex);
      r.slots[key_].calling = now;
    }
    r.turnEnded.notify_all();
  }

  const Key key_;
  bool owned_ = false;
  bool gaveUp_ = false;
  std::optional<TeardownWorkScope> work_;  // while the turn is owned
  const EventHandlerList* holder_ = nullptr;
  uint64_t holderTicket_ = 0;
};

// Counts a settle from its request until its turn has ended (declared before
// the Turn, so that it goes after it): release() reads the count to tell
// whether a settle of this attachment may still attach the bridge.
class ObserverAttachment::InFlight {
 public:
  InFlight(ObserverAttachment& a, Request request) : a_(a) {
    std::lock_guard<std::mutex> lock(a_.mutex_);
    ++a_.settling_;
    // Read and written in one step, so that a register's handler added
    // after an unregister looked at the list always leaves the bridge wanted.
    if (request == Request::kAttach || request == Request::kReattach) {
      a_.wanted_ = true;
      a_.yielding_ = false;
      a_.ticket_ = ++g_tickets;
    }
    if (request == Request::kReattach) ++a_.reattach_asked_;
    if (request == Request::kDetachWhenEmpty) {
      a_.wanted_ = !a_.bridge_->isEmpty();
      a_.yielding_ = false;
    }
    if (request == Request::kHandOverWhenEmpty && a_.bridge_->isEmpty()) a_.yielding_ = true;
  }
  ~InFlight() {
    std::lock_guard<std::mutex> lock(a_.mutex_);
    --a_.settling_;
  }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  ObserverAttachment& a_;
};

ObserverAttachment::~ObserverAttachment() {
  // No hand-over is under way: each holds the owner, which is going. A
  // bridge that the slot still holds is one whose detach the SDK refused.
  if (kept_bridge_ && holds(kept_slot_, kept_bridge_.get())) retireBridge(kept_bridge_.release());
  kept_bridge_.reset();
  if (!enlisted_) return;
  Record& r = record();
  std::lock_guard<std::mutex> lock(r.mutex);
  const auto it = r.slots.find(keyOf(enlisted_slot_));
  if (it == r.slots.end()) return;
  std::vector<ObserverAttachment*>& list = it->second.attachments;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  if (unused(it->second)) r.slots.erase(it);
}

void ObserverAttachment::enlist(const ObserverSlot& slot, bool newest) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (enlisted_ && !newest) return;
    enlisted_ = true;
    enlisted_slot_ = slot;
  }
  Record& r = record();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::vector<ObserverAttachment*>& list = r.slots[keyOf(slot)].attachments;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  list.push_back(this);
}

ObserverAttachment::Pin::~Pin() {
  if (!attachment) return;
  std::vector<std::function<void()>> left;
  {
    std::lock_guard<std::mutex> lock(attachment->mutex_);
    if (kept) --attachment->settling_;
    if (--attachment->handovers_ == 0) left.swap(attachment->after_hand_overs_);
  }
  // After the turn, with the owner still held.
  for (const std::function<void()>& work : left) work();
}

bool ObserverAttachment::leaveToHandOvers(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (handovers_ == 0) return false;
  after_hand_overs_.push_back(std::move(work));
  return true;
}

bool ObserverAttachment::mayStillBeHeld(const ObserverSlot& slot) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handovers_ != 0) return true;
  }
  return holds(slot, bridge_);
}

void ObserverAttachment::keepUntilGone(const ObserverSlot& slot, EventHandlerList* bridge) {
  kept_slot_ = slot;
  kept_bridge_.reset(bridge);
}

bool ObserverAttachment::takesOver(bool withHandlers) const {
  if (!wanted_ || bridge_->isClosed()) return false;
  // A yielding bridge whose handlers all left would silence those of the
  // others; one with handlers again (a register that makes no SDK call, the
  // centre's) is as wanted as any.
  return !bridge_->isEmpty() || (!withHandlers && !yielding_);
}

bool ObserverAttachment::handOver(const ObserverSlot& slot, Turn& turn, Pins& pins, bool withHandlers) {
  // The others that settled on the slot, newest first, each held by its
  // owner while it is tried (one whose owner is going is passed over).
  std::vector<std::pair<ObserverAttachment*, std::shared_ptr<const void>>> others;
  {
    Record& r = record();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.slots.find(keyOf(slot));
    if (it == r.slots.end()) return false;
    const std::vector<ObserverAttachment*>& list = it->second.attachments;
    for (auto a = list.rbegin(); a != list.rend(); ++a) {
      if (*a == this || !(*a)->keep_) continue;
      std::shared_ptr<const void> owner = (*a)->keep_();
      if (owner) others.emplace_back(*a, std::move(owner));
    }
  }
  // The candidate closed meanwhile whose bridge the slot holds now, with its
  // own calls: it must be taken out again.
  ObserverAttachment* closed = nullptr;
  Target closedTarget;
  pins.tried.reserve(others.size());
  for (auto& other : others) {
    ObserverAttachment& a = *other.first;
    uint64_t ticket = 0;
    {
      std::lock_guard<std::mutex> lock(a.mutex_);
      if (!a.takesOver(withHandlers)) continue;
      ++a.handovers_;
      ticket = a.ticket_;
    }
    pins.tried.emplace_back(&a, other.second);
    Target target;
    if (!a.resolve_(target) || keyOf(target.slot) != keyOf(slot)) continue;
    if (turn.call(target.calls.attach) != 0) continue;
    turn.setHolder(a.bridge_, ticket);
    {
      // Decided against its release, which reads settling_ under the same
      // mutex once its list is closed: kept, the release waits for this
      // turn and finds the bridge in the slot; closed first, the release
      // did not wait, and the bridge is taken out here.
      std::lock_guard<std::mutex> lock(a.mutex_);
      if (!a.bridge_->isClosed()) {
        ++a.settling_;
        pins.tried.back().kept = true;
        closed = nullptr;
        break;
      }
    }
    // The next candidate's attach replaces it.
    closed = &a;
    closedTarget = std::move(target);
  }
  // With none, its own detach; refused, the slot keeps it, and its wrapper
  // retires it as it goes.
  if (closed && turn.call(closedTarget.calls.detach) == 0) turn.setHolder(nullptr);
  // Let go of after the turn (see Pins).
  for (auto& other : others) pins.looked_at.push_back(std::move(other.second));
  return turn.holder() != bridge_;
}

void ObserverAttachment::bind(DeferredSdkCalls& later, EventHandlerList& bridge, Resolve resolve, Keep keep) {
  later_ = &later;
  bridge_ = &bridge;
  resolve_ = std::move(resolve);
  keep_ = std::move(keep);
}

void ObserverAttachment::defer() {
  std::shared_ptr<const void> owner = keep_ ? keep_() : nullptr;
  if (!owner) {
    TOVU_LOG_WARN("an observer's SDK side is left as it is: its wrapper is going");
    return;
  }
  later_->post([this, owner] { settle(Request::kSettle); });
}

namespace {

// Whether `slot` holds `bridge` with no turn under way (nothing is about to
// change what it holds); if so, it holds it for the request of `ticket`.
bool holdsSettled(const ObserverSlot& slot, const EventHandlerList* bridge, uint64_t ticket) {
  Record& r = record();
  std::lock_guard<std::mutex> lock(r.mutex);
  const auto it = r.slots.find(keyOf(slot));
  if (it == r.slots.end() || it->second.holder != bridge || it->second.busy) return false;
  it->second.holderTicket = ticket;
  return true;
}

}  // namespace

int ObserverAttachment::settle(Request request, TovuEventHandler* removed) {
  if (request == Request::kAttach) {
    // The common case, a handler more for a bridge the slot holds and no
    // turn under way: the request is in effect as it stands. (A detach that
    // waits for the turn meanwhile reads the bridge as wanted.)
    ObserverSlot slot;
    bool known = false;
    uint64_t ticket = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      wanted_ = true;
      yielding_ = false;
      ticket_ = ticket = ++g_tickets;
      known = enlisted_ && reattach_asked_ == reattach_made_;
      slot = enlisted_slot_;
    }
    if (known && holdsSettled(slot, bridge_, ticket)) return 0;
  }
  // A bridge that still has handlers has nothing to yield. (A handler that
  // leaves later makes a request of its own.)
  if (request == Request::kHandOverWhenEmpty && !bridge_->isEmpty()) return 0;
  Target target;
  if (!resolve_(target)) return 0;
  enlist(target.slot, false);
  InFlight inFlight(*this, request);
  Pins handedOver;  // goes after the turn
  const bool inHandler = insideEventHandler();
  Turn turn(target.slot, inHandler, bridge_);
  if (turn.gaveUp()) return 0;
  if (!turn.owned()) {
    defer();
    return 0;
  }
  bool want = false;
  bool yielding = false;
  uint64_t reattach = 0;
  uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool open = wanted_ && !bridge_->isClosed();
    if (reattach_asked_ != reattach_made_) reattach = reattach_asked_;
    yielding = open && yielding_;
    // A yielding bridge takes no slot, but for a configuration its wrapper
    // asked for (a deferred initialize): that is made, then the slot yielded.
    want = open && (!yielding || reattach != 0);
    ticket = ticket_;
  }
  const EventHandlerList* holder = turn.holder();
  if (want && (holder != bridge_ || reattach != 0)) {
    // A bridge that a newer request attached stays: this request, left to a
    // deferred settle, is older.
    if (holder && holder != bridge_ && turn.holderTicket() > ticket) return 0;
    // Replacing another bridge may wait for its callbacks in progress.
    if (inHandler && holder && holder != bridge_) {
      defer();
      return 0;
    }
    if (reattach != 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      reattach_made_ = reattach;
    }
    const int ret = turn.call(target.calls.attach);
    if (ret != 0) return ret;
    turn.setHolder(bridge_, ticket);
    enlist(target.slot, true);
    // A close that ran meanwhile (from inside the SDK's call on this thread,
    // or on another thread) left the detach to this turn.
    if (bridge_->isClosed()) {
      if (inHandler) {
        defer();
      } else if (turn.call(target.calls.detach) == 0) {
        turn.setHolder(nullptr);
      }
      return ret;
    }
    if (!yielding) return ret;
    holder = bridge_;
  }
  if (holder != bridge_) return 0;
  if (yielding) {
    // Read in the turn: a handler that came since keeps the slot.
    if (!bridge_->isEmpty()) return 0;
    // Attaching another's bridge in its place may wait for callbacks.
    if (inHandler) {
      defer();
      return 0;
    }
    handOver(target.slot, turn, handedOver, true);
    return 0;
  }
  if (!want) {
    if (inHandler) {
      defer();
      return 0;
    }
    const int ret = giveUp(target, turn, handedOver);
    if (ret != 0 && removed && bridge_->addEventHandler(removed)) {
      std::lock_guard<std::mutex> lock(mutex_);
      wanted_ = true;
    }
    return ret;
  }
  return 0;
}

int ObserverAttachment::release(const Target& target) {
  bool settling = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!enlisted_) return 0;  // only a settle, which enlists first, attaches the bridge
    settling = settling_ != 0;
  }
  // With no settle under way (nor a hand-over that kept the bridge), none
  // attaches the bridge any more (its list is closed): a slot that holds
  // something else is left alone, unwaited. Another attachment's hand-over
  // still deciding takes the bridge out again itself: waiting for its turn
  // would wait for the other wrapper's deliveries, which its attach waits
  // for.
  if (!settling && !holds(target.slot, bridge_)) return 0;
  Pins handedOver;  // goes after the turn
  Turn turn(target.slot, false);
  // This thread is inside an SDK call of the slot: its settle detaches the
  // bridge once the call has returned.
  if (!turn.owned() || turn.holder() != bridge_) return 0;
  return giveUp(target, turn, handedOver);
}

// Another wrapper of the object that still wants the slot takes it over (the
// SDK replaces this bridge), so that this one leaving silences nobody else;
// with none, the bridge is detached.
int ObserverAttachment::giveUp(const Target& target, Turn& turn, Pins& pins) {
  if (handOver(target.slot, turn, pins, false)) return 0;
  const int ret = turn.call(target.calls.detach);
  if (ret == 0) turn.setHolder(nullptr, 0);
  return ret;
}

bool ObserverAttachment::turnHeldHere() { return t_turns_held != 0; }

void ObserverAttachment::closeWaits() {
  Record& r = record();
  {
    // Counted under the lock: a waiter that read the bridge as open before
    // this sees the count changed before it waits.
    std::lock_guard<std::mutex> lock(r.mutex);
    ++r.closures;
  }
  r.turnEnded.notify_all();
}

bool ObserverAttachment::holds(const ObserverSlot& slot, const EventHandlerList* bridge) {
  Record& r = record();
  std::lock_guard<std::mutex> lock(r.mutex);
  const auto it = r.slots.find(keyOf(slot));
  return it != r.slots.end() && it->second.holder == bridge;
}

int ObserverAttachment::destroyObject(const std::vector<ObserverSlot>& slots, const std::function<int()>& destroy) {
  // In the order given: every caller that takes several turns names them in
  // one order, and nobody else holds one turn while waiting for another.
  std::vector<std::unique_ptr<Turn>> turns;
  std::vector<Turn*> owned;
  turns.reserve(slots.size());
  for (const ObserverSlot& slot : slots) {
    turns.emplace_back(new Turn(slot, false, nullptr, owned));
    if (turns.back()->owned()) owned.push_back(turns.back().get());
  }
  const int ret = Turn::callIn(owned, destroy);
  if (ret == 0) {
    for (auto& turn : turns) {
      if (turn->owned()) turn->setHolder(nullptr);
    }
  }
  return ret;
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
