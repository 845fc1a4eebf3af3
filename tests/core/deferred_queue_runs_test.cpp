// The engines' queues run on the library's threads. When the system
// refuses the start that a queue's run counts on (its own, or one that
// another queue asked for), a caller about to wait for its tasks runs them
// itself (runIfStalled), instead of waiting for a thread that nobody will
// start: at once when the refusal came first, else once told to look again.
// Whoever runs them, one thread runs a queue's tasks at a time, in order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "impl/deferred_sdk_calls.h"
#include "test_deferred_calls.h"
#include "tovu_test_support.h"

namespace deferred_queue_runs {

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

// The while a test gives a fault the chance to show, where nothing can tell
// that it will not come (a drain that must wait is seen waiting only by its
// not running the next task): a loaded machine can only make the fault miss
// its chance, never make a right answer look wrong.
constexpr std::chrono::milliseconds kChanceToShow(75);

// A queue's first task runs on one thread (one of the queues', or a caller
// about to wait that runs the queue itself, only until the first is over),
// while another comes for the next: a caller that looks again (the posted
// run has had its time), a drain, or a thread of the queues' that takes a
// run of the queue. None runs the next task before the first has ended;
// whoever is at work goes on to it, and what the caller leaves goes to a
// thread.
enum class Comer { kCallerLookingAgain, kDrain, kQueueThread };

struct Turns {
  const char* name;
  Comer second;
};

void PrintTo(const Turns& turns, std::ostream* os) { *os << turns.name; }

class QueueTasks : public ::testing::TestWithParam<Turns> {};

TEST_P(QueueTasks, RunOneAtATimeInOrder) {
  tovu_test::runWithin(60, [] {
    const Comer second = GetParam().second;
    // A queue thread comes only while the caller runs the first.
    const bool callerFirst = second == Comer::kQueueThread;
    ASSERT_TRUE(tovu_test::queueThreadsGone()) << "an earlier test's threads are left to take the runs";
    Steps steps;
    Gate first;
    DeferredSdkCalls queue;
    {
      tovu_test::ThreadGroup threads;
      {
        // No thread starts for the caller's run: it runs the queue.
        const QueueRunStarts starts(callerFirst ? &refuse : nullptr);
        // The caller's work is the first.
        const DeferredSdkCalls::Tag callers = 1;
        queue.post(
            [&] {
              steps.add("a");
              first.enter(2 * kLimit);
              steps.add("A");
            },
            callers);
        queue.post([&] { steps.add("b"); });
        if (callerFirst) {
          threads.add([&] { queue.runIfStalled(nullptr, nullptr, false, {callers}); });
        }
        ASSERT_TRUE(first.awaitEntered(kLimit));
      }
      if (second == Comer::kQueueThread) {
        // It takes the run, leaves the tasks to the caller, and ends.
        queue.post([&] { steps.add("c"); });
        EXPECT_TRUE(tovu_test::eventually([&] { return DeferredSdkCalls::threadsGone() || steps.get() != "a"; }));
      } else if (second == Comer::kCallerLookingAgain) {
        queue.runIfStalled(nullptr, nullptr, true);
      } else {
        threads.add([&queue] { queue.drain(); });
        EXPECT_FALSE(tovu_test::eventually([&] { return steps.get() != "a"; }, kChanceToShow));
      }
      EXPECT_EQ(steps.get(), "a") << "the next task ran while the one before it ran";
      first.open();
    }
    const std::string all = callerFirst ? "aAbc" : "aAb";
    EXPECT_TRUE(tovu_test::eventually([&] { return steps.get() == all; })) << steps.get();
    queue.drain();
    DeferredSdkCalls::settleThreads(true);
  });
}

INSTANTIATE_TEST_SUITE_P(
    DeferredQueueRuns, QueueTasks,
    ::testing::Values(Turns{"AQueueThreadRunsTheFirstACallerLooksAgain", Comer::kCallerLookingAgain},
                      Turns{"AQueueThreadRunsTheFirstADrainComes", Comer::kDrain},
                      Turns{"ACallerRunsTheFirstAQueueThreadTakesTheRun", Comer::kQueueThread}),
    [](const ::testing::TestParamInfo<Turns>& info) { return info.param.name; });

// A caller that runs the queue itself, the system refusing its threads,
// stops once its own task has begun, and runs nothing when none is queued:
// the tasks after are not its business (their wait may be one for this
// very caller).
TEST(DeferredQueueRuns, ACallerThatRunsTheQueueRunsItOnlyUpToItsOwnTask) {
  for (const char* waitsFor : {"a", ""}) {
    SCOPED_TRACE(std::string("the caller waits for \"") + waitsFor + "\"");
    tovu_test::runWithin(60, [waitsFor] {
      ASSERT_TRUE(tovu_test::queueThreadsGone()) << "an earlier test's threads are left to take the runs";
      Steps steps;
      Gate later;
      DeferredSdkCalls queue;
      std::atomic<bool> returned{false};
      {
        const QueueRunStarts starts(&refuse);
        const DeferredSdkCalls::Tag callers = 1;
        queue.post(
            [&] {
              steps.add("a");
              if (*waitsFor == '\0') later.enter(2 * kLimit);
            },
            *waitsFor == '\0' ? 0 : callers);
        queue.post([&] {
          steps.add("b");
          later.enter(2 * kLimit);
        });
        tovu_test::ThreadGroup threads;
        threads.add([&] {
          queue.runIfStalled(nullptr, nullptr, false, {callers});
          returned = true;
        });
        EXPECT_TRUE(tovu_test::eventually([&] { return returned.load(); }, kLimit))
            << "the caller ran a task after it had what it waited for";
        EXPECT_EQ(steps.get(), waitsFor);
        later.open();
      }
      queue.drain();
      EXPECT_EQ(steps.get(), "ab");
      DeferredSdkCalls::settleThreads(true);
    });
  }
}

}  // namespace deferred_queue_runs
