#include "impl/observer_attachments.h"

#include <map>
#include <mutex>
#include <utility>

namespace velmo {
namespace tovu {
namespace rtc {

namespace {

using Slot = std::pair<const void*, int>;

// The lock is a leaf: held only to read or change the record, never across
// an SDK call.
struct Record {
  std::mutex mutex;
  std::map<Slot, const void*> held;  // slot -> bridge it holds
};

// Never destroyed: wrappers may go away during the process's exit.
Record& record() {
  static Record* r = new Record();
  return *r;
}

bool holdsLocked(Record& r, const Slot& slot, const void* bridge) {
  const auto it = r.held.find(slot);
  return it != r.held.end() && it->second == bridge;
}

}  // namespace

int ObserverAttachments::attach(const void* sdkObject, const void* bridge, const Call& attach, int slot) {
  const int ret = attach();
  if (ret == 0) {
    Record& r = record();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.held[Slot(sdkObject, slot)] = bridge;
  }
  return ret;
}

int ObserverAttachments::detach(const void* sdkObject, const void* bridge, const Call& detach, bool force,
                                int slot) {
  Record& r = record();
  const Slot key(sdkObject, slot);
  if (!force) {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!holdsLocked(r, key, bridge)) return 0;
  }
  const int ret = detach();
  if (ret == 0 || force) {
    // Looked up again: another wrapper may have taken the slot meanwhile.
    std::lock_guard<std::mutex> lock(r.mutex);
    if (holdsLocked(r, key, bridge)) r.held.erase(key);
  }
  return ret;
}

bool ObserverAttachments::holds(const void* sdkObject, const void* bridge, int slot) {
  Record& r = record();
  std::lock_guard<std::mutex> lock(r.mutex);
  return holdsLocked(r, Slot(sdkObject, slot), bridge);
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
