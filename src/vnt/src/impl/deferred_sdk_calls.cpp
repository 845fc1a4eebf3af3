#include "impl/deferred_sdk_calls.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

#include "impl/api_engine_teardowns.h"
#include "tovu_event_handler.h"
#include "tovu_async.h"
#include "tovu_blocking_wait.h"
#include "impl/work_pool.h"
#include "tovu_macro.h"
#include "tovu_never_destroyed.h"

namespace velmo {
namespace tovu {
namespace rtc {

namespace {

// The threads that run the engines' queues, shared by all of them: a queue
// keeps no thread of its own. A few threads for work left now and then; a
// backlog gets up to sixteen (see work_pool.h).
constexpr char kNoWorkerThread[] = "deferred SDK calls wait for the next caller that needs them done: no worker thread";

struct QueueRuns {
  std::mutex mutex;
  std::condition_variable changed;
  // No line: nothing that queues is held. A run that no thread takes is
  // given up (not kept), and its queue told.
  WorkPool pool{mutex, changed, WorkPool::Bounds{4, 4, 16}};
};

// Never destroyed: a run may still end while the process exits.
QueueRuns& queueRuns() {
  static NeverDestroyed<QueueRuns> runs;
  return runs.get();
}

std::atomic<bool> g_queue_runs_used{false};
// Callers of runIfStalled waiting to be told, on every queue (for tests).
std::atomic<size_t> g_looking_again{0};

// The tag of every run: a thread that runs one is past tag 0 (between
// runs, or ending, it is not).
constexpr uint64_t kQueueRun = 1;

}  // namespace

DeferredSdkCalls::DeferredSdkCalls() : wake_(std::make_shared<Wake>()) { wake_->queue = this; }

DeferredSdkCalls::DeferredSdkCalls(std::unique_ptr<AsyncWorker> worker)
    : wake_(std::make_shared<Wake>()), worker_(std::move(worker)) {
  wake_->queue = this;
}

DeferredSdkCalls::~DeferredSdkCalls() {
  drain();
  // A delivery's end reaches this queue no more; one that is reaching it
  // now (scheduling a run, which waits for nothing) is let finish.
  {
    std::unique_lock<std::mutex> lock(wake_->mutex);
    wake_->queue = nullptr;
    wake_->left.wait(lock, [this] { return wake_->reaching == 0; });
  }
  // A worker's thread may still be leaving runQueued: joined here, before
  // the members it reads go. (A run of the shared threads has left it: it
  // reached this queue through wake_.)
  worker_.reset();
  g_looking_again.fetch_sub(lookingAgain_.size());
}

// Runs `step` on the queue that `wake` reaches, unless it is going; its
// destructor waits for such a step to end (one that waits for nothing of
// it: a schedule, or a run of its tasks, which it has drained already).
void DeferredSdkCalls::reach(const std::weak_ptr<Wake>& wake, void (DeferredSdkCalls::*step)()) {
  const std::shared_ptr<Wake> w = wake.lock();
  if (!w) return;
  DeferredSdkCalls* queue = nullptr;
  {
    std::lock_guard<std::mutex> lock(w->mutex);
    if (!w->queue) return;
    queue = w->queue;
    ++w->reaching;
  }
  // Not under the lock: scheduling may start a thread.
  (queue->*step)();
  {
    std::lock_guard<std::mutex> lock(w->mutex);
    --w->reaching;
    w->left.notify_all();
  }
}

void DeferredSdkCalls::settleThreads(bool wait) {
  if (!g_queue_runs_used.load()) return;
  QueueRuns& q = queueRuns();
  if (!q.pool.mayBeBusy()) return;
  std::unique_lock<std::mutex> lock(q.mutex);
  for (;;) {
    if (wait) q.changed.wait(lock, [&q] { return q.pool.threadsPastLocked(0) || q.pool.nobodyTakesLocked(); });
    if (!q.pool.joinEndedUnlocked(lock)) return;
  }
}

void DeferredSdkCalls::endThreadsAtExit(bool mayWait) {
  if (!g_queue_runs_used.load()) return;
  QueueRuns& q = queueRuns();
  if (!q.pool.mayBeBusy()) return;
  std::unique_lock<std::mutex> lock(q.mutex);
  if (!mayWait) {
    const std::vector<pthread_t> ended = q.pool.detachAllLocked();
    lock.unlock();
    for (pthread_t thread : ended) pthread_join(thread, nullptr);
    return;
  }
  for (;;) {
    lock.unlock();
    q.pool.runHere();
    lock.lock();
    q.changed.wait(lock, [&q] { return q.pool.threadsPastLocked(UINT64_MAX) || q.pool.nobodyTakesLocked(); });
    if (!q.pool.threadsPastLocked(UINT64_MAX)) continue;
    if (!q.pool.joinEndedUnlocked(lock)) return;
  }
}

void DeferredSdkCalls::setThreadStart(PoolThreadStart start) { queueRuns().pool.setStart(start); }

size_t DeferredSdkCalls::lookingAgainCount() { return g_looking_again.load(); }

bool DeferredSdkCalls::threadsRefused() {
  QueueRuns& q = queueRuns();
  std::lock_guard<std::mutex> lock(q.mutex);
  return q.pool.refusedLocked();
}

bool DeferredSdkCalls::threadsGone() {
  QueueRuns& q = queueRuns();
  std::unique_lock<std::mutex> lock(q.mutex);
  while (q.pool.joinEndedUnlocked(lock)) {
  }
  return q.pool.idleLocked();
}

void DeferredSdkCalls::freezeClock() { queueRuns().pool.freezeClock(); }

void DeferredSdkCalls::advanceClock(std::chrono::milliseconds by) { queueRuns().pool.advanceClock(by); }

void DeferredSdkCalls::thawClock() { queueRuns().pool.thawClock(); }

void DeferredSdkCalls::setScope(Scope scope) {
  std::lock_guard<std::mutex> lock(mutex_);
  scope_ = std::move(scope);
}

void DeferredSdkCalls::post(Task task, Tag tag) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(Entry{std::move(task), {}, ++posted_, tag, false});
  }
  schedule();
}

void DeferredSdkCalls::postAfter(Ends after, Task task, Tag tag) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(Entry{std::move(task), after, ++posted_, tag, true});
  }
  std::weak_ptr<Wake> wake = wake_;
  for (const std::shared_ptr<DeliveryEnd>& end : after) {
    end->onEnd([wake] { reach(wake, &DeferredSdkCalls::heldTaskReady); });
  }
  schedule();
}

