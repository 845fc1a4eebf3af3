/*
 * Runs posted tasks on one worker thread that the first post starts. A post takes thread_mutex_ to
 * start the thread if needed, then queue_mutex_ to queue the task and wake the loop. The loop
 * takes the whole queue as one batch under queue_mutex_ and runs it with no lock held. retire()
 * and the destructor set their flags under both mutexes and wake the loop; the destructor then
 * joins the thread.
 */
#include "tovu_async.h"

#include <thread>
#include <utility>

#include "tovu_macro.h"

namespace velmo {
namespace tovu {

std::unique_ptr<AsyncWorker> AsyncWorker::Create() { return std::unique_ptr<AsyncWorker>(new AsyncWorker()); }

// Clearing running_ under queue_mutex_ makes the loop's wait predicate see it. The loop then
// returns without taking tasks_, so queued tasks are never run.
AsyncWorker::~AsyncWorker() {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    running_ = false;
  }
  cv_.notify_all();

  // The join happens outside thread_mutex_: a task still running may post,
  // and post takes thread_mutex_.
  bool joinThread = false;
  pthread_t thread{};
  {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    stopping_ = true;
    joinThread = thread_started_;
    thread = thread_;
    // Clearing the flag here means the join below is done once, by this destructor.
    thread_started_ = false;
  }
  if (joinThread) {
    pthread_join(thread, nullptr);
    TOVU_LOG_INFO("async thread({}) exited...", thread_id_hash_);
  }
}

bool AsyncWorker::startThread(pthread_t* thread, void* (*entry)(void*), void* arg) {
  return pthread_create(thread, nullptr, entry, arg) == 0;
}

void* AsyncWorker::threadEntry(void* self) {
  static_cast<AsyncWorker*>(self)->loop();
  return nullptr;
}

bool AsyncWorker::post(Task task) {
  {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    if (stopping_) {
      // A retired worker's owner is going: what it still posts is of no use.
      if (!retired_) TOVU_LOG_WARN("async task dropped: the worker is stopping");
      return false;
    }
    if (!thread_started_) {
      pthread_t thread{};
      if (!startThread(&thread, &AsyncWorker::threadEntry, this)) {
        TOVU_LOG_ERROR("async thread could not be started, task dropped");
        return false;
      }
      thread_ = thread;
      thread_started_ = true;
      thread_id_hash_ = std::hash<std::thread::id>()(std::thread::id(thread));
      TOVU_LOG_INFO("async thread({}) started...", thread_id_hash_);
    }
  }
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // running_ is checked again because the destructor can clear it after the stopping_ check
    // passed. The task is then dropped with false instead of being queued for a thread that will
    // take no more.
    if (!running_) return false;
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
  return true;
}

void AsyncWorker::retire() {
  {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    stopping_ = true;
    retired_ = true;
  }
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    retiring_ = true;
  }
  cv_.notify_all();
}

void AsyncWorker::loop() {
  for (;;) {
    std::deque<Task> batch;
    {
      std::unique_lock<std::mutex> lock(queue_mutex_);
      cv_.wait(lock, [this] { return !tasks_.empty() || !running_ || retiring_; });
      // After destruction the loop exits even with tasks waiting. When retiring, it keeps taking
      // batches and exits only once it finds the queue empty.
      if (!running_ || tasks_.empty()) return;
      // The swap empties the queue in one step, so tasks posted during this batch run in the next
      // round, after it, keeping posting order.
      batch.swap(tasks_);
    }
    // A batch once begun is finished, even when destruction starts meanwhile.
    while (!batch.empty()) {
      Task task = std::move(batch.front());
      batch.pop_front();
      // An empty std::function is skipped instead of being called.
      if (task) task();
    }
  }
}

}  // namespace tovu
}  // namespace velmo
