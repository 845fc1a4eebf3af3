#include "impl/retired_bridges.h"

#include <mutex>
#include <vector>

#include "tovu_event_handler.h"
#include "tovu_never_destroyed.h"

namespace velmo {
namespace tovu {
namespace rtc {

namespace {

struct RetiredBridges {
  std::mutex mutex;
  std::vector<EventHandlerList*> bridges;
};

// Never destroyed: an SDK thread may call a retired bridge during the exit.
RetiredBridges& retired() {
  static NeverDestroyed<RetiredBridges> list;
  return list.get();
}

}  // namespace

void retireBridge(EventHandlerList* bridge) {
  if (!bridge) return;
  // Waits for a delivery in flight; none reaches a handler afterwards.
  bridge->clearEventHandlers();
  RetiredBridges& list = retired();
  std::lock_guard<std::mutex> lock(list.mutex);
  list.bridges.push_back(bridge);
}

size_t retiredBridgeCount() {
  RetiredBridges& list = retired();
  std::lock_guard<std::mutex> lock(list.mutex);
  return list.bridges.size();
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