void DeferredSdkCalls::heldTaskReady() {
  {
    // A drain waiting for that delivery, or for tasks that may run, takes it.
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.notify_all();
  }
  schedule();
}

void DeferredSdkCalls::schedule() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (scheduled_ || retired_ || !anyReady()) return;
    scheduled_ = true;
  }
  // Should no thread start, the task waits in the queue for the next
  // drain; the next post tries a thread again.
  bool posted = false;
  if (worker_) {
    posted = worker_->post([this] { runQueued(); });
  } else {
    g_queue_runs_used.store(true);
    std::weak_ptr<Wake> wake = wake_;
    WorkPool::Job run{kQueueRun, [wake] { reach(wake, &DeferredSdkCalls::runQueued); }};
    // Given up by another's refused start (one this run counted on).
    run.dropped = [wake] { reach(wake, &DeferredSdkCalls::unschedule); };
    posted = queueRuns().pool.queue(std::move(run), false);
  }
  if (!posted) unschedule();
}

// No thread will run the queue: the next post, or a caller that needs its
// tasks done (runIfStalled), runs it.
void DeferredSdkCalls::unschedule() {
  std::unique_lock<std::mutex> lock(mutex_);
  scheduled_ = false;
  if (!retired_) {
    TOVU_LOG_ERROR("{}", kNoWorkerThread);
  }
  tellLookingAgain(lock);
}

// The run that callers of runIfStalled counted on is over: they look again
// (outside the lock: they take their own).
void DeferredSdkCalls::tellLookingAgain(std::unique_lock<std::mutex>& lock) {
  std::vector<std::pair<const void*, std::function<void()>>> told;
  told.swap(lookingAgain_);
  g_looking_again.fetch_sub(told.size());
  lock.unlock();
  for (const auto& caller : told) caller.second();
}

void DeferredSdkCalls::retireWorker() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (retired_) return;
    retired_ = true;
    // No run is to be counted on any more: those waiting run the tasks.
    tellLookingAgain(lock);
  }
  if (worker_) worker_->retire();
}

namespace {

// Whether every delivery that `after` names has ended.
bool allEnded(const DeferredSdkCalls::Ends& after) {
  return std::all_of(after.begin(), after.end(), [](const std::shared_ptr<DeliveryEnd>& e) { return e->hasEnded(); });
}

}  // namespace

