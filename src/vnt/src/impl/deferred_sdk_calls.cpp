#include "impl/deferred_sdk_calls.h"

#include <algorithm>
#include <utility>

#include "impl/api_engine_teardowns.h"
#include "tovu_async.h"
#include "tovu_macro.h"

namespace velmo {
namespace tovu {
namespace rtc {

DeferredSdkCalls::DeferredSdkCalls() : DeferredSdkCalls(AsyncWorker::Create()) {}

DeferredSdkCalls::DeferredSdkCalls(std::unique_ptr<AsyncWorker> worker)
    : worker_(worker ? std::move(worker) : AsyncWorker::Create()) {}

DeferredSdkCalls::~DeferredSdkCalls() {
  drain();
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
    queue_.push_back(std::move(task));
    if (scheduled_) return;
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

// With `lock` held on entry and on return; false when the queue was empty.
bool DeferredSdkCalls::runOne(std::unique_lock<std::mutex>& lock) {
  if (queue_.empty()) return false;
  Task task = std::move(queue_.front());
  queue_.pop_front();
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

void DeferredSdkCalls::drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (runOne(lock)) continue;
    if (!runningElsewhere()) return;
    idle_.wait(lock, [this] { return !queue_.empty() || !runningElsewhere(); });
  }
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
