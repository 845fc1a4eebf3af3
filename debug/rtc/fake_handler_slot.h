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
// Where two debug engines would otherwise share an SDK object, each gets one
// of its own (see fake_client_objects.h), so a slot of such an object holds
// what one client registered, as the library's record of slots assumes.
//
// Registrations replace, add, or hold one for all
// -----------------------------------------------
// A slot built with FakeRegistration::kReplaces (every observer slot of an
// SDK object, and the engine's direct CDN slot) keeps one observer per
// client: a registration replaces what the client registered before. The
// engine's event handler, spectrum and metadata slots are built with
// FakeRegistration::kAdds, as a real SDK's registrations that name the
// observer in both directions add one beside the others rather than replace
// one: a registration takes nothing out, so it never waits (the library
// registers its engine bridge, by initialize, under the engine wrapper's call
// lock, which a handler may need), and an unregister takes out the observer
// it names and no other. A reader reaches the newest of its client (with no
// client, the newest of all). The engine's audio encoded frame slot, whose
// registration takes null back, keeps one observer whoever registered it
// (FakeRegistration::kOneForAll): each engine is told apart there by the
// library's record, as on a real SDK engine.
//
// Removals that wait for deliveries in progress
// ---------------------------------------------
// The library frees a bridge once the SDK has let go of it, and keeps a
// bridge's memory alive while a delivery through it has begun. That leaves
// the moment between the SDK loading the observer pointer and the delivery
// beginning: a real SDK closes it because its unregister does not return
// while its callback thread is still calling the observer being removed.
// Every slot does the same:
// - a reader that calls the observer takes a use (FakeHandlerUse) from the
//   slot; the use is recorded, with the calling thread, under the slot's
//   mutex, so a removal either comes first (the reader gets null) or sees
//   the use;
// - every operation that takes a pointer out (remove, store of null or of
//   another pointer, clear, and the engine forgetting a client) then waits,
//   with the slot's mutex released, until no other thread has a use of any
//   pointer it took out. Uses on the calling thread do not count: a handler
//   that unregisters from inside its own delivery returns at once, as it does
//   with a real SDK (waiting there would wait for itself).
//
// Lock order: a slot's mutex -> the process-wide registry of uses (a leaf).
// No slot waits while holding its own mutex, and no observer is called under
// either.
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

// The registry of uses, shared by every slot. Counted per (observer,
// thread): a handler may fire another trigger through the same observer.
void beginFakeHandlerUse(const void* observer);
void endFakeHandlerUse(const void* observer);
// Returns once no thread but the caller has a use of any of `observers`.
void awaitFakeHandlerUsesElsewhere(const std::vector<const void*>& observers);

enum class FakeRegistration { kReplaces, kAdds, kOneForAll };

// An observer pointer held for one delivery; null when nothing was
// registered. Ends its use when it goes.
template <typename T>
class FakeHandlerUse {
 public:
  FakeHandlerUse() = default;
  // Takes over a use already begun on `handler` (beginFakeHandlerUse).
  explicit FakeHandlerUse(T* handler) : handler_(handler) {}
  FakeHandlerUse(FakeHandlerUse&& other) noexcept : handler_(other.handler_) { other.handler_ = nullptr; }
  FakeHandlerUse(const FakeHandlerUse&) = delete;
  FakeHandlerUse& operator=(const FakeHandlerUse&) = delete;
  FakeHandlerUse& operator=(FakeHandlerUse&&) = delete;
  ~FakeHandlerUse() {
    if (handler_) endFakeHandlerUse(handler_);
  }

  T* get() const { return handler_; }
  explicit operator bool() const { return handler_ != nullptr; }

 private:
  T* handler_ = nullptr;
};

