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
//
// Removals that wait for deliveries in progress
// ---------------------------------------------
// The library frees a bridge once the SDK has let go of it, and keeps a
// bridge's memory alive while a delivery through it has begun. That leaves
// the moment between the SDK loading the observer pointer and the delivery
// beginning: a real SDK closes it because its unregister does not return
// while its callback thread is still calling the observer being removed.
// A slot built with FakeRemoval::kAwaitsDeliveries does the same:
// - a reader that calls the observer takes a use (FakeHandlerUse) from the
//   slot; the use is recorded, with the calling thread, under the slot's
//   mutex, so a removal either comes first (the reader gets null) or sees
//   the use;
// - every operation that takes a pointer out (remove, store of null or of
//   another pointer, clear) then waits, with the slot's mutex released,
//   until no other thread has a use of any pointer it took out. Uses on the
//   calling thread do not count: a handler that unregisters from inside its
//   own delivery returns at once, as it does with a real SDK (waiting there
//   would wait for itself).
// Waiting slots are those of the media objects: the media player's source
// observer, PCM frame sink, video frame observer, spectrum observer and
// custom data provider, the recorder's observer and the media engine's four
// observers. The library detaches those without holding a lock that their
// handlers take, and never from inside a handler. Every other slot (engine
// event handler, metadata, engine spectrum, audio encoded, direct CDN,
// transcoder, music content centre) removes at once: the library detaches
// those under wrapper locks that a handler may need, so a waiting removal
// there could deadlock.
//
// A client that goes (a debug engine being destroyed) is forgotten by every
// slot at once (forgetFakeClient): whatever it registered and did not take
// back is dropped, as the SDK drops what a client registered once the client
// has gone. Without it, a bridge that its wrapper rightly left registered
// (another wrapper attached to the same slot since, as the library sees it)
// would stay in the going client's entry after the bridge was freed.
//
// Lock order: the registry of slots -> a slot's mutex -> the process-wide
// registry of uses (a leaf). No slot waits while holding its own mutex or
// the registry of slots, and no observer is called under any of them.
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

// Every slot drops what `client` registered, once deliveries through it on
// other threads have returned (for the slots that wait).
void forgetFakeClient(uint64_t client);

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

// The registry of uses, shared by every waiting slot. Counted per (observer,
// thread): a handler may fire another trigger through the same observer.
void beginFakeHandlerUse(const void* observer);
void endFakeHandlerUse(const void* observer);
// Returns once no thread but the caller has a use of any of `observers`.
void awaitFakeHandlerUsesElsewhere(const std::vector<const void*>& observers);

enum class FakeRemoval { kImmediate, kAwaitsDeliveries };

// What forgetFakeClient reaches of every slot. A slot enrols itself once it
// is whole and withdraws before it begins to go.
class FakeSlotBase {
 public:
  FakeSlotBase() = default;
  virtual ~FakeSlotBase() = default;
  FakeSlotBase(const FakeSlotBase&) = delete;
  FakeSlotBase& operator=(const FakeSlotBase&) = delete;

  // Drops `client`'s entries; adds what a wait must cover to `awaited`.
  virtual void dropClient(uint64_t client, std::vector<const void*>& awaited) = 0;

 protected:
  void enrol();
  void withdraw();

 private:
  friend void forgetFakeClient(uint64_t client);
  // The list of enrolled slots, under its mutex (see the .cpp).
  FakeSlotBase* previous_ = nullptr;
  FakeSlotBase* next_ = nullptr;
};

// An observer pointer held for one delivery; null when nothing was
// registered. Ends its use (if one was recorded) when it goes.
template <typename T>
class FakeHandlerUse {
 public:
  FakeHandlerUse() = default;
  FakeHandlerUse(T* handler, bool recorded) : handler_(handler), recorded_(recorded && handler) {}
  FakeHandlerUse(FakeHandlerUse&& other) noexcept : handler_(other.handler_), recorded_(other.recorded_) {
    other.handler_ = nullptr;
    other.recorded_ = false;
  }
  FakeHandlerUse(const FakeHandlerUse&) = delete;
  FakeHandlerUse& operator=(const FakeHandlerUse&) = delete;
  FakeHandlerUse& operator=(FakeHandlerUse&&) = delete;
  ~FakeHandlerUse() {
    if (recorded_) endFakeHandlerUse(handler_);
  }

