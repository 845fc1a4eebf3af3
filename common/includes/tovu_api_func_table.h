// A table from full API (or event) name to a bound handler, with the mutex
// that serialises every call into one wrapper (the call mutex; the entries
// have a leaf lock of their own, so that a name is looked up without
// waiting for a call in progress).
//
// The mutex is recursive: an SDK operation may call one of the library's
// bridges back on the calling thread, and a caller's handler may then call
// an API of the same wrapper from inside onEvent. Other threads still wait
// for the whole call.
//
// A wrapper may also run its calls without the call mutex (CallUnlocked, or
// single names registered unlocked): those whose SDK operations wait for
// callbacks in progress (an observer's unregistration, an object's destroy),
// since a handler running such a callback on another thread may call the
// same wrapper and would wait for the mutex the caller holds. Such calls keep
// what they touch safe for concurrent calls.
//
// Lock order of a call, outermost first: a player or recorder manager's
// mutex -> this table's call mutex -> the locks a wrapper takes alone (rendering,
// first-frame tracker, metadata queue) or an event handler list's mutex ->
// the process-wide lock of handler calls in flight (tovu_event_handler.h).
// Event delivery takes no lock of any table, so a handler running on any
// thread may call into any wrapper; a removal that must wait for a handler's
// call in flight waits only once the call has released this mutex
// (HandlerRemovalScope).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "velmo_tovu.h"

namespace velmo {
namespace tovu {

template <typename Func, typename Hash = std::hash<std::string>>
class ApiFuncTable {
 public:
  ApiFuncTable() = default;
  ApiFuncTable(size_t buckets, float maxLoadFactor) : funcs_(buckets) { funcs_.max_load_factor(maxLoadFactor); }
  ApiFuncTable(const ApiFuncTable&) = delete;
  ApiFuncTable& operator=(const ApiFuncTable&) = delete;

  // The first registration of a name wins; a later one is dropped silently.
  // An `unlocked` handler runs without the call mutex even through Call.
  bool Register(const std::string& name, Func func, bool unlocked = false) {
    std::lock_guard<std::mutex> lock(entries_mutex_);
    funcs_.emplace(name, Entry{std::move(func), unlocked});
    return true;
  }

  // Runs the handler registered under `name` while holding the table's call
  // mutex (unless it was registered unlocked); TOVU_ERR_NOT_REGISTERED when
  // there is none.
  template <typename... Args>
  int Call(const std::string& name, Args&&... args) {
    const Entry* entry = find(name);
    if (!entry) return TOVU_ERR_NOT_REGISTERED;
    if (entry->unlocked) return entry->func(std::forward<Args>(args)...);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return entry->func(std::forward<Args>(args)...);
  }

  // As Call, without the call mutex.
  template <typename... Args>
  int CallUnlocked(const std::string& name, Args&&... args) {
    const Entry* entry = find(name);
    if (!entry) return TOVU_ERR_NOT_REGISTERED;
    return entry->func(std::forward<Args>(args)...);
  }

  // A copy of the handler registered under `name`, to run without the
  // table's call mutex; false when there is none.
  bool Find(const std::string& name, Func& out) {
    const Entry* entry = find(name);
    if (!entry) return false;
    out = entry->func;
    return true;
  }

  bool Contains(const std::string& name) { return find(name) != nullptr; }

  size_t Size() {
    std::lock_guard<std::mutex> lock(entries_mutex_);
    return funcs_.size();
  }

 private:
  struct Entry {
    Func func;
    bool unlocked;
  };

  // Entries are only ever added, and an element of the map stays where it
  // is, so what this answers stays valid for the table's life.
  const Entry* find(const std::string& name) {
    std::lock_guard<std::mutex> lock(entries_mutex_);
    auto it = funcs_.find(name);
    return it == funcs_.end() ? nullptr : &it->second;
  }

  // Guards funcs_ only; a leaf, never held while a handler runs.
  std::mutex entries_mutex_;
  std::unordered_map<std::string, Entry, Hash> funcs_;
  // Held for the whole of every locked call.
  std::recursive_mutex mutex_;
};

}  // namespace tovu
}  // namespace velmo
