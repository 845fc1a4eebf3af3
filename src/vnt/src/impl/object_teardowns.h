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
// A recorder's SDK side may leave the SDK's destroy of the recorder to a
// task that waits for the ends of the deliveries whose handlers brought it
// down (see IMediaRecorder_Wrapper.cpp). Its destroy is over only once that
// task has run; but a wait that begins while one of those deliveries is
// still under way does not wait for that SDK destroy (only for the rest:
// no handler call through the object's bridges runs on another thread), so
// that a host's call never waits for another thread's delivery. One rule,
// whichever comes first, the queue running the SDK side or the delivery's
// end.
//
// Lock order: the owner's map lock -> the state's lock (a leaf). Nothing is
// called and nobody waits while it is held.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "impl/api_engine_teardowns.h"
#include "impl/deferred_sdk_calls.h"
#include "impl/observer_attachments.h"
#include "impl/work_pool.h"
#include "tovu_event_handler.h"
#include "tovu_macro.h"

namespace velmo {
namespace tovu {
namespace rtc {

// What the SDK side of one destroy tells the waits for it as it goes. Copies
// share one record: the destroy is over once the side has returned and the
// last copy has gone, so a task that the side leaves the SDK's destroy to
// keeps a copy, and with it what the copy reports to (the teardowns' state,
// which may outlive their owner: the engine's destroy drains such a task
// later). A default one reports to nobody.
class TeardownEnd {
 public:
  TeardownEnd() = default;

  // Every step but the SDK's destroy of the object is over: no handler call
  // through its bridges runs on another thread. A wait that does not wait
  // for that SDK destroy returns.
  void restOver() const {
    if (record_) record_->restOver();
  }

  // Post `task`, which keeps this end, to the engine's queue: its SDK side
  // (post), or the SDK destroy that the side holds for deliveries
  // (postAfter). It counts as queued until it begins, so that a wait for
  // the destroy runs that queue itself only while the destroy has a task
  // there that no thread has begun, and only up to it (the rest of the
  // queue is none of its business: the task carries the destroy's tag).
  void post(DeferredSdkCalls& later, DeferredSdkCalls::Task task) const {
    later.post(queued(std::move(task)), sideTag());
  }
  void postAfter(DeferredSdkCalls& later, DeferredSdkCalls::Ends after, DeferredSdkCalls::Task task) const {
    later.postAfter(std::move(after), queued(std::move(task)), heldTag(sideTag()));
  }

  // Name the destroy's tasks in the engine's queue, no other destroy's
  // ever: its SDK side's, and from that the held SDK destroy's (a wait that
  // does not wait for the held SDK destroy leaves that one out).
  DeferredSdkCalls::Tag sideTag() const { return record_ ? record_->tag : 0; }
  static DeferredSdkCalls::Tag heldTag(DeferredSdkCalls::Tag side) { return side + 1; }

  // What a copy reports to; its destructor ends the destroy.
  class Record {
   public:
    Record() : tag(next().fetch_add(2)) {}
    virtual ~Record() = default;
    virtual void restOver() = 0;
    virtual void queued(bool in) = 0;
    const DeferredSdkCalls::Tag tag;

   private:
    static std::atomic<DeferredSdkCalls::Tag>& next() {
      static std::atomic<DeferredSdkCalls::Tag> n{2};
      return n;
    }
  };
  explicit TeardownEnd(std::shared_ptr<Record> record) : record_(std::move(record)) {}

 private:
  DeferredSdkCalls::Task queued(DeferredSdkCalls::Task task) const {
    if (!record_) return task;
    record_->queued(true);
    return [record = record_, task = std::move(task)] {
      record->queued(false);
      task();
    };
  }

