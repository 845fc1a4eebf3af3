// Keeps one bridge attached to its SDK object while callers register
// handlers on it, for registrations that run at the same time.
//
// A register attaches the bridge (even without a handler: a zero address);
// an unregister detaches it once its handler list is empty. Registrations
// run without the wrapper's table lock, and no lock may be held across the
// SDK's calls (an unregistration may wait for a callback whose handler
// registers on this very bridge). Left to themselves, two callers could reach
// the SDK in one order and set the bridge's flag in the other, or one could
// skip its attach on a flag that a detach in flight is about to clear,
// leaving a handler unserved. So the SDK's calls for a bridge are made by one
// caller at a time, and a caller that finds another one busy leaves its
// request to it and answers 0 without waiting; the busy caller runs once more
// for every such request, against the handler list as it then is. Thus a
// detach the SDK accepted while a handler was added is followed by an attach
// that serves that handler, and once the calls are over the SDK holds the
// bridge exactly as the last request asks.
//
// Lock order: mutex_ is a leaf, never held while the SDK or anything else is
// called, and nobody waits for `busy_`.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "tovu_event_handler.h"

namespace velmo {
namespace tovu {
namespace rtc {

class BridgeAttachment {
 public:
  enum class Request {
    kAttach,           // a register: the SDK holds the bridge
    kDetachWhenEmpty,  // an unregister: it lets go of a bridge without handlers
  };

  // The SDK's side of one bridge.
  struct Calls {
    // The SDK's registration of the bridge; answers its code.
    std::function<int()> attach;
    // Its unregistration; answers its code, and sets `reached` when the SDK
    // was called (a wrapper sharing an SDK object may skip the call).
    std::function<int(bool& reached)> detach;
    // Optional: whether the SDK object was let go while the attach ran (a
    // destroy that found the bridge not yet attached leaves it so, and the
    // attach is taken back).
    std::function<bool()> gone;
  };

  // Runs `request` for `bridge` (and any request that other callers leave
  // meanwhile); answers the code of the SDK's call made for `request`, 0 when
  // none was needed or another caller was busy. A refused detach puts back
  // `removed`, the handler its unregister took off the list.
  int settle(EventHandlerList& bridge, Request request, TovuEventHandler* removed, const Calls& calls);

  // Whether the SDK may still hold the bridge: set by an accepted attach,
  // cleared only by an accepted detach that reached the SDK. A detach that a
  // sharing wrapper skipped leaves it set: an SDK object that keeps one
  // observer per client may still hold the bridge, and its owner must take it
  // back before it lets the bridge go.
  bool mayBeHeld() const { return may_be_held_.load(std::memory_order_acquire); }
  // After the owner's last, forced, detach.
  void forget() { may_be_held_.store(false, std::memory_order_release); }

 private:
  int settleOnce(EventHandlerList& bridge, Request request, bool attachAsked, TovuEventHandler* removed,
                 const Calls& calls);

  std::mutex mutex_;  // guards the four below
  bool busy_ = false;
  bool pending_ = false;
  Request last_ = Request::kAttach;  // the latest pending request
  bool attach_asked_ = false;        // a pending register among them
  std::atomic<bool> may_be_held_{false};
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
