#include "impl/deferred_sdk_calls.h"

#include <algorithm>
#include <utility>

#include "impl/api_engine_teardowns.h"
#include "tovu_event_handler.h"
#include "tovu_async.h"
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
  // A handler's return reaches this queue no more.
  {
    std::lock_guard<std::mutex> lock(wake_->mutex);
    wake_->queue = nullptr;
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
    queue_.push_back(Entry{std::move(task), nullptr});
  }
  schedule();
}

void DeferredSdkCalls::postAfter(std::shared_ptr<HandlerReturn> after, Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(Entry{std::move(task), after});
  }
  std::weak_ptr<Wake> wake = wake_;
  after->onReturn([wake] {
    const std::shared_ptr<Wake> w = wake.lock();
    if (!w) return;
    std::lock_guard<std::mutex> lock(w->mutex);
    if (w->queue) w->queue->heldTaskReady();
  });
}

void DeferredSdkCalls::heldTaskReady() {
  {
    // A drain waiting for that handler, or for tasks that may run, takes it.
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.notify_all();
  }
  schedule();
}

void DeferredSdkCalls::schedule() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (scheduled_ || !anyReady()) return;
    scheduled_ = true;
  }
  // Should the thread not start, the task waits in the queue for the next
  // drain; the next post tries the thread again.
  if (!worker_->post([this] { runQueued(); })) {
    TOVU_LOG_ERROR("deferred SDK calls wait for the next caller that needs them done: no worker thread");
    std::lock_guard<std::mutex> lock(mutex_);
    scheduled_ = false;
  }
}

// With the mutex held: whether a queued task may run now.
bool DeferredSdkCalls::anyReady() const {
  return std::any_of(queue_.begin(), queue_.end(),
                     [](const Entry& e) { return !e.after || e.after->hasReturned(); });
}

// With `lock` held on entry and on return; runs the first queued task that
// may run now; false when there was none.
bool DeferredSdkCalls::runOne(std::unique_lock<std::mutex>& lock) {
  const auto it =
      std::find_if(queue_.begin(), queue_.end(), [](const Entry& e) { return !e.after || e.after->hasReturned(); });
  if (it == queue_.end()) return false;
  Task task = std::move(it->task);
  queue_.erase(it);
  const std::thread::id self = std::this_thread::get_id();
  running_.push_back(self);
  const Scope scope = scope_;
  lock.unlock();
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
  lock.lock();
  running_.erase(std::find(running_.begin(), running_.end(), self));
  idle_.notify_all();
  return true;
}

bool DeferredSdkCalls::runningElsewhere() const {
  const std::thread::id self = std::this_thread::get_id();
  return std::any_of(running_.begin(), running_.end(), [self](std::thread::id t) { return t != self; });
}

void DeferredSdkCalls::runQueued() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (runOne(lock)) {
  }
  scheduled_ = false;
  idle_.notify_all();
}

void DeferredSdkCalls::runIfStalled() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (scheduled_) return;
  while (runOne(lock)) {
  }
}

void DeferredSdkCalls::drain() { drain(true); }

void DeferredSdkCalls::drainAllButHeld() { drain(false); }

void DeferredSdkCalls::drain(bool held) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (runOne(lock)) continue;
    if (held && !queue_.empty()) {
      // Only tasks that wait for a handler's return are left: that handler
      // waits for nothing of ours.
      const std::shared_ptr<HandlerReturn> after = queue_.front().after;
      lock.unlock();
      after->await();
      lock.lock();
      // On that handler's own thread nothing can wait for it: its tasks run now.
      if (!after->hasReturned()) {
        for (Entry& e : queue_) {
          if (e.after == after) e.after = nullptr;
        }
      }
      continue;
    }
    if (!runningElsewhere()) return;
    idle_.wait(lock, [this] { return anyReady() || !runningElsewhere(); });
  }
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
