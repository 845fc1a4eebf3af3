// What the fake SDK keeps of one kind of handler or observer, per client.
//
// Several debug API engines share the one fake engine. Each registers its own
// bridges with it, and a trigger fired through one engine must reach that
// engine's bridges, not whichever engine registered last (which another
// thread may be destroying). So every registration is kept with the client
// that made it: the debug engine whose call, creation or destruction is
// running on the registering thread. A trigger through a debug engine reads
// that engine's registration; one with no client (a trigger on the fake
// engine itself, or a registration by an engine made without the debug
// layer) reads and writes as a single slot did: the newest registration wins.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace velmo {
namespace rtc {

// The client on this thread; 0 for none.
uint64_t currentFakeClient();
// A fresh client id, never 0.
uint64_t newFakeClient();

// Makes `client` the current one on this thread until the scope ends.
class FakeClientScope {
 public:
  explicit FakeClientScope(uint64_t client);
  ~FakeClientScope();
  FakeClientScope(const FakeClientScope&) = delete;
  FakeClientScope& operator=(const FakeClientScope&) = delete;

 private:
  uint64_t previous_;
};

// Pointers are never owned. The mutex is a leaf: nothing is called under it.
template <typename T>
class FakeHandlerSlot {
 public:
  // Registers `handler` for the current client, replacing what that client
  // registered before; null takes the client's registration back.
  void store(T* handler) {
    const uint64_t client = currentFakeClient();
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.first == client; }),
                   entries_.end());
    if (handler) entries_.emplace_back(client, handler);
  }

  // Takes `handler` back whoever registered it; when nobody did, takes back
  // the current client's registration (an unregister that names another
  // object still detaches the caller, as the single slot did).
  void remove(T* handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t before = entries_.size();
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return handler && e.second == handler; }),
                   entries_.end());
    if (entries_.size() != before) return;
    const uint64_t client = currentFakeClient();
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.first == client; }),
                   entries_.end());
  }

  // The current client's registration; with no client, the newest of all.
  T* load() const {
    const uint64_t client = currentFakeClient();
    std::lock_guard<std::mutex> lock(mutex_);
    if (client == 0) return entries_.empty() ? nullptr : entries_.back().second;
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      if (it->first == client) return it->second;
    }
    return nullptr;
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
  }

 private:
  using Entry = std::pair<uint64_t, T*>;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;  // oldest first
};

}  // namespace rtc
}  // namespace velmo
