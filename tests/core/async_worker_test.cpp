#include "tovu_async.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tovu_test_support.h"

namespace {

using velmo::tovu::AsyncWorker;

using tovu_test::Gate;

TEST(AsyncWorker, RunsTasksInPostingOrderOnOneOtherThread) {
  auto worker = AsyncWorker::Create();
  std::mutex mutex;
  std::vector<std::string> order;
  std::vector<std::thread::id> threads;
  Gate done;
  for (const char* name : {"A", "B", "C"}) {
    ASSERT_TRUE(worker->post([&, name] {
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(name);
      threads.push_back(std::this_thread::get_id());
    }));
  }
  worker->post([&] { done.open(); });
  done.pass();
  EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "C"}));
  ASSERT_EQ(threads.size(), 3u);
  EXPECT_EQ(threads[0], threads[1]);
  EXPECT_EQ(threads[1], threads[2]);
  EXPECT_NE(threads[0], std::this_thread::get_id());
}

TEST(AsyncWorker, ATaskMayPostAndItsTaskRunsAfterIt) {
  auto worker = AsyncWorker::Create();
  std::vector<std::string> order;  // touched only by the worker thread until done
  Gate done;
  AsyncWorker* w = worker.get();
  w->post([&, w] {
    order.push_back("first-begin");
    w->post([&] {
      order.push_back("second");
      done.open();
    });
    order.push_back("first-end");
  });
  done.pass();
  EXPECT_EQ(order, (std::vector<std::string>{"first-begin", "first-end", "second"}));
}

TEST(AsyncWorker, DestroyingAnUnusedWorkerIsImmediate) {
  auto worker = AsyncWorker::Create();
  worker.reset();
  SUCCEED();
}

// The running batch is finished, queued tasks are dropped, and a task that
// posts while the worker is being destroyed neither deadlocks nor runs more.
TEST(AsyncWorker, DestructionFinishesTheBatchDropsTheQueueAndSurvivesPostsFromTasks) {
  auto worker = AsyncWorker::Create();
  AsyncWorker* w = worker.get();
  Gate started;
  std::atomic<bool> batchFinished{false};
  std::atomic<int> laterRuns{0};
  w->post([&, w] {
    started.open();
    // Posting succeeds until destruction has begun; each posted task would
    // count as a late run.
    while (w->post([&] { ++laterRuns; })) std::this_thread::yield();
    batchFinished = true;
  });
  started.pass();
  w->post([&] { ++laterRuns; });
  std::thread destroyer([&] { worker.reset(); });
  destroyer.join();
  EXPECT_TRUE(batchFinished);
  EXPECT_EQ(laterRuns, 0);
}

// A worker whose thread the system refuses to start.
class NoThreadWorker : public AsyncWorker {
 protected:
  bool startThread(pthread_t*, void* (*)(void*), void*) override { return false; }
};

TEST(AsyncWorker, AThreadThatCannotStartDropsTheTaskAndKeepsTheProcess) {
  std::atomic<int> runs{0};
  {
    NoThreadWorker worker;
    EXPECT_FALSE(worker.post([&] { ++runs; }));
    EXPECT_FALSE(worker.post([&] { ++runs; }));
  }
  EXPECT_EQ(runs, 0);
}

}  // namespace
