// The queue that runs what handlers leave to the SDK, for wrappers and
// managers that a test builds without an API engine.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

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

// When a caller that waits for a destroy left to an engine's queue looks,
// against the post of the destroy's SDK side and the answer to the start of
// the thread that the queue's run counts on.
enum class Look {
  kBeforeThePost,                   // the handler is held just before it posts
  kWhileItsStartIsUnderWay,         // the post asked for a thread, not answered yet
  kWhileOthersStartsAreUnderWay,    // other queues' starts, which the post counts on
  kAfterTheRefusal,                 // the post met the refusal
  kBeforeARefusalWithNoWord,        // others' starts refused while a thread is at work
  kAfterARefusalThatLeftItInLine,   // the same, the caller looking after the refusal
  kWhileOthersHoldEveryThread,      // no refusal: the pool's threads busy with other queues
};

struct Order {
  const char* name;
  Look look;
};

inline void PrintTo(const Order& order, std::ostream* os) { *os << order.name; }

inline std::vector<Order> everyOrder() {
  return {Order{"LooksBeforeThePost", Look::kBeforeThePost},
          Order{"LooksWhileItsStartIsUnderWay", Look::kWhileItsStartIsUnderWay},
          Order{"LooksWhileOtherQueuesStartsAreUnderWay", Look::kWhileOthersStartsAreUnderWay},
          Order{"LooksAfterTheRefusal", Look::kAfterTheRefusal},
          Order{"LooksBeforeARefusalThatSendsNoWord", Look::kBeforeARefusalWithNoWord},
          Order{"LooksAfterARefusalThatLeftTheRunInLine", Look::kAfterARefusalThatLeftItInLine},
          Order{"LooksWhileOtherQueuesHoldEveryThread", Look::kWhileOthersHoldEveryThread}};
}