// Pointers are never owned.
template <typename T>
class FakeHandlerSlot {
 public:
  explicit FakeHandlerSlot(FakeRegistration registration = FakeRegistration::kReplaces)
      : adds_(registration == FakeRegistration::kAdds), oneForAll_(registration == FakeRegistration::kOneForAll) {}
  FakeHandlerSlot(const FakeHandlerSlot&) = delete;
  FakeHandlerSlot& operator=(const FakeHandlerSlot&) = delete;

  // Replacing: registers `handler` for the current client in place of what
  // that client registered before; null takes the client's registration
  // back. Adding: registers `handler` beside the others, or makes it the
  // newest when the client has it already; null does nothing. One for all:
  // `handler` (or nothing, for null) is all the slot holds. What a store
  // takes out is waited for, unless `awaitReplaced` is false (for what the
  // SDK may go on calling anyway: the library keeps it alive).
  void store(T* handler, bool awaitReplaced = true) {
    const uint64_t client = currentFakeClient();
    std::vector<const void*> removed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (adds_) {
        std::vector<const void*> again;
        eraseLocked([&](const Entry& e) { return e.first == client && e.second == handler; }, again);
      } else if (oneForAll_) {
        eraseLocked([](const Entry&) { return true; }, removed);
      } else {
        eraseLocked([&](const Entry& e) { return e.first == client; }, removed);
      }
      // The one for all belongs to no client: it stays whichever client's
      // thread stored it (another engine's may hand the slot over) until a
      // store or a removal takes it out.
      if (handler) entries_.emplace_back(oneForAll_ ? 0 : client, handler);
    }
    // Storing the pointer already registered takes nothing out.
    removed.erase(std::remove(removed.begin(), removed.end(), static_cast<const void*>(handler)), removed.end());
    if (awaitReplaced) awaitDeliveries(removed);
  }

  // Takes `handler` back whoever registered it. Replacing: when nobody did,
  // takes back the current client's registration (an unregister that names
  // another object still detaches the caller, as the single slot did).
  void remove(T* handler) {
    std::vector<const void*> removed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      eraseLocked([&](const Entry& e) { return handler && e.second == handler; }, removed);
      if (removed.empty() && !adds_) {
        const uint64_t client = currentFakeClient();
        eraseLocked([&](const Entry& e) { return e.first == client; }, removed);
      }
    }
    awaitDeliveries(removed);
  }

  // The current client's newest registration; with no client, the newest of
  // all. For readers that do not call it (tests, getters).
  T* load() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return findLocked();
  }

  // What load() answers, held for a delivery: a removal of it does not
  // return while the use lasts (unless made on this thread).
  FakeHandlerUse<T> use() const {
    std::lock_guard<std::mutex> lock(mutex_);
    T* handler = findLocked();
    if (handler) beginFakeHandlerUse(handler);
    return FakeHandlerUse<T>(handler);
  }

  void clear() {
    std::vector<const void*> removed;
    takeAll(removed);
    awaitDeliveries(removed);
  }

  // Take entries out without waiting, adding their pointers to `taken`: the
  // caller waits for the deliveries through them (awaitFakeHandlerUsesElsewhere)
  // once it has taken out all it means to.
  void takeClient(uint64_t client, std::vector<const void*>& taken) {
    if (oneForAll_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    eraseLocked([client](const Entry& e) { return e.first == client; }, taken);
  }
  void takeAll(std::vector<const void*>& taken) {
    std::lock_guard<std::mutex> lock(mutex_);
    eraseLocked([](const Entry&) { return true; }, taken);
  }

 private:
  using Entry = std::pair<uint64_t, T*>;

  // With mutex_ held.
  T* findLocked() const {
    const uint64_t client = currentFakeClient();
    if (client == 0 || oneForAll_) return entries_.empty() ? nullptr : entries_.back().second;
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
  static void awaitDeliveries(const std::vector<const void*>& removed) {
    if (!removed.empty()) awaitFakeHandlerUsesElsewhere(removed);
  }

  const bool adds_;
  const bool oneForAll_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;  // oldest first
};

}  // namespace rtc
}  // namespace velmo