  std::shared_ptr<Record> record_;
};

// For tests: how often a wait for destroys (ObjectTeardowns::await) has
// gone to sleep, and a hook that a destroy made inside a handler calls just
// before it posts its SDK side (null: none), so that a test can make a wait
// look first.
class TeardownWaitSeams {
 public:
  using Hook = void (*)();
  static uint64_t sleeps() { return sleepCount().load(); }
  static void setBeforePost(Hook hook) { postHook().store(hook); }
  static void sleeping() { sleepCount().fetch_add(1); }
  static void beforePost() {
    if (const Hook hook = postHook().load()) hook();
  }

 private:
  static std::atomic<uint64_t>& sleepCount() {
    static std::atomic<uint64_t> n{0};
    return n;
  }
  static std::atomic<Hook>& postHook() {
    static std::atomic<Hook> h{nullptr};
    return h;
  }
};

template <typename Key, typename Object>
class ObjectTeardowns {
 public:
  using ObjectPtr = std::shared_ptr<Object>;
  // The SDK side of one destroy; answers the SDK's code. It tells `end`
  // when its rest is over, and keeps a copy of it in a task that it leaves
  // the SDK's destroy to.
  using SdkSide = std::function<int(Object&, const TeardownEnd& end)>;
  using Ends = DeferredSdkCalls::Ends;

  explicit ObjectTeardowns(DeferredSdkCalls& later) : later_(later), state_(std::make_shared<State>()) {}

  DeferredSdkCalls& later() { return later_; }

  // With the owner's map lock held, in the step that took `object` out of
  // the map: its destroy has begun.
  void begin(const Key& key, ObjectPtr object) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    Entry entry;
    entry.key = key;
    entry.object = std::move(object);
    entry.serial = ++state_->begun;
    state_->entries.push_back(std::move(entry));
  }

  // With the owner's map lock held: whether a destroy of `key` has begun and
  // not ended.
  bool underway(const Key& key) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return std::any_of(state_->entries.begin(), state_->entries.end(),
                       [&key](const Entry& e) { return e.key == key; });
  }

