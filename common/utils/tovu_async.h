// One lazily started thread that runs posted tasks in posting order.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace velmo {
namespace tovu {

class AsyncWorker {
 public:
  using Task = std::function<void()>;

  static std::unique_ptr<AsyncWorker> Create();

  AsyncWorker() = default;
  AsyncWorker(const AsyncWorker&) = delete;
  AsyncWorker& operator=(const AsyncWorker&) = delete;
  // Stops the thread after the batch it is running and drops the tasks not
  // yet taken. Must not run on the worker's own thread (a task must not
  // destroy the worker that runs it).
  virtual ~AsyncWorker();

  // Queues `task`; the first post starts the thread. Never waits for a task.
  // A task posted once destruction has begun, or while the system refuses to
  // start the thread, is dropped (logged) rather than ending the process;
  // false tells the caller so.
  bool post(Task task);

  // Lets the thread end once it has run the tasks posted so far, so that an
  // owner that is going keeps no idle thread meanwhile; a post from now on
  // answers false. The destructor still joins it.
  void retire();

 protected:
  // Starts the worker thread; false when the system refuses. The thread is
  // made with the C interface because the standard thread type can only
  // report that failure by an exception, which this library does not use.
  virtual bool startThread(pthread_t* thread, void* (*entry)(void*), void* arg);

 private:
  static void* threadEntry(void* self);
  void loop();

  std::mutex thread_mutex_;
  pthread_t thread_{};
  bool thread_started_ = false;  // guarded by thread_mutex_
  bool stopping_ = false;        // guarded by thread_mutex_: no new thread after this
  bool retired_ = false;         // guarded by thread_mutex_: stopping_ came from retire()
  size_t thread_id_hash_ = 0;
  std::mutex queue_mutex_;
  bool running_ = true;
  bool retiring_ = false;  // under queue_mutex_: the thread ends once the queue is empty
  std::condition_variable cv_;
  std::deque<Task> tasks_;
};

}  // namespace tovu
}  // namespace velmo
