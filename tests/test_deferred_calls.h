// The queue that runs what handlers leave to the SDK, for wrappers and
// managers that a test builds without an API engine.
#pragma once

#include <atomic>
#include <chrono>

#include "impl/deferred_sdk_calls.h"
#include "impl/object_teardowns.h"
#include "tovu_test_support.h"

namespace tovu_test {

// One per test program. A deferred task holds its wrapper only when a
// shared_ptr owns it: a wrapper a test holds by value has its deferred
// settles dropped.
inline velmo::tovu::rtc::DeferredSdkCalls& testLater() {
  static velmo::tovu::rtc::DeferredSdkCalls later;
  return later;
}

// Starts of the threads that run the queues, each held until the test
// lets them go, then refused by the system.
struct RefusedQueueStarts {
  static Gate& gate() {
    static Gate g;
    return g;
  }
  static std::atomic<int>& asked() {
    static std::atomic<int> n{0};
    return n;
  }
  static void reset() {
    gate().reset();
    asked() = 0;
  }
  static bool start(void* (*)(void*), void*) {
    asked().fetch_add(1);
    gate().pass(std::chrono::seconds(10));
    return false;
  }
  // Whether `n` starts were asked for within the limit.
  static bool askedFor(int n) {
    return eventually([n] { return asked().load() == n; }, std::chrono::seconds(10));
  }
};

// Whether, within the limit, every thread that runs the queues has ended
// and been joined, and no run waits for one: none of an earlier test's
// threads is left to take a run.
inline bool queueThreadsGone() {
  return eventually([] { return velmo::tovu::rtc::DeferredSdkCalls::threadsGone(); }, std::chrono::seconds(10));
}

// Stops the clock that the callers waiting for a queue's tasks look again
// by (only advanceClock moves it), and lets it run again however the test
// ends, waking every caller still waiting for it.
struct FrozenQueueClock {
  FrozenQueueClock() { velmo::tovu::rtc::DeferredSdkCalls::freezeClock(); }
  ~FrozenQueueClock() { velmo::tovu::rtc::DeferredSdkCalls::thawClock(); }
  FrozenQueueClock(const FrozenQueueClock&) = delete;
  FrozenQueueClock& operator=(const FrozenQueueClock&) = delete;
};

// A destroy made inside a handler held just before it posts its SDK side,
// until the test lets it go; the hook is taken off however the test ends.
struct HeldPosts {
  HeldPosts() {
    gate().reset();
    velmo::tovu::rtc::TeardownWaitSeams::setBeforePost(&hold);
  }
  ~HeldPosts() {
    velmo::tovu::rtc::TeardownWaitSeams::setBeforePost(nullptr);
    gate().open();
  }
  HeldPosts(const HeldPosts&) = delete;
  HeldPosts& operator=(const HeldPosts&) = delete;
  static Gate& gate() {
    static Gate g;
    return g;
  }
  static void hold() { gate().enter(std::chrono::seconds(10)); }
};

// Puts how the queues' threads start, and the system's starts back however
// the test ends.
struct QueueRunStarts {
  explicit QueueRunStarts(velmo::tovu::PoolThreadStart start) {
    velmo::tovu::rtc::DeferredSdkCalls::setThreadStart(start);
  }
  ~QueueRunStarts() { velmo::tovu::rtc::DeferredSdkCalls::setThreadStart(nullptr); }
  QueueRunStarts(const QueueRunStarts&) = delete;
  QueueRunStarts& operator=(const QueueRunStarts&) = delete;
};

}  // namespace tovu_test
