#include "fake_handler_slot.h"
#include "tovu_never_destroyed.h"

#include <atomic>
#include <condition_variable>
#include <thread>

namespace velmo {
namespace rtc {

namespace {

using ::velmo::tovu::NeverDestroyed;

// Trivially destructible: the library may be unloaded while threads live on.
thread_local uint64_t t_client = 0;
std::atomic<uint64_t> g_next_client{1};

// The uses of every slot. A leaf: its mutex is taken under a slot's
// mutex (to record a use) or alone, and nothing is called under it.
struct FakeHandlerUses {
  struct Use {
    const void* observer;
    std::thread::id thread;
    int count;
  };
  std::mutex mutex;
  std::condition_variable ended;
  std::vector<Use> uses;
};

// Never destroyed: a delivery may still end, or a removal still wait, while
// the process exits.
FakeHandlerUses& fakeHandlerUses() {
  static NeverDestroyed<FakeHandlerUses> uses;
  return uses.get();
}

}  // namespace

uint64_t currentFakeClient() { return t_client; }

uint64_t newFakeClient() { return g_next_client.fetch_add(1); }

FakeClientScope::FakeClientScope(uint64_t client) : previous_(t_client) { t_client = client; }

FakeClientScope::~FakeClientScope() { t_client = previous_; }

void beginFakeHandlerUse(const void* observer) {
  FakeHandlerUses& r = fakeHandlerUses();
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (FakeHandlerUses::Use& use : r.uses) {
    if (use.observer == observer && use.thread == self) {
      ++use.count;
      return;
    }
  }
  r.uses.push_back(FakeHandlerUses::Use{observer, self, 1});
}

void endFakeHandlerUse(const void* observer) {
  FakeHandlerUses& r = fakeHandlerUses();
  const std::thread::id self = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = std::find_if(r.uses.begin(), r.uses.end(), [&](const FakeHandlerUses::Use& use) {
      return use.observer == observer && use.thread == self;
    });
    if (it == r.uses.end() || --it->count > 0) return;
    r.uses.erase(it);
  }
  r.ended.notify_all();
}

void awaitFakeHandlerUsesElsewhere(const std::vector<const void*>& observers) {
  FakeHandlerUses& r = fakeHandlerUses();
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(r.mutex);
  r.ended.wait(lock, [&] {
    return std::none_of(r.uses.begin(), r.uses.end(), [&](const FakeHandlerUses::Use& use) {
      return use.thread != self && std::find(observers.begin(), observers.end(), use.observer) != observers.end();
    });
  });
}

}  // namespace rtc
}  // namespace velmo
