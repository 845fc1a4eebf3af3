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

#include "impl/deferred_sdk_calls.h"
#include "impl/work_pool.h"
#include "tovu_event_handler.h"
#include "tovu_macro.h"
#include "tovu_rtc_api_engine.h"
#include "tovu_never_destroyed.h"
#include "tovu_platform.h"

namespace velmo {
namespace tovu {

namespace {

// One handed-off destroy, on its way to whoever runs it, and the return of
// the handler that made it: what the destroy decides on that handler's
// behalf (a recorder's destroy, which a create later in that handler may
// take back) waits for it.
struct Handoff {
  uint64_t ticket;
  TovuApiEngine* engine;
  std::shared_ptr<DeliveryEnd> madeIn;
  bool paced = false;  // handed off by a handler, not by the library's own work
};

// Work left for when the destroys handed off up to `ticket` have ended.
struct AfterWork {
  uint64_t ticket;
  std::function<void()> work;
};

constexpr char kNoDestroyThread[] =
    "an API engine destroyed inside a handler waits for the next engine create or destroy: no thread";

// The destroys under way and the pool that runs them. A leaf lock (the
// pool's too): nothing is called while it is held, no thread is started or
// joined under it.
struct Teardowns {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t issued = 0;  // the newest destroy's ticket
  // The destroys under way, by ticket: handed off, and their freeing, or the
  // work they took from `after`, not ended yet. Its size is the count of
  // engine destroys under way.
  std::multiset<uint64_t> underway;
  std::vector<AfterWork> after;
  uint64_t ended = 0;  // the destroys that have ended so far
  // A few threads for destroys made now and then; a backlog of destroys
  // gets up to sixteen, one more for each four in line beyond four; past
  // kTeardownLine in line, or on threads past the sixteen, handlers that
  // hand more off are held (see work_pool.h).
  WorkPool pool{mutex, changed,
                WorkPool::Bounds{4, 4, 16, kTeardownLine, kTeardownStill, kTeardownStillMost, kNoDestroyThread}};
};

// Never destroyed: a destroy's thread may still end while the process exits.
Teardowns& teardowns() {
  static NeverDestroyed<Teardowns> t;
  return t.get();
}

// TeardownWorkScopes open on this thread.
thread_local unsigned t_running_teardowns = 0;

// Whether a destroy was ever handed off, and how many are under way: the
// common case, none, is told without touching the state above.
std::atomic<bool> g_used{false};
std::atomic<size_t> g_underway{0};

bool anyPending() { return g_used.load() && (g_underway.load() != 0 || teardowns().pool.mayBeBusy()); }

// With the mutex held.
void publish(const Teardowns& t) { g_underway.store(t.underway.size()); }

// Stands in `underway` for work from `after` being run: tickets start at 1.
constexpr uint64_t kAfterWorkRunning = 0;

// With the mutex held: whether every destroy up to `ticket` has ended.
bool endedUpTo(const Teardowns& t, uint64_t ticket) { return t.underway.empty() || *t.underway.begin() > ticket; }

void enqueue(Handoff handoff, bool resumed);

// Runs a handed-off destroy, for the delivery that made it, as far as
// it goes without waiting for a delivery's end; true once the engine has
// been freed. Otherwise the destroy waits for that delivery, holding no
// thread (so that the threads go on with the destroys after it), still
// counted as under way, and is queued again, in its ticket's place, once
// it has ended.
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
  if (mark != kAfterWorkRunning) ++t.ended;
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

// A destroy as a job of the pool (or of a waiter that runs it because no
// thread will).
void runDestroy(const Handoff& handoff) {
  if (!runHandoff(handoff)) return;
  Teardowns& t = teardowns();
  {
    std::unique_lock<std::mutex> lock(t.mutex);
    endDestroyLocked(t, lock, handoff.ticket);
  }
  t.changed.notify_all();
}

// Outside handlers: returns once the destroys up to `ticket` have ended,
// running those that no thread takes meanwhile, and every thread of the
// pool has either been joined or gone on to later destroys. A later destroy
// is run here only while those up to `ticket` have not ended and no thread
// takes the line: one of them may be waiting, through its engine's handler,
// for that later destroy (a handler may wait for a destroy it handed off).
// Otherwise the later ones are left to the pool, or to the host's next
// create, destroy or wait: their handlers may be waiting for this wait.
void awaitUpTo(uint64_t ticket) {
  Teardowns& t = teardowns();
  for (;;) {
    t.pool.runHere(ticket);
    std::unique_lock<std::mutex> lock(t.mutex);
    auto done = [&t, ticket] { return endedUpTo(t, ticket) && t.pool.threadsPastLocked(ticket); };
    t.changed.wait(lock, [&t, &done, ticket] {
      return done() || t.pool.runnableHereLocked(ticket) || t.pool.nobodyTakesLocked();
    });
    if (!done()) {
      const bool stuck = t.pool.nobodyTakesLocked();
      lock.unlock();
      if (!t.pool.runOneHere(ticket) && stuck) t.pool.runOneHere();
      continue;
    }
    if (!t.pool.joinEndedUnlocked(lock)) break;
  }
}

// At unload or exit, outside handlers: the destroys still under way end
// first, and the threads of both pools (the destroys' and the engines'
// queues') are joined, so that no thread runs the library's code once it is
// unmapped (the destroys wait only for the calls of their engines' handlers
// on other threads). From inside a handler (exit called there), where
// nothing waits, the ended threads are joined and the others detached:
// their work goes on as the process ends. Not while a Windows process ends:
// the system has stopped every other thread already.
struct ThreadsAtExit {
  ~ThreadsAtExit() {
    if (processIsEnding()) return;
    const bool mayWait = !mayNotWaitForDestroys();
    if (anyPending()) {
      if (mayWait) {
        // Every destroy, those handed off while this waits among them (the
        // host's SDK engine may destroy engines from the library's work).
        while (anyPending()) {
          awaitUpTo(UINT64_MAX);
          rtc::DeferredSdkCalls::endThreadsAtExit(true);
        }
      } else {
        Teardowns& t = teardowns();
        std::vector<pthread_t> ended;
        {
          std::lock_guard<std::mutex> lock(t.mutex);
          ended = t.pool.detachAllLocked();
        }
        for (pthread_t thread : ended) pthread_join(thread, nullptr);
      }
    }
    rtc::DeferredSdkCalls::endThreadsAtExit(mayWait);
  }
};
ThreadsAtExit g_threads_at_exit;

// Queues a handed-off destroy: a new one (its ticket taken, and counted as
// under way from now on) or one `resumed` once the delivery it waited for
// has ended (back in its ticket's place in line). The pool starts a thread
// for it when its rules ask. Made inside a handler, or on a delivery's
// thread as it ends (a resumed one).
void enqueue(Handoff handoff, bool resumed) {
  Teardowns& t = teardowns();
  // A handler that hands a destroy off while the line is full is held
  // (work_pool.h); the library's own work never is: a thread of the pool, or
  // one in a slot's turn, is what the line may be waiting for. A destroy put
  // back once its delivery has ended keeps what it was.
  if (!resumed) {
    g_used.store(true);
    handoff.paced = t_running_teardowns == 0;
  }
  const bool pace = handoff.paced && !resumed;
  // The ticket is taken in the same hold as the handler's place among the
  // held ones, so that tickets and the line agree.
  auto stamp = [&t, &handoff, resumed](WorkPool::Job& job) {
    if (!resumed) {
      handoff.ticket = ++t.issued;
      t.underway.insert(handoff.ticket);
      publish(t);
    }
    job.tag = handoff.ticket;
    job.run = [handoff] { runDestroy(handoff); };
  };
  if (!t.pool.queue(WorkPool::Job{0, nullptr, handoff.paced}, true, pace, stamp)) {
    TOVU_LOG_ERROR("{}", kNoDestroyThread);
  }
  // A waiter looks again (one that waits for a resumed destroy, or runs
  // those no thread takes).
  t.changed.notify_all();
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
  {
    // No handler call starts any more; the wait for those still running is
    // the destroy thread's.
    const HandlerRemovalsWaitless noWait;
    engine->closeEventHandlers();
  }
  enqueue(Handoff{0, engine, DeliveryEnd::current()}, false);
  // A handler that the SDK runs on a thread of the library's, inside one of
  // its waits (a handed-off destroy's removal of a handler), may wait for
  // this destroy: that thread counts as waiting again until it returns.
  BlockingWaitPaused::waitsAgain();
}

void runWaitingApiEngineTeardowns() {
  if (mayNotWaitForDestroys()) return;
  if (anyPending()) {
    Teardowns& t = teardowns();
    t.pool.runHere(UINT64_MAX, true);
    t.pool.joinEnded();
  }
  rtc::DeferredSdkCalls::settleThreads(false);
}

void awaitApiEngineTeardowns() {
  if (mayNotWaitForDestroys()) return;
  if (anyPending()) {
    Teardowns& t = teardowns();
    uint64_t ticket = 0;
    {
      std::lock_guard<std::mutex> lock(t.mutex);
      ticket = t.issued;
    }
    awaitUpTo(ticket);
  }
  // The threads that ran the engines' queues for those destroys have left
  // them too.
  rtc::DeferredSdkCalls::settleThreads(true);
}

void afterApiEngineTeardowns(std::function<void()> work) {
  if (!mayNotWaitForDestroys()) {
    awaitApiEngineTeardowns();
    work();
    return;
  }
  if (anyPending()) {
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

void setApiEngineTeardownThreadStart(TeardownThreadStart start) { teardowns().pool.setStart(start); }

void setApiEngineTeardownStillness(std::chrono::milliseconds still, std::chrono::milliseconds stillMost) {
  teardowns().pool.setStillness(still, stillMost);
}

size_t heldApiEngineTeardownHandlers() {
  Teardowns& t = teardowns();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.pool.pacedLocked();
}

void keepApiEngineTeardownHandlersHeld(bool keep) { teardowns().pool.keepFeedersHeld(keep); }

size_t takeApiEngineTeardownLinePeak() {
  Teardowns& t = teardowns();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.pool.takePeakLineLocked();
}

uint64_t endedApiEngineTeardowns() {
  Teardowns& t = teardowns();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.ended;
}

WorkPool::Pauses apiEngineTeardownPauses() {
  Teardowns& t = teardowns();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.pool.pausesLocked();
}

}  // namespace tovu
}  // namespace velmo
