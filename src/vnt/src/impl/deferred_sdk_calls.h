// The SDK calls that must not run inside a handler, put off to a thread of
// their own.
//
// The SDK's removal of an observer, and its destruction of a player or a
// recorder, may wait for callbacks in progress on its other threads. Made
// from inside a handler, such a call could wait for a handler that waits for
// this one (two handlers each destroying the other's player). So a removal or
// destroy asked for from inside a handler takes effect in the library at
// once, and the SDK's side of it runs here: on the worker thread, in posting
// order, outside every handler. One queue per API engine: its destroy drains
// the queue before it lets its wrappers go.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velmo {
namespace tovu {

class AsyncWorker;

namespace rtc {

class DeferredSdkCalls {
 public:
  using Task = std::function<void()>;
  // Runs a task; its owner may run every task in a context of its own (the
  // debug engine runs them as its client of the fake SDK).
  using Scope = std::function<void(const Task&)>;

  DeferredSdkCalls();
  // Drains first.
  ~DeferredSdkCalls();
  DeferredSdkCalls(const DeferredSdkCalls&) = delete;
  DeferredSdkCalls& operator=(const DeferredSdkCalls&) = delete;

  // Before any task is posted.
  void setScope(Scope scope);

  // Queues `task` for the worker thread. The task must keep alive what it
  // uses: it may run after the caller's objects have gone.
  void post(Task task);

  // Returns once every task posted before has run. Runs the queued ones on
  // the calling thread and waits for one that another thread is running (a
  // task that drains, as the destructor of what it kept alive may, does not
  // wait for itself); the caller holds no lock that a task may need. Not
  // from inside a handler of this queue's objects.
  void drain();

 private:
  void runQueued();
  bool runOne(std::unique_lock<std::mutex>& lock);
  bool runningElsewhere() const;

  std::mutex mutex_;  // a leaf; guards the four below, never held while a task runs
  std::condition_variable idle_;
  std::deque<Task> queue_;
  std::vector<std::thread::id> running_;  // the threads running a task
  bool scheduled_ = false;  // a run of the queue is posted to the worker
  Scope scope_;
  // Last: destroyed first, joining the thread before the rest goes.
  std::unique_ptr<AsyncWorker> worker_;
};

// Posts `work(*owner)`. The task keeps `owner` alive when shared ownership
// holds it; an owner held otherwise drains the queue before it goes.
template <typename Owner, typename Work>
void postFor(DeferredSdkCalls& later, Owner* owner, Work work) {
  std::shared_ptr<Owner> keep = owner->weak_from_this().lock();
  later.post([owner, keep, work] { work(*owner); });
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
