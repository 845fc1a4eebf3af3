// The engines' queues run on the library's threads. When the system
// refuses those threads, a queue whose run waits in line for a start that
// another queue asked for is told once that start is refused, so that a
// caller about to wait for its tasks runs them itself (runIfStalled)
// instead of waiting for a thread that nobody will start.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "impl/deferred_sdk_calls.h"
#include "tovu_test_support.h"

namespace {

using velmo::tovu::rtc::DeferredSdkCalls;

constexpr std::chrono::seconds kRunLimit(10);

// Refuses every start, each once the test opens the gate.
struct RefusedWhenLet {
  static tovu_test::Gate& gate() {
    static tovu_test::Gate g;
    return g;
  }
  static std::atomic<int>& asked() {
    static std::atomic<int> n{0};
    return n;
  }
  static bool start(void* (*)(void*), void*) {
    asked().fetch_add(1);
    gate().pass(kRunLimit);
    return false;
  }
};

// The system's starts again, however the test ends.
struct QueueRunStarts {
  explicit QueueRunStarts(velmo::tovu::PoolThreadStart start) { DeferredSdkCalls::setThreadStart(start); }
  ~QueueRunStarts() { DeferredSdkCalls::setThreadStart(nullptr); }
};

// Four queues ask for the pool's few threads, their starts held; a fifth
// asks for none (the four will take the line). Every start is refused.
TEST(DeferredQueueRuns, ARunThatCountedOnAnotherQueuesRefusedStartRunsOnItsCaller) {
  tovu_test::runWithin(60, [] {
    // None of an earlier test's threads is left to take the runs.
    DeferredSdkCalls::settleThreads(true);
    RefusedWhenLet::gate().reset();
    RefusedWhenLet::asked() = 0;
    constexpr int kQueues = 5;
    std::array<std::atomic<bool>, kQueues> ran{};
    std::vector<std::unique_ptr<DeferredSdkCalls>> queues;
    for (int i = 0; i < kQueues; ++i) queues.push_back(std::make_unique<DeferredSdkCalls>());
    {
      const QueueRunStarts starts(&RefusedWhenLet::start);
      {
        tovu_test::ThreadGroup posting;
        for (int i = 0; i < kQueues - 1; ++i) {
          posting.add([&queues, &ran, i] { queues[i]->post([&ran, i] { ran[i] = true; }); });
        }
        ASSERT_TRUE(tovu_test::eventually([] { return RefusedWhenLet::asked().load() == kQueues - 1; }, kRunLimit));
        queues.back()->post([&ran] { ran[kQueues - 1] = true; });
        EXPECT_EQ(RefusedWhenLet::asked().load(), kQueues - 1);
        RefusedWhenLet::gate().open();
      }
      for (int i = 0; i < kQueues; ++i) {
        queues[i]->runIfStalled();
        EXPECT_TRUE(ran[i].load()) << "queue " << i << " waits for a thread that nobody will start";
      }
    }
    queues.clear();
    DeferredSdkCalls::settleThreads(true);
  });
}

}  // namespace
