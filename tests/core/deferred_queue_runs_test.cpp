// The engines' queues run on the library's threads. When the system
// refuses the start that a queue's run counts on (its own, or one that
// another queue asked for), a caller about to wait for its tasks runs them
// itself (runIfStalled), instead of waiting for a thread that nobody will
// start: at once when the refusal came first, else once told to look again.
// Whoever runs them, one thread runs a queue's tasks at a time, in order.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "impl/deferred_sdk_calls.h"
#include "test_deferred_calls.h"
#include "tovu_test_support.h"

namespace {

using tovu_test::Gate;
using tovu_test::QueueRunStarts;
using tovu_test::RefusedQueueStarts;
using velmo::tovu::rtc::DeferredSdkCalls;

constexpr std::chrono::seconds kLimit(10);

// Who refuses the start that a queue's run counts on, and whether a caller
// about to wait for its tasks looks before the refusal (told to look again)
// or after it.
struct Refusal {
  const char* name;
  int others;  // other queues whose starts a run of a fifth counts on; 0: its own start
  bool looksFirst;
};

class RefusedQueueRuns : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedQueueRuns, LeaveTheTasksToTheirCaller) {
  tovu_test::runWithin(60, [] {
    const Refusal row = GetParam();
    ASSERT_TRUE(tovu_test::queueThreadsGone()) << "an earlier test's threads are left to take the runs";
    RefusedQueueStarts::reset();
    const int queueCount = row.others + 1;
    std::vector<std::atomic<bool>> ran(static_cast<size_t>(queueCount));
    std::vector<std::unique_ptr<DeferredSdkCalls>> queues;
    for (int i = 0; i < queueCount; ++i) queues.push_back(std::make_unique<DeferredSdkCalls>());
    DeferredSdkCalls& mine = *queues.back();
    const auto post = [&queues, &ran](int i) { queues[i]->post([&ran, i] { ran[i] = true; }); };
    tovu_test::Signal told;
    {
      const QueueRunStarts starts(&RefusedQueueStarts::start);
      {
        tovu_test::ThreadGroup posting;
        for (int i = 0; i < row.others; ++i) posting.add([&post, i] { post(i); });
        if (row.others == 0) {
          posting.add([&post] { post(0); });
          ASSERT_TRUE(RefusedQueueStarts::askedFor(1));
        } else {
          // The pool's few threads under way: the fifth asks for none.
          ASSERT_TRUE(RefusedQueueStarts::askedFor(row.others));
          post(queueCount - 1);
          EXPECT_EQ(RefusedQueueStarts::asked().load(), row.others);
        }
        if (row.looksFirst) {
          mine.runIfStalled(&told, [&told] { told.raise(); });
          EXPECT_FALSE(ran.back().load()) << "ran on its caller while a start was under way";
        }
        RefusedQueueStarts::gate().open();
      }
      if (row.looksFirst) {
        EXPECT_TRUE(told.raised()) << "a caller waiting for the queue was not told that its run was given up";
      }
      for (int i = 0; i < queueCount; ++i) {
        queues[i]->runIfStalled();
        EXPECT_TRUE(ran[i].load()) << "queue " << i << " waits for a thread that nobody will start";
      }
    }
    queues.clear();
    DeferredSdkCalls::settleThreads(true);
  });
}

INSTANTIATE_TEST_SUITE_P(DeferredQueueRuns, RefusedQueueRuns,
                         ::testing::Values(Refusal{"ItsOwnStartBeforeItsCallerLooks", 0, false},
                                           Refusal{"ItsOwnStartAfterItsCallerLooked", 0, true},
                                           Refusal{"OthersStartsBeforeItsCallerLooks", 4, false},
                                           Refusal{"OthersStartsAfterItsCallerLooked", 4, true}),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// What the tasks of a queue did, in order.
struct Steps {
  std::mutex mutex;
  std::string log;
  void add(const char* step) {
    std::lock_guard<std::mutex> lock(mutex);
    log += step;
  }
  std::string get() {
    std::lock_guard<std::mutex> lock(mutex);
    return log;
  }
};

bool refuse(void* (*)(void*), void*) { return false; }

// A task of a queue runs on one thread while a caller about to wait for
// the next one looks: the one of the queues' threads, when the caller
// looks again (the posted run has had its time); or the caller itself,
// when a thread of the queues' takes the run meanwhile. Neither runs the
// next task before the one before it has ended.
struct Runner {
  const char* name;
  bool caller;
};

void PrintTo(const Runner& runner, std::ostream* os) { *os << runner.name; }

class QueueTasks : public ::testing::TestWithParam<Runner> {};

TEST_P(QueueTasks, RunOneAtATimeInOrder) {
  tovu_test::runWithin(60, [] {
    const bool caller = GetParam().caller;
    ASSERT_TRUE(tovu_test::queueThreadsGone()) << "an earlier test's threads are left to take the runs";
    Steps steps;
    Gate first;
    DeferredSdkCalls queue;
    {
      tovu_test::ThreadGroup threads;
      {
        // The caller's case: no thread starts, and the caller runs them.
        const QueueRunStarts starts(caller ? &refuse : nullptr);
        queue.post([&] {
          steps.add("a");
          first.enter(2 * kLimit);
          steps.add("A");
        });
        queue.post([&] {
          steps.add("b");
          steps.add("B");
        });
        if (caller) threads.add([&queue] { queue.runIfStalled(); });
        ASSERT_TRUE(first.awaitEntered(kLimit));
      }
      if (caller) {
        // A thread of the queues' takes a run of the queue, and leaves the
        // tasks to the caller that runs them.
        queue.post([&] { steps.add("c"); });
        EXPECT_TRUE(tovu_test::eventually([&] { return DeferredSdkCalls::threadsGone() || steps.get() != "a"; }));
      } else {
        // The caller looks again: the queue's thread runs the tasks.
        queue.runIfStalled(nullptr, nullptr, true);
      }
      EXPECT_EQ(steps.get(), "a") << "the next task ran while the one before it ran";
      first.open();
    }
    // The thread that ran the first runs the rest.
    const std::string all = caller ? "aAbBc" : "aAbB";
    EXPECT_TRUE(tovu_test::eventually([&] { return steps.get() == all; })) << steps.get();
    queue.drain();
    DeferredSdkCalls::settleThreads(true);
  });
}

INSTANTIATE_TEST_SUITE_P(DeferredQueueRuns, QueueTasks,
                         ::testing::Values(Runner{"WhileAQueueThreadRunsOneACallerLooksAgain", false},
                                           Runner{"WhileACallerRunsOneAQueueThreadTakesTheRun", true}),
                         [](const ::testing::TestParamInfo<Runner>& info) { return info.param.name; });

}  // namespace
