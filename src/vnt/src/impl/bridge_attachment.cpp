#include "impl/bridge_attachment.h"

namespace velmo {
namespace tovu {
namespace rtc {

int BridgeAttachment::settle(EventHandlerList& bridge, Request request, TovuEventHandler* removed,
                             const Calls& calls) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (busy_) {
      pending_ = true;
      last_ = request;
      if (request == Request::kAttach) attach_asked_ = true;
      return 0;
    }
    busy_ = true;
  }
  const int answer = settleOnce(bridge, request, request == Request::kAttach, removed, calls);
  for (;;) {
    bool attachAsked = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!pending_) {
        busy_ = false;
        break;
      }
      request = last_;
      attachAsked = attach_asked_;
      pending_ = false;
      attach_asked_ = false;
    }
    // Another caller's request: its caller has answered already.
    settleOnce(bridge, request, attachAsked, nullptr, calls);
  }
  return answer;
}

// An attach is made for a register, or for an unregister among whose
// requests a register left a handler in the list.
int BridgeAttachment::settleOnce(EventHandlerList& bridge, Request request, bool attachAsked,
                                 TovuEventHandler* removed, const Calls& calls) {
  const bool empty = bridge.isEmpty();
  if (request == Request::kAttach || (attachAsked && !empty)) {
    if (bridge.isRegistered()) return 0;
    const int ret = calls.attach();
    if (ret != 0) return ret;
    bridge.setRegistered(true);
    may_be_held_.store(true, std::memory_order_release);
    // The flag is raised before the object is looked at again, and a destroy
    // lets go of the object before it reads the flag: one of the two takes
    // the bridge back.
    if (calls.gone && calls.gone()) {
      bool reached = false;
      if (calls.detach(reached) == 0) {
        bridge.setRegistered(false);
        if (reached) may_be_held_.store(false, std::memory_order_release);
      }
    }
    return ret;
  }
  if (!bridge.isRegistered() || !empty) return 0;
  bool reached = false;
  const int ret = calls.detach(reached);
  if (ret == 0) {
    bridge.setRegistered(false);
    if (reached) may_be_held_.store(false, std::memory_order_release);
  } else if (removed) {
    bridge.addEventHandler(removed);
  }
  return ret;
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