// Makes `look` happen: `deliver`, on a thread of its own, runs the handler
// that destroys an object (its SDK side left to the queue); `wait`, on
// another, is the call that waits for that destroy. Every start of the
// queues' threads is refused, but in the last order. Other queues' runs take
// the starts that the post counts on where the order says: the pool's few
// threads, with one of them at work on a task that holds it in the orders
// where the refusals leave the run in line and tell nobody; in the last
// order the pool's few threads are all at work on such tasks. Where the
// caller looked before the run was left in line so, the test moves the
// queues' clock on by the pools' short stillness, for it to look again. The
// clock stands still otherwise: no look again comes by chance. Fails when
// the call does not return within the limit (then lets the clock run, so
// that it does). Call it in ASSERT_NO_FATAL_FAILURE.
inline void playOrder(Look look, const std::function<void()>& deliver, const std::function<void()>& wait) {
  using velmo::tovu::rtc::DeferredSdkCalls;
  using velmo::tovu::rtc::TeardownWaitSeams;
  constexpr std::chrono::seconds kLimit(10);
  constexpr std::chrono::milliseconds kStill(50);
  const bool inLine = look == Look::kBeforeARefusalWithNoWord || look == Look::kAfterARefusalThatLeftItInLine;
  const bool refuses = look != Look::kWhileOthersHoldEveryThread;
  // The tasks at work, and the other queues whose starts the post counts on.
  const int busy = look == Look::kWhileOthersHoldEveryThread ? 4 : inLine ? 1 : 0;
  const int counted = look == Look::kWhileOthersStartsAreUnderWay ? 4 : inLine ? 3 : 0;
  ASSERT_TRUE(queueThreadsGone()) << "an earlier test's threads are left to take the runs";
  RefusedQueueStarts::reset();
  Gate atWork;
  std::atomic<int> entered{0};
  // Drained once the threads below have been joined, before the gate goes:
  // a thread's task there returns first.
  std::vector<std::unique_ptr<DeferredSdkCalls>> others;
  struct Drained {
    std::vector<std::unique_ptr<DeferredSdkCalls>>& queues;
    ~Drained() {
      for (auto& q : queues) q->drain();
    }
  } drained{others};
  std::atomic<bool> delivered{false};
  std::atomic<bool> returned{false};
  ThreadGroup threads;
  // However the play ends, all below lets go before the threads are joined:
  // the starts are the system's again, the held post and the tasks at work
  // go on, and the clock runs again (a caller asleep on it looks).
  const FrozenQueueClock frozen;
  struct Opened {
    Gate& atWork;
    ~Opened() {
      atWork.open();
      RefusedQueueStarts::gate().open();
    }
  } opened{atWork};
  std::unique_ptr<HeldPosts> heldPosts;
  if (look == Look::kBeforeThePost) heldPosts = std::make_unique<HeldPosts>();
  for (int i = 0; i < busy; ++i) {
    others.push_back(std::make_unique<DeferredSdkCalls>());
    // Held longer than any check waits: a caller that waits for it fails.
    others.back()->post([&atWork, &entered] {
      entered.fetch_add(1);
      atWork.pass(std::chrono::seconds(20));
    });
    ASSERT_TRUE(eventually([&entered, i] { return entered.load() == i + 1; })) << "a task got no thread";
  }
  std::unique_ptr<QueueRunStarts> starts;
  if (refuses) starts = std::make_unique<QueueRunStarts>(&RefusedQueueStarts::start);
  if (look == Look::kAfterTheRefusal) RefusedQueueStarts::gate().open();
  for (int i = 0; i < counted; ++i) {
    others.push_back(std::make_unique<DeferredSdkCalls>());
    DeferredSdkCalls* q = others.back().get();
    threads.add([q] { q->post([] {}); });
    ASSERT_TRUE(RefusedQueueStarts::askedFor(i + 1));
  }
  threads.add([&] {
    deliver();
    delivered = true;
  });
  if (look == Look::kBeforeThePost) {
    ASSERT_TRUE(HeldPosts::gate().awaitEntered(kLimit));
  } else if (refuses && counted == 0) {
    ASSERT_TRUE(RefusedQueueStarts::askedFor(1));
  } else {
    ASSERT_TRUE(eventually([&] { return delivered.load(); }));
    EXPECT_EQ(RefusedQueueStarts::asked().load(), counted) << "the post asked for a thread";
  }
  if (look == Look::kAfterTheRefusal) {
    ASSERT_TRUE(eventually([&] { return delivered.load(); }));
  }
  const auto refuseAll = [&] {
    RefusedQueueStarts::gate().open();
    // The refusals leave the run in line for the task at work, and tell
    // nobody.
    if (inLine) {
      ASSERT_TRUE(eventually([] { return DeferredSdkCalls::threadsRefused(); }));
    }
  };
  if (look == Look::kAfterARefusalThatLeftItInLine) {
    ASSERT_NO_FATAL_FAILURE(refuseAll());
  }
  const uint64_t sleeps = TeardownWaitSeams::sleeps();
  threads.add([&] {
    wait();
    returned = true;
  });
  if (look != Look::kAfterTheRefusal && look != Look::kAfterARefusalThatLeftItInLine) {
    EXPECT_TRUE(eventually([&] { return TeardownWaitSeams::sleeps() > sleeps; }))
        << "the caller did not wait for the destroy";
    EXPECT_FALSE(returned.load()) << "the caller returned before the destroy was over";
    if (refuses) {
      ASSERT_NO_FATAL_FAILURE(refuseAll());
    }
    if (heldPosts) HeldPosts::gate().open();
  }
  if (look == Look::kBeforeARefusalWithNoWord || look == Look::kWhileOthersHoldEveryThread) {
    DeferredSdkCalls::advanceClock(kStill);
  }
  EXPECT_TRUE(eventually([&] { return returned.load(); }, kLimit))
      << "the caller waits for a run that no thread will make";
  EXPECT_TRUE(eventually([&] { return delivered.load(); }));
}

}  // namespace tovu_test
