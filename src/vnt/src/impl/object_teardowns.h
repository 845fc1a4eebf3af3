// The destroys of players and recorders that have begun and whose SDK side
// has not ended yet.
//
// A destroy takes effect in the library at once: the object leaves its
// manager's map (its id or handle names nothing), and its handlers are taken
// off. Its SDK side (detaching its bridges, the SDK's destroy, then waiting
// for handler calls through its bridges that are still running elsewhere)
// runs on the calling thread outside handlers, and on the API engine's
// DeferredSdkCalls from inside one, where nothing may wait; the deferred task
// holds the owner (the manager) until it has run. Meanwhile the object is
// kept here, so that a second destroy of the same id or handle outside
// handlers answers "no such object" only once the first one is over: the
// host may free its handlers as soon as a destroy has returned.
//
// Lock order: the owner's map lock -> mutex_ (a leaf). Nothing is called and
// nobody waits while mutex_ is held.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "impl/api_engine_teardowns.h"
#include "impl/deferred_sdk_calls.h"
#include "impl/observer_attachments.h"
#include "tovu_event_handler.h"
#include "tovu_macro.h"

namespace velmo {
namespace tovu {
namespace rtc {

template <typename Key, typename Object>
class ObjectTeardowns {
 public:
  using ObjectPtr = std::shared_ptr<Object>;
  // The SDK side of one destroy; answers the SDK's code.
  using SdkSide = std::function<int(Object&)>;

  explicit ObjectTeardowns(DeferredSdkCalls& later) : later_(later) {}

  DeferredSdkCalls& later() { return later_; }

  // With the owner's map lock held, in the step that took `object` out of
  // the map: its destroy has begun.
  void begin(const Key& key, ObjectPtr object) {
    std::lock_guard<std::mutex> lock(mutex_);
    objects_.push_back(Entry{key, std::move(object), std::thread::id()});
  }

  // With the owner's map lock held: whether a destroy of `key` has begun and
  // not ended.
  bool underway(const Key& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(objects_.begin(), objects_.end(), [&key](const Entry& e) { return e.key == key; });
  }

  // Without any lock: runs `sdkSide` for an object passed to begin, now
  // when outside handlers (answering its code), or later on the deferred
  // thread (answering 0; a failure is logged then), holding `owner`, which
  // keeps this object alive, until then. The object's destroy has ended once
  // it has run.
  int finish(ObjectPtr object, std::shared_ptr<const void> owner, SdkSide sdkSide) {
    // Inside a slot's turn (the SDK calling back from an attach or detach)
    // the SDK side may not run either: it takes the object's turns and
    // waits for calls that may wait for this one.
    if (insideEventHandler() || ObserverAttachment::turnHeldHere()) {
      later_.post([this, owner, object, sdkSide] {
        const int code = run(*object, sdkSide);
        if (code != 0) TOVU_LOG_WARN("deferred destroy: the SDK answered {}", code);
        ended(object);
      });
      return 0;
    }
    const int code = run(*object, sdkSide);
    ended(object);
    return code;
  }

  // Outside handlers, returns once no destroy of `key` is underway (running
  // what waits on the deferred queue itself when its thread could not
  // start): its SDK side has run, and no handler call through the object's
  // bridges runs on another thread. Inside a handler, or in the library's
  // own work for destroys (a task of the deferred queue, whose SDK call
  // reached a host's SDK engine that calls back in: the destroy may be
  // queued behind that very task), at once. A destroy whose SDK side runs
  // on the calling thread (the SDK calling back from it) is not waited
  // for: it cannot end meanwhile.
  void await(const Key& key) {
    if (mayNotWaitForDestroys()) return;
    const std::thread::id self = std::this_thread::get_id();
    const auto match = [&key, self](const Entry& e) { return e.key == key && e.runner != self; };
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (std::none_of(objects_.begin(), objects_.end(), match)) return;
    }
    later_.runIfStalled();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return std::none_of(objects_.begin(), objects_.end(), match); });
  }

 private:
  struct Entry {
    Key key;
    ObjectPtr object;
    std::thread::id runner;  // the thread running its SDK side, once it runs
  };

  int run(Object& object, const SdkSide& sdkSide) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (Entry& e : objects_) {
        if (e.object.get() == &object) e.runner = std::this_thread::get_id();
      }
    }
    return sdkSide(object);
  }

  void ended(const ObjectPtr& object) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      objects_.erase(std::find_if(objects_.begin(), objects_.end(),
                                  [&object](const Entry& e) { return e.object == object; }));
    }
    done_.notify_all();
  }

  DeferredSdkCalls& later_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<Entry> objects_;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
