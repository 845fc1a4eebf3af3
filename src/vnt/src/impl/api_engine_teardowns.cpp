#include "impl/api_engine_teardowns.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "tovu_blocking_wait.h"
#include "tovu_event_handler.h"
#include "tovu_macro.h"
#include "tovu_rtc_api_engine.h"
#include "tovu_never_destroyed.h"
#include "tovu_platform.h"

namespace velmo {
namespace tovu {

namespace {

// The pool's bounds (see the rules in api_engine_teardowns.h).
constexpr size_t kFewTeardownThreads = 4;
constexpr size_t kDestroysPerThread = 4;
constexpr size_t kMaxTeardownThreads = 16;

// A thread that runs handed-off destroys, listed from the moment its start
// is decided until it has been joined, or, when it is not ours to join (a
// test's own start, or detached at exit), until it has ended.
struct TeardownThread {
  pthread_t thread{};
  bool ours = false;      // the system's thread, joined here once it has ended
  bool known = false;     // `thread` is set: its start has returned
  bool starting = true;   // has not looked at the queue yet
  bool ended = false;     // has only its return left
  bool blocked = false;   // waits for another thread (BlockingWait) in a destroy
  uint64_t ticket = 0;    // the destroy it runs; 0 between destroys
  BlockingWaitListener listener{};
};

// One handed-off destroy, on its way to whoever runs it, and the return of
// the handler that made it: what the destroy decides on that handler's
// behalf (a recorder's destroy, which a create later in that handler may
// take back) waits for it.
struct Handoff {
  uint64_t ticket;
  TovuApiEngine* engine;
  std::shared_ptr<DeliveryEnd> madeIn;
};

// Work left for when the destroys handed off up to `ticket` have ended.
struct AfterWork {
  uint64_t ticket;
  std::function<void()> work;
};

// A leaf lock: nothing is called while it is held, no thread is started or
// joined under it.
struct Teardowns {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t issued = 0;  // the newest destroy's ticket
  // The destroys under way, by ticket: handed off, and their freeing, or the
  // work they took from `after`, not ended yet. Its size is the count of
  // engine destroys under way.
  std::multiset<uint64_t> underway;
  std::deque<Handoff> queued;  // of those, the ones that nobody runs yet, in order
  std::vector<AfterWork> after;
  std::list<TeardownThread> threads;  // the destroys' threads (a list: each holds its entry)
};

// Never destroyed: a destroy's thread may still end while the process exits.
Teardowns& teardowns() {
  static NeverDestroyed<Teardowns> t;
  return t.get();
}

std::atomic<TeardownThreadStart> g_start{nullptr};

// TeardownWorkScopes open on this thread.
thread_local unsigned t_running_teardowns = 0;

// Destroys under way plus threads listed: the common case, none, is told
// without touching (and so allocating) the state above.
std::atomic<size_t> g_pending{0};

// With the mutex held.
void publish(const Teardowns& t) { g_pending.store(t.underway.size() + t.threads.size()); }

// Stands in `underway` for work from `after` being run: tickets start at 1.
constexpr uint64_t kAfterWorkRunning = 0;

// With the mutex held: the threads that will look at the queue again before
// they end (started, or about to be).
size_t liveThreads(const Teardowns& t) {
  return static_cast<size_t>(
      std::count_if(t.threads.begin(), t.threads.end(), [](const TeardownThread& e) { return !e.ended; }));
}

size_t startingThreads(const Teardowns& t) {
  return static_cast<size_t>(
      std::count_if(t.threads.begin(), t.threads.end(), [](const TeardownThread& e) { return e.starting; }));
}

// With the mutex held: of those, the ones that do not wait for another
// thread (a starting one counts: it is on its way to the queue).
size_t workingThreads(const Teardowns& t) {
  return static_cast<size_t>(std::count_if(t.threads.begin(), t.threads.end(),
                                           [](const TeardownThread& e) { return !e.ended && !e.blocked; }));
}

// With the mutex held: takes the threads of ours that have ended out of the
// list, to be joined outside it (they have only their return left, and take
// no lock).
std::vector<pthread_t> takeEndedLocked(Teardowns& t) {
  std::vector<pthread_t> ended;
  for (auto it = t.threads.begin(); it != t.threads.end();) {
    if (it->ours && it->known && it->ended) {
      ended.push_back(it->thread);
      it = t.threads.erase(it);
    } else {
      ++it;
    }
  }
  publish(t);
  return ended;
}

void joinAll(const std::vector<pthread_t>& threads) {
  for (pthread_t thread : threads) pthread_join(thread, nullptr);
}

// With the mutex held: joins, with it released, the threads that ended
// before; false when there were none (the mutex was not released).
bool joinEndedUnlocked(Teardowns& t, std::unique_lock<std::mutex>& lock) {
  const std::vector<pthread_t> ended = takeEndedLocked(t);
  if (ended.empty()) return false;
  lock.unlock();
  joinAll(ended);
  lock.lock();
  return true;
}

// With the mutex held: whether every destroy up to `ticket` has ended.
bool endedUpTo(const Teardowns& t, uint64_t ticket) { return t.underway.empty() || *t.underway.begin() > ticket; }

// With the mutex held: whether every thread of the pool has left the
// destroys up to `ticket`: it has ended (and, ours, can be joined), or runs
// a destroy handed off after them. One between destroys, starting or
// ending is still in the library's code for them.
bool threadsPast(const Teardowns& t, uint64_t ticket) {
  return std::all_of(t.threads.begin(), t.threads.end(), [ticket](const TeardownThread& e) {
    return e.ended ? (e.known || !e.ours) : e.ticket > ticket;
  });
}

// With the mutex held: whether destroys wait that no thread will take.
bool nobodyTakesTheQueue(const Teardowns& t) { return !t.queued.empty() && liveThreads(t) == 0; }

// With the mutex held: the place of one more thread when the queue needs
// one (see kMaxTeardownThreads), null when it does not; `start` says how it
// is started. Ended threads that fill the bound are joined first, with the
// mutex released (they have only their return left).
TeardownThread* placeForAThreadLocked(Teardowns& t, std::unique_lock<std::mutex>& lock, TeardownThreadStart& start) {
  for (;;) {
    if (t.queued.empty()) return nullptr;
    const size_t live = liveThreads(t);
    const size_t working = workingThreads(t);
    // Every thread waits for another thread: the destroys in line would
    // wait for those handlers too, whose hosts may wait for these destroys.
    const bool allWait = working == 0;
    const bool wanted = allWait || (live < kFewTeardownThreads && t.queued.size() > startingThreads(t)) ||
                        (live < kMaxTeardownThreads && t.queued.size() > kDestroysPerThread * working);
    if (!wanted) return nullptr;
    if (t.threads.size() < kMaxTeardownThreads) break;
    if (joinEndedUnlocked(t, lock)) continue;
    if (allWait) break;
    return nullptr;
  }
  start = g_start.load();
  t.threads.push_back(TeardownThread{});
  TeardownThread* place = &t.threads.back();
  place->ours = start == nullptr;
  publish(t);
  return place;
}

void launch(TeardownThread* place, TeardownThreadStart start);

void enqueue(Handoff handoff, bool resumed);

// Runs a handed-off destroy, for the delivery that made it, as far as
// it goes without waiting for a delivery's end; true once the engine has
// been freed. Otherwise the destroy waits for that delivery, holding no
// thread (so that the threads go on with the destroys after it), still
// counted as under way, and is queued again, first, once it has ended.
bool runHandoff(const Handoff& handoff) {
  {
    const TeardownWorkScope work;
    const std::shared_ptr<DeliveryEnd> pending = handoff.engine->prepareDestroy(handoff.madeIn);
    if (!pending) {
      delete handoff.engine;
      return true;
    }
    pending->onEnd([handoff] { enqueue(handoff, true); });
  }
  return false;
}

// With the mutex held, once the engine of the destroy that `mark` stands for
// in `underway` has been freed: ends that destroy, running the work left
// for the moment the destroys up to a ticket have ended when it is the last
// of them. The destroy ends only after that work, so that a waiter that
// wakes finds every piece of it done. Returns in that hold.
void endDestroyLocked(Teardowns& t, std::unique_lock<std::mutex>& lock, uint64_t mark) {
  for (;;) {
    t.underway.erase(t.underway.find(mark));
    std::vector<std::function<void()>> work;
    auto ready = [&t](const AfterWork& a) { return endedUpTo(t, a.ticket); };
    for (AfterWork& a : t.after) {
      if (ready(a)) work.push_back(std::move(a.work));
    }
    t.after.erase(std::remove_if(t.after.begin(), t.after.end(), ready), t.after.end());
    if (work.empty()) break;
    // Counted as under way, ahead of every destroy, while it runs; whoever
    // ends such a run looks again for work that it held back.
    t.underway.insert(kAfterWorkRunning);
    mark = kAfterWorkRunning;
    lock.unlock();
    {
      const TeardownWorkScope scope;
      for (const auto& w : work) w();
    }
    lock.lock();
  }
  publish(t);
}

// With the mutex held: `self`, which found the queue empty and no thread
// left to join, ends. A thread that is not ours to join leaves the list
// now; it touches its entry no more.
void endThreadLocked(Teardowns& t, TeardownThread* self) {
  if (self->ours) {
    self->ended = true;
  } else {
    t.threads.remove_if([self](const TeardownThread& e) { return &e == self; });
  }
  publish(t);
}

// A pool thread's destroy begins or ends a wait for another thread. While
// every thread waits so, a destroy in line gets a thread of its own, past
// the bound; the wait begins with no lock of the library held, so the
// thread is started right here.
void blockedBegan(void* arg) {
  TeardownThread* self = static_cast<TeardownThread*>(arg);
  Teardowns& t = teardowns();
  TeardownThread* place = nullptr;
  TeardownThreadStart start = nullptr;
  {
    std::unique_lock<std::mutex> lock(t.mutex);
    self->blocked = true;
    place = placeForAThreadLocked(t, lock, start);
  }
  if (place) launch(place, start);
}

void blockedEnded(void* arg) {
  TeardownThread* self = static_cast<TeardownThread*>(arg);
  Teardowns& t = teardowns();
  std::lock_guard<std::mutex> lock(t.mutex);
  self->blocked = false;
}

// A destroy's thread: runs the queued destroys one after another, in order,
// and ends once it finds the queue empty. Before it ends, it joins the
// threads that ended before it, and looks at the queue again after each
// join; so a thread marked ended has only its return left, nobody waits in
// a join for a thread that is itself joining, and destroys made only inside
// handlers leave at most one ended thread unjoined.
void* teardownThread(void* arg) {
  TeardownThread* self = static_cast<TeardownThread*>(arg);
  Teardowns& t = teardowns();
  self->listener = BlockingWaitListener{&blockedBegan, &blockedEnded, self};
  BlockingWait::listen(&self->listener);
  std::unique_lock<std::mutex> lock(t.mutex);
  self->starting = false;
  for (;;) {
    if (t.queued.empty()) {
      if (joinEndedUnlocked(t, lock)) continue;
      BlockingWait::listen(nullptr);
      endThreadLocked(t, self);
      lock.unlock();
      t.changed.notify_all();
      return nullptr;
    }
    Handoff handoff = std::move(t.queued.front());
    t.queued.pop_front();
    self->ticket = handoff.ticket;
    lock.unlock();
    // A destroy that ended in the hold that took this one.
    t.changed.notify_all();
    const bool freed = runHandoff(handoff);
    lock.lock();
    self->ticket = 0;
    if (freed) endDestroyLocked(t, lock, handoff.ticket);
  }
}

// Joins the threads whose destroys have ended: they have only their return
// left, and take no lock.
void joinEnded() {
  Teardowns& t = teardowns();
  std::vector<pthread_t> ended;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    ended = takeEndedLocked(t);
  }
  joinAll(ended);
}

// Runs the queued destroys, one by one, while no thread will take them (the
// system refused the threads).
void runUnstarted() {
  Teardowns& t = teardowns();
  for (;;) {
    std::unique_lock<std::mutex> lock(t.mutex);
    if (!nobodyTakesTheQueue(t)) return;
    Handoff handoff = std::move(t.queued.front());
    t.queued.pop_front();
    lock.unlock();
    const bool freed = runHandoff(handoff);
    lock.lock();
    if (freed) endDestroyLocked(t, lock, handoff.ticket);
    lock.unlock();
    t.changed.notify_all();
  }
}

// Starts the thread whose place `self` holds, as `start` says (null: the
// system's); false when it was refused.
bool startTeardownThread(TeardownThread* self, TeardownThreadStart start) {
  if (start) return start(teardownThread, self);
  pthread_t thread{};
  if (pthread_create(&thread, nullptr, teardownThread, self) != 0) return false;
  Teardowns& t = teardowns();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    self->thread = thread;
    self->known = true;
  }
  // A waiter for the threads to end may wait for this one to be known.
  t.changed.notify_all();
  return true;
}

// Starts the thread of `place`, with no lock held; should the system refuse
// it, the place goes, and a destroy that no thread will take waits for the
// next caller that runs such destroys (logged).
void launch(TeardownThread* place, TeardownThreadStart start) {
  Teardowns& t = teardowns();
  if (!startTeardownThread(place, start)) {
    bool waits = false;
    {
      std::lock_guard<std::mutex> lock(t.mutex);
      t.threads.remove_if([place](const TeardownThread& e) { return &e == place; });
      waits = nobodyTakesTheQueue(t);
      publish(t);
    }
    if (waits) {
      TOVU_LOG_ERROR("an API engine destroyed inside a handler waits for the next engine create or destroy: no thread");
    }
  }
  // A waiter looks again (one that waits for a start that did not happen
  // runs the destroy itself).
  t.changed.notify_all();
}

// Outside handlers: returns once the destroys up to `ticket` have ended,
// running those that no thread takes meanwhile, and every thread of the
// pool has either been joined or gone on to later destroys.
void awaitUpTo(uint64_t ticket) {
  Teardowns& t = teardowns();
  for (;;) {
    runUnstarted();
    std::unique_lock<std::mutex> lock(t.mutex);
    auto done = [&t, ticket] { return endedUpTo(t, ticket) && threadsPast(t, ticket); };
    t.changed.wait(lock, [&t, &done] { return done() || nobodyTakesTheQueue(t); });
    if (!done()) continue;
    if (!joinEndedUnlocked(t, lock)) break;
  }
}

// At unload or exit, outside handlers: the destroys still under way end
// first, and their threads are joined, so that no thread runs the library's
// code once it is unmapped (they wait only for the calls of their engines'
// handlers on other threads). From inside a handler (exit called there),
// where nothing waits, the ended threads are joined and the others
// detached: their destroys go on as the process ends. Not while a Windows
// process ends: the system has stopped every other thread already.
struct ThreadsAtExit {
  ~ThreadsAtExit() {
    if (processIsEnding() || g_pending.load() == 0) return;
    if (!mayNotWaitForDestroys()) {
      awaitApiEngineTeardowns();
      return;
    }
    joinEnded();
    Teardowns& t = teardowns();
    std::lock_guard<std::mutex> lock(t.mutex);
    // One whose start has not returned yet is left to that start, whose
    // thread is inside the library as the process ends.
    for (auto it = t.threads.begin(); it != t.threads.end();) {
      if (!it->ours || !it->known) {
        ++it;
        continue;
      }
      pthread_detach(it->thread);
      if (it->ended) {
        it = t.threads.erase(it);
      } else {
        it->ours = false;  // leaves the list as it ends
        ++it;
      }
    }
    publish(t);
  }
};
ThreadsAtExit g_threads_at_exit;

// Queues a handed-off destroy: a new one (counted as under way from now on,
// last in line) or one `resumed` once the delivery it waited for has ended
// (first in line: it had its turn), and starts a thread when the queue
// needs one (placeForAThreadLocked), once the lock is released. Made inside
// a handler, or on a delivery's thread as it ends (a resumed one).
void enqueue(Handoff handoff, bool resumed) {
  Teardowns& t = teardowns();
  TeardownThread* place = nullptr;
  TeardownThreadStart start = nullptr;
  {
    std::unique_lock<std::mutex> lock(t.mutex);
    if (!resumed) {
      handoff.ticket = ++t.issued;
      t.underway.insert(handoff.ticket);
    }
    if (resumed) {
      t.queued.push_front(std::move(handoff));
    } else {
      t.queued.push_back(std::move(handoff));
    }
    place = placeForAThreadLocked(t, lock, start);
    publish(t);
  }
  if (place) {
    launch(place, start);
  } else {
    // A waiter runs it when no thread will (one that waits for a resumed
    // destroy looks again).
    t.changed.notify_all();
  }
}

}  // namespace