  // Without any lock: runs `sdkSide` for an object passed to begin, now
  // when outside handlers (answering its code), or later on the deferred
  // thread (answering 0; a failure is logged then), holding `owner` until
  // then. `heldFor`: the deliveries whose end the SDK's destroy of the
  // object waits for (a recorder that handlers brought down), known once
  // its destroy has been decided, as it is now. The object's destroy has
  // ended once the side has run and the task that it left that SDK destroy
  // to, if any, has run too.
  int finish(ObjectPtr object, std::shared_ptr<const void> owner, SdkSide sdkSide, Ends heldFor = {}) {
    const std::shared_ptr<State> state = state_;
    uint64_t serial = 0;
    // Held here until it returns: the entry stays, whoever runs the side.
    TeardownEnd end;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      const auto it = std::find_if(state->entries.begin(), state->entries.end(),
                                   [&object](const Entry& e) { return e.object == object; });
      serial = it->serial;
      end = TeardownEnd(std::make_shared<Over>(state, serial));
      it->tag = end.sideTag();
    }
    // Inside a slot's turn (the SDK calling back from an attach or detach)
    // the SDK side may not run either: it takes the object's turns and
    // waits for calls that may wait for this one.
    const bool deferred = insideEventHandler() || ObserverAttachment::turnHeldHere();
    if (deferred) {
      // Posted before it is decided: a wait that looks once it is decided
      // finds the side in the queue, on its way to a thread, or left to
      // whoever needs it (the start refused), never a post still to come
      // whose refusal nobody would hear of.
      TeardownWaitSeams::beforePost();
      end.post(later_, [state, owner, object, serial, sdkSide, end] {
        const int code = state->run(serial, *object, sdkSide, end);
        if (code != 0) TOVU_LOG_WARN("deferred destroy: the SDK answered {}", code);
      });
    }
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      typename std::vector<Entry>::iterator entry = state->at(serial);
      entry->decided = true;
      entry->heldFor = std::move(heldFor);
    }
    state->changed.notify_all();
    if (deferred) return 0;
    return state->run(serial, *object, sdkSide, end);
  }

  // Outside handlers, returns once the destroys of `key` under way when it
  // is called are over (running what waits on the deferred queue itself
  // when its thread could not start): their SDK sides have run, and no
  // handler call through their objects' bridges runs on another thread.
  // One whose SDK destroy of the object waits for a delivery still under
  // way when the wait looks at it (once that destroy has been decided: at
  // once, but for the close of its handler lists and the post of its SDK
  // side on another thread, which the wait covers anyway) is waited for but
  // for that SDK destroy. While a task of those destroys is in the
  // engine's queue and no thread has begun it, it looks again as the run it
  // counted on ends or is given up, and every while in any case
  // (DeferredSdkCalls::runIfStalled), running the queue up to that task
  // when no thread will; a side running on another thread tells it as it
  // ends, and the rest of the queue is none of its business. Inside
  // a handler, or in the library's own work for destroys (a task of the
  // deferred queue, whose SDK call reached a host's SDK engine that calls
  // back in: the destroy may be queued behind that very task), at once. A
  // destroy whose SDK side is running on the calling thread (the SDK
  // calling back from it) is not waited for: it cannot end meanwhile.
  void await(const Key& key) {
    if (mayNotWaitForDestroys()) return;
    State& s = *state_;
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(s.mutex);
    std::vector<uint64_t> before;
    for (const Entry& e : s.entries) {
      if (e.key == key) before.push_back(e.serial);
    }
    const auto awaited = [&before, self](const Entry& e) {
      return e.runner != self && std::find(before.begin(), before.end(), e.serial) != before.end();
    };
    if (std::none_of(s.entries.begin(), s.entries.end(), awaited)) return;
    const auto decided = [&] {
      return std::all_of(s.entries.begin(), s.entries.end(), [&](const Entry& e) { return !awaited(e) || e.decided; });
    };
    // Its thread decides it, and posts what it leaves to the queue first.
    if (!decided()) TeardownWaitSeams::sleeping();
    s.changed.wait(lock, decided);
    std::vector<std::pair<uint64_t, Ends>> held;
    for (const Entry& e : s.entries) {
      if (awaited(e) && !e.heldFor.empty()) held.emplace_back(e.serial, e.heldFor);
    }
    lock.unlock();
    // Read without the state's lock: a delivery end's own lock is a leaf.
    std::vector<uint64_t> restOnly;
    for (const auto& h : held) {
      if (std::any_of(h.second.begin(), h.second.end(),
                      [](const std::shared_ptr<DeliveryEnd>& d) { return !d->hasEnded(); })) {
        restOnly.push_back(h.first);
      }
    }
    // What it still waits for, and whether some of that is a task in the
    // engine's queue that no thread has begun: only then does it run the
    // queue (a side that runs on another thread, or its hand-over, ends on
    // that thread and tells it so).
    const auto onlyRest = [&](const Entry& e) {
      return std::find(restOnly.begin(), restOnly.end(), e.serial) != restOnly.end();
    };
    const auto waitsFor = [&](const Entry& e) { return awaited(e) && !(e.restOver && onlyRest(e)); };
    const auto over = [&] { return std::none_of(s.entries.begin(), s.entries.end(), waitsFor); };
    const auto queued = [&] {
      return std::any_of(s.entries.begin(), s.entries.end(),
                         [&](const Entry& e) { return waitsFor(e) && e.queued != 0; });
    };
    // The run of the queue that a thread was to make may be given up after
    // this has looked (no thread could start for it): told so, it looks
    // again; and again after a while in any case, should a refusal leave
    // that run without a thread and send no word (deferred_sdk_calls.h).
    const std::weak_ptr<State> told = state_;
    const auto lookAgain = [told] {
      if (const std::shared_ptr<State> st = told.lock()) {
        std::lock_guard<std::mutex> stateLock(st->mutex);
        ++st->looks;
        st->changed.notify_all();
      }
    };
    lock.lock();
    for (bool looked = false;;) {
      if (over()) return;
      const uint64_t looks = s.looks;
      const bool inQueue = queued();
      WorkPool::Clock::time_point again = WorkPool::Clock::time_point::max();
      if (inQueue) {
        // It runs the queue only until the tasks of what it waits for have
        // begun, as the queue sees it.
        std::vector<DeferredSdkCalls::Tag> tags;
        for (const Entry& e : s.entries) {
          if (!waitsFor(e)) continue;
          tags.push_back(e.tag);
          if (!onlyRest(e)) tags.push_back(TeardownEnd::heldTag(e.tag));
        }
        lock.unlock();
        again = later_.runIfStalled(&s, lookAgain, looked, tags);
        looked = true;
        lock.lock();
      }
      const auto woken = [&] { return over() || s.looks != looks || queued() != inQueue; };
      if (!woken()) TeardownWaitSeams::sleeping();
      if (again == WorkPool::Clock::time_point::max()) {
        s.changed.wait(lock, woken);
      } else {
        s.changed.wait_until(lock, again, woken);
      }
    }
  }

 private:
  struct Entry {
    Key key;
    ObjectPtr object;
    uint64_t serial = 0;     // names this destroy among all of the state's
    std::thread::id runner;  // the thread running its SDK side, while it runs
    bool decided = false;    // finish has been called: heldFor is known
    Ends heldFor;            // the deliveries its SDK destroy of the object waits for
    bool restOver = false;   // all of it but that SDK destroy is over
    unsigned queued = 0;     // its tasks in the engine's queue that no thread has begun
    DeferredSdkCalls::Tag tag = 0;  // its SDK side's (TeardownEnd::sideTag)
  };

  // Shared with what a destroy's end holds, which may outlive the owner.
  struct State {
    std::mutex mutex;  // a leaf: guards entries and begun
    std::condition_variable changed;
    std::vector<Entry> entries;
    uint64_t begun = 0;  // destroys begun so far
    uint64_t looks = 0;  // times the deferred queue's run was over or given up while a wait counted on it

    // With mutex held: the entry of a destroy that has not ended.
    typename std::vector<Entry>::iterator at(uint64_t serial) {
      return std::find_if(entries.begin(), entries.end(), [serial](const Entry& e) { return e.serial == serial; });
    }

    int run(uint64_t serial, Object& object, const SdkSide& sdkSide, const TeardownEnd& end) {
      mark(serial, std::this_thread::get_id());
      const int code = sdkSide(object, end);
      // What it left to a task (which holds `end`) runs elsewhere.
      mark(serial, std::thread::id());
      return code;
    }
    void mark(uint64_t serial, std::thread::id runner) {
      std::lock_guard<std::mutex> lock(mutex);
      at(serial)->runner = runner;
    }
  };

  // The record of one destroy's end: reports to the state it holds.
  class Over : public TeardownEnd::Record {
   public:
    Over(std::shared_ptr<State> state, uint64_t serial) : state_(std::move(state)), serial_(serial) {}
    ~Over() override {
      ObjectPtr object;  // let go after the lock: it may be the last reference
      {
        std::lock_guard<std::mutex> lock(state_->mutex);
        const auto it = state_->at(serial_);
        object.swap(it->object);
        state_->entries.erase(it);
      }
      state_->changed.notify_all();
    }
    void restOver() override {
      {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->at(serial_)->restOver = true;
      }
      state_->changed.notify_all();
    }
    void queued(bool in) override {
      {
        std::lock_guard<std::mutex> lock(state_->mutex);
        unsigned& n = state_->at(serial_)->queued;
        n = in ? n + 1 : n - 1;
      }
      state_->changed.notify_all();
    }

   private:
    const std::shared_ptr<State> state_;
    const uint64_t serial_;
  };

  DeferredSdkCalls& later_;
  const std::shared_ptr<State> state_;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
