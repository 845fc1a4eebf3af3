#include "impl/deferred_sdk_calls.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "impl/api_engine_teardowns.h"
#include "tovu_event_handler.h"
#include "tovu_async.h"
#include "tovu_blocking_wait.h"
#include "tovu_macro.h"

namespace velmo {
namespace tovu {
namespace rtc {

DeferredSdkCalls::DeferredSdkCalls() : DeferredSdkCalls(AsyncWorker::Create()) {}

DeferredSdkCalls::DeferredSdkCalls(std::unique_ptr<AsyncWorker> worker)
    : wake_(std::make_shared<Wake>()), worker_(worker ? std::move(worker) : AsyncWorker::Create()) {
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
  // The worker's thread may still be leaving runQueued: joined here, before
  // the members it reads go.
  worker_.reset();
}

void DeferredSdkCalls::setScope(Scope scope) {
  std::lock_guard<std::mutex> lock(mutex_);
  scope_ = std::move(scope);
}

void DeferredSdkCalls::post(Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(Entry{std::move(task), {}});
  }
  schedule();
}

void DeferredSdkCalls::postAfter(Ends after, Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(Entry{std::move(task), after});
  }
  std::weak_ptr<Wake> wake = wake_;
  for (const std::shared_ptr<DeliveryEnd>& end : after) {
    end->onEnd([wake] {
      const std::shared_ptr<Wake> w = wake.lock();
      if (!w) return;
      DeferredSdkCalls* queue = nullptr;
      {
        std::lock_guard<std::mutex> lock(w->mutex);
        if (!w->queue) return;
        queue = w->queue;
        ++w->reaching;
      }
      // Not under the lock: scheduling may start the worker's thread.
      queue->heldTaskReady();
      {
        std::lock_guard<std::mutex> lock(w->mutex);
        --w->reaching;
        w->left.notify_all();
      }
    });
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
  // Should the thread not start, the task waits in the queue for the next
  // drain; the next post tries the thread again.
  if (!worker_->post([this] { runQueued(); })) {
    std::lock_guard<std::mutex> lock(mutex_);
    scheduled_ = false;
    if (!retired_) {
      TOVU_LOG_ERROR("deferred SDK calls wait for the next caller that needs them done: no worker thread");
    }
  }
}

void DeferredSdkCalls::retireWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (retired_) return;
    retired_ = true;
  }
  worker_->retire();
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
// for); false when there was none.
bool DeferredSdkCalls::runOne(std::unique_lock<std::mutex>& lock, bool release) {
  const auto it =
      release ? queue_.begin()
              : std::find_if(queue_.begin(), queue_.end(), [](const Entry& e) { return allEnded(e.after); });
  if (it == queue_.end()) return false;
  Task task = std::move(it->task);
  queue_.erase(it);
  const std::thread::id self = std::this_thread::get_id();
  running_.push_back(self);
  const Scope scope = scope_;
  lock.unlock();
  {
    // A drain on another thread (a handed-off destroy of the engine among
    // them) waits for this task: it learns when the task waits for a
    // handler. A thread of the destroys' pool tells the pool itself.
    const BlockingWaitListener told{&DeferredSdkCalls::taskWaitBegan, &DeferredSdkCalls::taskWaitEnded, this};
    const bool tells = !BlockingWait::listened();
    if (tells) BlockingWait::listen(&told);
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
    if (tells) BlockingWait::listen(nullptr);
  }
  lock.lock();
  running_.erase(std::find(running_.begin(), running_.end(), self));
  idle_.notify_all();
  return true;
}

void DeferredSdkCalls::taskWaitBegan(void* self) { static_cast<DeferredSdkCalls*>(self)->taskWaits(true); }

void DeferredSdkCalls::taskWaitEnded(void* self) { static_cast<DeferredSdkCalls*>(self)->taskWaits(false); }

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
  return std::all_of(running_.begin(), running_.end(), [this, self](std::thread::id t) {
    return t == self || std::find(waiting_.begin(), waiting_.end(), t) != waiting_.end();
  });
}

bool DeferredSdkCalls::runningElsewhere() const {
  const std::thread::id self = std::this_thread::get_id();
  return std::any_of(running_.begin(), running_.end(), [self](std::thread::id t) { return t != self; });
}

void DeferredSdkCalls::runQueued() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Once the worker is let go, the owner's drains take what is left.
  while (!retired_ && runOne(lock)) {
  }
  scheduled_ = false;
  idle_.notify_all();
}

void DeferredSdkCalls::runIfStalled() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (scheduled_ && !retired_) return;
  while (runOne(lock)) {
  }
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
    if (runOne(lock, release)) continue;
    if (held == Held::kAwait && !queue_.empty()) {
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
    if (!runningElsewhere()) return;
    if ((release ? !queue_.empty() : anyReady())) continue;
    // A wait for a handler while the tasks it waits for wait for one; said
    // and unsaid with no lock held.
    if (tasksElsewhereWait() != waiting.has_value()) {
      lock.unlock();
      if (waiting) {
        waiting.reset();
      } else {
        waiting.emplace();
      }
      lock.lock();
      continue;
    }
    // Woken as a task ends or begins or ends a wait, and as a held task
    // may run.
    idle_.wait(lock);
  }
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