  T* get() const { return handler_; }
  explicit operator bool() const { return handler_ != nullptr; }

 private:
  T* handler_ = nullptr;
  bool recorded_ = false;
};

// Pointers are never owned.
template <typename T>
class FakeHandlerSlot : public FakeSlotBase {
 public:
  explicit FakeHandlerSlot(FakeRemoval removal = FakeRemoval::kImmediate)
      : awaits_(removal == FakeRemoval::kAwaitsDeliveries) {
    enrol();
  }
  ~FakeHandlerSlot() override { withdraw(); }
  FakeHandlerSlot(const FakeHandlerSlot&) = delete;
  FakeHandlerSlot& operator=(const FakeHandlerSlot&) = delete;

  // Registers `handler` for the current client, replacing what that client
  // registered before; null takes the client's registration back.
  void store(T* handler) {
    const uint64_t client = currentFakeClient();
    std::vector<const void*> removed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      eraseLocked([&](const Entry& e) { return e.first == client; }, removed);
      if (handler) entries_.emplace_back(client, handler);
    }
    // Storing the pointer already registered takes nothing out.
    removed.erase(std::remove(removed.begin(), removed.end(), static_cast<const void*>(handler)), removed.end());
    awaitDeliveries(removed);
  }

  // Takes `handler` back whoever registered it; when nobody did, takes back
  // the current client's registration (an unregister that names another
  // object still detaches the caller, as the single slot did).
  void remove(T* handler) {
    std::vector<const void*> removed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      eraseLocked([&](const Entry& e) { return handler && e.second == handler; }, removed);
      if (removed.empty()) {
        const uint64_t client = currentFakeClient();
        eraseLocked([&](const Entry& e) { return e.first == client; }, removed);
      }
    }
    awaitDeliveries(removed);
  }

  // The current client's registration; with no client, the newest of all.
  // For readers that do not call it (tests, getters).
  T* load() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return findLocked();
  }

  // What load() answers, held for a delivery: a waiting removal of it does
  // not return while the use lasts (unless made on this thread).
  FakeHandlerUse<T> use() const {
    std::lock_guard<std::mutex> lock(mutex_);
    T* handler = findLocked();
    if (handler && awaits_) beginFakeHandlerUse(handler);
    return FakeHandlerUse<T>(handler, awaits_);
  }

  void clear() {
    std::vector<const void*> removed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      eraseLocked([](const Entry&) { return true; }, removed);
    }
    awaitDeliveries(removed);
  }

  void dropClient(uint64_t client, std::vector<const void*>& awaited) override {
    std::vector<const void*> removed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      eraseLocked([client](const Entry& e) { return e.first == client; }, removed);
    }
    if (awaits_) awaited.insert(awaited.end(), removed.begin(), removed.end());
  }

 private:
  using Entry = std::pair<uint64_t, T*>;

  // With mutex_ held.
  T* findLocked() const {
    const uint64_t client = currentFakeClient();
    if (client == 0) return entries_.empty() ? nullptr : entries_.back().second;
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      if (it->first == client) return it->second;
    }
    return nullptr;
  }

  // With mutex_ held: erases the entries `match` selects and adds their
  // pointers to `removed`.
  template <typename Match>
  void eraseLocked(Match match, std::vector<const void*>& removed) {
    auto end = std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
      if (!match(e)) return false;
      removed.push_back(e.second);
      return true;
    });
    entries_.erase(end, entries_.end());
  }

  // Without mutex_.
  void awaitDeliveries(const std::vector<const void*>& removed) const {
    if (awaits_ && !removed.empty()) awaitFakeHandlerUsesElsewhere(removed);
  }

  const bool awaits_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;  // oldest first
};

}  // namespace rtc
}  // namespace velmo
