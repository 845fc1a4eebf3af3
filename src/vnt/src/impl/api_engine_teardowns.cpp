#include "impl/api_engine_teardowns.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "tovu_event_handler.h"
#include "tovu_macro.h"
#include "tovu_rtc_api_engine.h"
#include "tovu_never_destroyed.h"
#include "tovu_platform.h"

namespace velmo {
namespace tovu {

namespace {

// The system's thread of one handed-off destroy, joined once it has ended.
struct TeardownThread {
  pthread_t thread;
  bool ended = false;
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

// A leaf lock: nothing is called while it is held but the start of a
// destroy's thread, which must not run the destroy on the calling thread
// (the thread gets this lock before anything else of ours).
struct Teardowns {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t issued = 0;  // the newest destroy's ticket
  // The destroys under way, by ticket: handed off, and their freeing, or the
  // work they took from `after`, not ended yet. Its size is the count of
  // engine destroys under way.
  std::multiset<uint64_t> underway;
  std::deque<Handoff> unstarted;  // of those, the ones that found no thread
  std::vector<AfterWork> after;
  std::vector<TeardownThread> threads;  // the system's threads, until joined
};

// Never destroyed: a destroy's thread may still end while the process exits.
Teardowns& teardowns() {
  static NeverDestroyed<Teardowns> t;
  return t.get();
}

std::atomic<TeardownThreadStart> g_start{nullptr};

// TeardownWorkScopes open on this thread.
thread_local unsigned t_running_teardowns = 0;

// Whether this thread may not wait for handed-off destroys.
bool mayNotAwaitTeardowns() { return insideEventHandler() || t_running_teardowns != 0; }
// Destroys under way plus threads not yet joined: the common case, none, is
// told without touching (and so allocating) the state above.
std::atomic<size_t> g_pending{0};

// With the mutex held.
void publish(const Teardowns& t) { g_pending.store(t.underway.size() + t.threads.size()); }

// Stands in `underway` for work from `after` being run: tickets start at 1.
constexpr uint64_t kAfterWorkRunning = 0;

// With the mutex held: takes the threads whose destroy has ended out of the
// list, to be joined (they have only their return left, and take no lock).
std::vector<pthread_t> takeEndedLocked(Teardowns& t) {
  std::vector<pthread_t> ended;
  for (const TeardownThread& entry : t.threads) {
    if (entry.ended) ended.push_back(entry.thread);
  }
  t.threads.erase(std::remove_if(t.threads.begin(), t.threads.end(),
                                 [](const TeardownThread& entry) { return entry.ended; }),
                  t.threads.end());
  publish(t);
  return ended;
}

// With the mutex held: whether every destroy up to `ticket` has ended.
bool endedUpTo(const Teardowns& t, uint64_t ticket) { return t.underway.empty() || *t.underway.begin() > ticket; }

// Frees the engine of a handed-off destroy, then runs the work left for the
// moment the destroys up to its ticket have ended, when this one was the
// last of them. The destroy ends only after that work, and with it the part
// of `ownThread` (the destroy's thread, when it runs there), so that a
// waiter that wakes finds every piece of it done.
void finish(const Handoff& handoff, bool ownThread) {
  {
    const TeardownWorkScope work;
    const DeliveryEnd::ActingFor actingFor(handoff.madeIn);
    delete handoff.engine;
  }
  Teardowns& t = teardowns();
  std::unique_lock<std::mutex> lock(t.mutex);
  t.underway.erase(t.underway.find(handoff.ticket));
  for (;;) {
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
    lock.unlock();
    {
      const TeardownWorkScope scope;
      for (const auto& w : work) w();
    }
    lock.lock();
    t.underway.erase(t.underway.find(kAfterWorkRunning));
  }
  // The threads of destroys that ended before are joined here, in the step
  // that marks this one's as ended: nobody else joins them then, and whoever
  // joins this thread (it stays listed until then) has them joined too. So
  // a host that destroys engines only inside handlers keeps at most one
  // ended thread unjoined, however many it destroys.
  const std::vector<pthread_t> ended = takeEndedLocked(t);
  if (ownThread) {
    const pthread_t self = pthread_self();
    for (TeardownThread& entry : t.threads) {
      if (pthread_equal(entry.thread, self)) entry.ended = true;
    }
  }
  lock.unlock();
  t.changed.notify_all();
  for (pthread_t thread : ended) pthread_join(thread, nullptr);
}

void* teardownThread(void* arg) {
  std::unique_ptr<Handoff> handoff(static_cast<Handoff*>(arg));
  finish(*handoff, true);
  return nullptr;
}

// Joins the threads whose destroy has ended: they have only their return
// left, and take no lock. Outside handlers.
void joinEnded() {
  Teardowns& t = teardowns();
  std::vector<pthread_t> ended;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    ended = takeEndedLocked(t);
  }
  for (pthread_t thread : ended) pthread_join(thread, nullptr);
}

// Runs the destroys that found no thread, one by one, until none is left.
void runUnstarted() {
  Teardowns& t = teardowns();
  for (;;) {
    Handoff handoff{};
    {
      std::lock_guard<std::mutex> lock(t.mutex);
      if (t.unstarted.empty()) return;
      handoff = t.unstarted.front();
      t.unstarted.pop_front();
    }
    finish(handoff, false);
  }
}

// With the mutex held: counts `engine`'s destroy as under way and starts the
// rest of it on a thread; false when it is left to the next caller outside
// handlers.
bool handOffLocked(Teardowns& t, TovuApiEngine* engine, std::shared_ptr<DeliveryEnd> madeIn) {
  const uint64_t ticket = ++t.issued;
  t.underway.insert(ticket);
  std::unique_ptr<Handoff> handoff(new Handoff{ticket, engine, std::move(madeIn)});
  bool started = false;
  if (const TeardownThreadStart start = g_start.load()) {
    started = start(teardownThread, handoff.get());
  } else {
    pthread_t thread{};
    started = pthread_create(&thread, nullptr, teardownThread, handoff.get()) == 0;
    if (started) t.threads.push_back(TeardownThread{thread, false});
  }
  if (started) {
    handoff.release();  // the thread's
  } else {
    t.unstarted.push_back(*handoff);
  }
  publish(t);
  return started;
}

// Outside handlers: returns once the destroys up to `ticket` have ended,
// running those that found no thread meanwhile.
void awaitUpTo(uint64_t ticket) {
  Teardowns& t = teardowns();
  for (;;) {
    runUnstarted();
    std::unique_lock<std::mutex> lock(t.mutex);
    t.changed.wait(lock, [&t, ticket] { return endedUpTo(t, ticket) || !t.unstarted.empty(); });
    if (endedUpTo(t, ticket)) break;
  }
  joinEnded();
}

// At unload or exit, outside handlers: the destroys still under way end
// first, so that no thread runs the library's code once it is unmapped (they
// wait only for the calls of their engines' handlers on other threads). From
// inside a handler (exit called there), where nothing waits, the ended
// threads are joined and the others detached: their destroys go on as the
// process ends. Not while a Windows process ends: the system has stopped
// every other thread already.
struct ThreadsAtExit {
  ~ThreadsAtExit() {
    if (processIsEnding() || g_pending.load() == 0) return;
    if (!mayNotAwaitTeardowns()) {
      awaitApiEngineTeardowns();
      return;
    }
    joinEnded();
    Teardowns& t = teardowns();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (const TeardownThread& entry : t.threads) pthread_detach(entry.thread);
    t.threads.clear();
    publish(t);
  }
};
ThreadsAtExit g_threads_at_exit;

}  // namespace

void destroyApiEngine(TovuApiEngine* engine) {
  if (!engine) return;
  if (!insideEventHandler()) {
    // This engine first: triggers through it stop at once, whatever the
    // destroys that found no thread then wait for.
    delete engine;
    runWaitingApiEngineTeardowns();
    return;
  }
  engine->closeEventHandlers();
  std::shared_ptr<DeliveryEnd> madeIn = DeliveryEnd::current();
  Teardowns& t = teardowns();
  bool started = false;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    started = handOffLocked(t, engine, std::move(madeIn));
  }
  if (started) return;
  TOVU_LOG_ERROR("an API engine destroyed inside a handler waits for the next engine create or destroy: no thread");
  // A waiter runs it.
  t.changed.notify_all();
}

void runWaitingApiEngineTeardowns() {
  if (mayNotAwaitTeardowns() || g_pending.load() == 0) return;
  runUnstarted();
  joinEnded();
}

void awaitApiEngineTeardowns() {
  if (mayNotAwaitTeardowns() || g_pending.load() == 0) return;
  Teardowns& t = teardowns();
  uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    ticket = t.issued;
  }
  awaitUpTo(ticket);
}

void afterApiEngineTeardowns(std::function<void()> work) {
  if (!mayNotAwaitTeardowns()) {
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

bool TeardownWorkScope::open() { return t_running_teardowns != 0; }

void setApiEngineTeardownThreadStart(TeardownThreadStart start) { g_start.store(start); }

}  // namespace tovu
}  // namespace velmo