void destroyApiEngine(TovuApiEngine* engine) {
  if (!engine) return;
  // From the library's own work (the SDK calling back from a queue's task,
  // a slot's turn, a recorder call or a destroy) the destroy may not wait
  // either: what it would wait for may be that very work. It is handed off
  // as from a handler, for no delivery.
  if (!mayNotWaitForDestroys()) {
    // This engine first: triggers through it stop at once, whatever the
    // destroys that found no thread then wait for.
    delete engine;
    runWaitingApiEngineTeardowns();
    return;
  }
  engine->closeEventHandlers();
  enqueue(Handoff{0, engine, DeliveryEnd::current()}, false);
}

void runWaitingApiEngineTeardowns() {
  if (mayNotWaitForDestroys() || g_pending.load() == 0) return;
  runUnstarted();
  joinEnded();
}

void awaitApiEngineTeardowns() {
  if (mayNotWaitForDestroys() || g_pending.load() == 0) return;
  Teardowns& t = teardowns();
  uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    ticket = t.issued;
  }
  awaitUpTo(ticket);
}

void afterApiEngineTeardowns(std::function<void()> work) {
  if (!mayNotWaitForDestroys()) {
    awaitApiEngineTeardowns();
    work();
    return;
  }
  if (g_pending.load() != 0) {
    Teardowns& t = teardowns();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!t.underway.empty()) {
      t.after.push_back(AfterWork{t.issued, std::move(work)});
      return;
    }
  }
  work();
}

TeardownWorkScope::TeardownWorkScope() { ++t_running_teardowns; }

TeardownWorkScope::~TeardownWorkScope() { --t_running_teardowns; }

bool mayNotWaitForDestroys() { return insideEventHandler() || t_running_teardowns != 0; }

void setApiEngineTeardownThreadStart(TeardownThreadStart start) { g_start.store(start); }

}  // namespace tovu
}  // namespace velmo