// With the mutex held: whether a queued task may run now.
bool DeferredSdkCalls::anyReady() const {
  return std::any_of(queue_.begin(), queue_.end(), [](const Entry& e) { return allEnded(e.after); });
}

// With `lock` held on entry and on return; runs the first queued task that
// may run now (any first one when `release`: its deliveries are not waited
// for); false when there was none, or when a task runs on another thread
// (the tasks run one at a time, in order: that thread goes on to it), but
// for a later one beside which a caller runs a held task that it overtook
// and that is its own (one of `tags`); or, with `tags`, when no task of
// those is queued at or after it.
bool DeferredSdkCalls::runOne(std::unique_lock<std::mutex>& lock, bool release, const std::vector<Tag>* tags) {
  const auto it =
      release ? queue_.begin()
              : std::find_if(queue_.begin(), queue_.end(), [](const Entry& e) { return allEnded(e.after); });
  if (it == queue_.end()) return false;
  const std::thread::id self = std::this_thread::get_id();
  const uint64_t serial = it->serial;
  const bool beside =
      it->held && tags != nullptr && it->tag != 0 && std::find(tags->begin(), tags->end(), it->tag) != tags->end();
  if (std::any_of(running_.begin(), running_.end(), [self, serial, beside](const Running& r) {
        return r.thread != self && !(beside && serial < r.serial);
      })) {
    return false;
  }
  if (tags && std::none_of(it, queue_.end(), [tags](const Entry& e) {
        return std::find(tags->begin(), tags->end(), e.tag) != tags->end();
      })) {
    return false;
  }
  Task task = std::move(it->task);
  queue_.erase(it);
  running_.push_back(Running{self, serial});
  const Scope scope = scope_;
  lock.unlock();
  {
    // A drain on another thread (a handed-off destroy of the engine among
    // them) waits for this task: it learns when the task waits for a
    // handler, as does the pool whose thread this may be.
    TaskWaits told{{&DeferredSdkCalls::taskWaitBegan, &DeferredSdkCalls::taskWaitEnded, nullptr}, this,
                   BlockingWait::listener()};
    told.listener.self = &told;
    const BlockingWaitListening listening(&told.listener);
    {
      // A handed-off destroy of the engine may be draining this queue.
      const TeardownWorkScope work;
      if (scope) {
        scope(task);
      } else {
        task();
      }
      task = nullptr;  // what it kept alive goes before it counts as run
    }
  }
  lock.lock();
  running_.erase(std::find_if(running_.begin(), running_.end(),
                              [self, serial](const Running& r) { return r.thread == self && r.serial == serial; }));
  idle_.notify_all();
  return true;
}

void DeferredSdkCalls::taskWaitBegan(void* arg) {
  TaskWaits* told = static_cast<TaskWaits*>(arg);
  told->queue->taskWaits(true);
  if (told->next) told->next->began(told->next->self);
}

void DeferredSdkCalls::taskWaitEnded(void* arg) {
  TaskWaits* told = static_cast<TaskWaits*>(arg);
  if (told->next) told->next->ended(told->next->self);
  told->queue->taskWaits(false);
}

void DeferredSdkCalls::taskWaits(bool waits) {
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(mutex_);
  if (waits) {
    waiting_.push_back(self);
  } else {
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), self));
  }
  idle_.notify_all();
}

bool DeferredSdkCalls::tasksElsewhereWait() const {
  const std::thread::id self = std::this_thread::get_id();
  return std::all_of(running_.begin(), running_.end(), [this, self](const Running& r) {
    return r.thread == self || std::find(waiting_.begin(), waiting_.end(), r.thread) != waiting_.end();
  });
}

bool DeferredSdkCalls::runningElsewhere() const {
  const std::thread::id self = std::this_thread::get_id();
  return std::any_of(running_.begin(), running_.end(), [self](const Running& r) { return r.thread != self; });
}

void DeferredSdkCalls::runQueued() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Once the worker is let go, the owner's drains take what is left. A
  // caller that runs the tasks (runIfStalled), or a drain, goes on to the
  // next ones itself: the tasks run one at a time, in order (runOne).
  while (!retired_ && runOne(lock)) {
  }
  scheduled_ = false;
  idle_.notify_all();
  tellLookingAgain(lock);
}

