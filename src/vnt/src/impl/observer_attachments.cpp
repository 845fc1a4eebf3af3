#include "impl/observer_attachments.h"

#include <map>
#include <mutex>

namespace velmo {
namespace tovu {
namespace rtc {

namespace {

// The lock is held across the SDK's registration call, so that no other
// thread's attach slips between the check and the detach. It is recursive,
// and the record is looked up again after the call, for an SDK that calls a
// bridge back on the same thread whose handler attaches or detaches from
// there. It is a leaf otherwise: nothing else is locked under it.
struct Record {
  std::recursive_mutex mutex;
  std::map<const void*, const void*> held;  // SDK object -> bridge it holds
};

// Never destroyed: wrappers may go away during the process's exit.
Record& record() {
  static Record* r = new Record();
  return *r;
}

bool holdsLocked(Record& r, const void* sdkObject, const void* bridge) {
  const auto it = r.held.find(sdkObject);
  return it != r.held.end() && it->second == bridge;
}

}  // namespace

int ObserverAttachments::attach(const void* sdkObject, const void* bridge, const Call& attach) {
  Record& r = record();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  const int ret = attach();
  if (ret == 0) r.held[sdkObject] = bridge;
  return ret;
}

int ObserverAttachments::detach(const void* sdkObject, const void* bridge, const Call& detach, bool force) {
  Record& r = record();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  if (!force && !holdsLocked(r, sdkObject, bridge)) return 0;
  const int ret = detach();
  if ((ret == 0 || force) && holdsLocked(r, sdkObject, bridge)) r.held.erase(sdkObject);
  return ret;
}

bool ObserverAttachments::holds(const void* sdkObject, const void* bridge) {
  Record& r = record();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  return holdsLocked(r, sdkObject, bridge);
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