WorkPool::Clock::time_point DeferredSdkCalls::runIfStalled(const void* caller, std::function<void()> lookAgain,
                                                            bool again, const std::vector<Tag>& tags) {
  // Read first: the pool's lock is never taken under the queue's. A refusal
  // after this has read it may leave the run without a thread and send no
  // word (a thread at work takes the line), and the pool's threads may all
  // be busy with other queues' work: the caller looks again anyway.
  bool refused = false;
  WorkPool::Clock::time_point next = WorkPool::Clock::time_point::max();
  {
    QueueRuns& q = queueRuns();
    std::lock_guard<std::mutex> lock(q.mutex);
    refused = !worker_ && q.pool.refusedLocked();
    if (lookAgain) next = q.pool.lookAgainAtLocked(caller, lookAgain);
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // A run posted to a thread is left to it on the first look, unless the
  // system refuses the queues' threads; a thread that runs one of the tasks
  // goes on to the next ones itself. The caller runs them only until it has
  // what it waits for: the tasks posted after, and their waits, are not its.
  bool ran = false;
  if (!scheduled_ || retired_ || refused || again) {
    while (runOne(lock, false, tags.empty() ? nullptr : &tags)) ran = true;
  }
  if (scheduled_ && !retired_ && lookAgain) {
    const auto it = std::find_if(lookingAgain_.begin(), lookingAgain_.end(),
                                 [caller](const auto& c) { return caller != nullptr && c.first == caller; });
    if (it == lookingAgain_.end()) {
      lookingAgain_.emplace_back(caller, std::move(lookAgain));
      g_looking_again.fetch_add(1);
    } else {
      it->second = std::move(lookAgain);
    }
  }
  lock.unlock();
  // What it leaves goes to a thread, as a post's would (a run that took the
  // queue meanwhile left it to this caller).
  if (ran) schedule();
  return next;
}

void DeferredSdkCalls::drain() { drain(Held::kAwait); }

void DeferredSdkCalls::drainAllButHeld() { drain(Held::kLeave); }

void DeferredSdkCalls::drainReleasingHeld() { drain(Held::kRelease); }

std::shared_ptr<DeliveryEnd> DeferredSdkCalls::drainUntilHeld() {
  for (;;) {
    drain(Held::kLeave);
    std::lock_guard<std::mutex> lock(mutex_);
    bool dropped = false;
    std::shared_ptr<DeliveryEnd> pending;
    for (Entry& e : queue_) {
      for (auto it = e.after.begin(); it != e.after.end();) {
        if ((*it)->hasEnded()) {
          ++it;
        } else if ((*it)->isOnThisThread()) {
          it = e.after.erase(it);
          dropped = true;
        } else {
          if (!pending) pending = *it;
          ++it;
        }
      }
    }
    // Tasks that may run now (their deliveries ended meanwhile, or the
    // calling thread's was dropped) run first.
    if (!dropped && (pending || queue_.empty())) return pending;
  }
}

void DeferredSdkCalls::drain(Held held) {
  // Open while the tasks this drain waits for all wait for handlers; goes
  // after the lock is released.
  std::optional<BlockingWait> waiting;
  std::unique_lock<std::mutex> lock(mutex_);
  const bool release = held == Held::kRelease;
  for (;;) {
    // One thread runs the tasks at a time, in order: another that runs one
    // goes on to the next ones, or leaves them, and this drain takes them
    // then.
    if (!runningElsewhere()) {
      if (runOne(lock, release)) continue;
      if (held != Held::kAwait || queue_.empty()) return;
      // Only tasks that wait for a delivery's end are left: that delivery's
      // handlers wait for nothing of ours.
      std::shared_ptr<DeliveryEnd> end;
      for (const std::shared_ptr<DeliveryEnd>& e : queue_.front().after) {
        if (!e->hasEnded()) {
          end = e;
          break;
        }
      }
      if (!end) continue;
      lock.unlock();
      {
        const BlockingWait waiting;
        end->await();
      }
      lock.lock();
      // On that delivery's own thread nothing can wait for it: its tasks
      // wait for it no more.
      if (!end->hasEnded()) {
        for (Entry& e : queue_) e.after.erase(std::remove(e.after.begin(), e.after.end(), end), e.after.end());
      }
      continue;
    }
    // A wait for a handler while the tasks it waits for wait for one: said
    // with no lock held, and only while it waits (no task runs here in it).
    const bool handlerWait = tasksElsewhereWait();
    if (handlerWait) {
      lock.unlock();
      waiting.emplace();
      lock.lock();
    }
    // Woken as a task ends, or begins or ends a wait.
    idle_.wait(lock, [&] { return !runningElsewhere() || tasksElsewhereWait() != handlerWait; });
    if (waiting) {
      lock.unlock();
      waiting.reset();
      lock.lock();
    }
  }
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
