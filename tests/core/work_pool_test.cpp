// The rules of a pool of the library's threads, on a pool of its own: a
// job in line gets a thread while every thread waits for a handler, past the
// bound; a backlog gets threads up to the bound and no more while they
// work; the threads end once the line is empty, and a start the system
// refuses leaves the line to whoever runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "impl/work_pool.h"
#include "tovu_blocking_wait.h"
#include "tovu_test_support.h"

namespace {

using velmo::tovu::BlockingWait;
using velmo::tovu::WorkPool;
using tovu_test::Gate;
using tovu_test::runWithin;

constexpr std::chrono::seconds kLimit(10);

struct Pool {
  std::mutex mutex;
  std::condition_variable changed;
  WorkPool pool;
  explicit Pool(WorkPool::Bounds bounds) : pool(mutex, changed, bounds) {}
  ~Pool() { awaitIdle(); }

  // Returns once every thread has ended and been joined.
  void awaitIdle() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return pool.threadsPastLocked(UINT64_MAX); });
      if (!pool.joinEndedUnlocked(lock)) break;
    }
  }
  bool idle() {
    std::lock_guard<std::mutex> lock(mutex);
    return pool.idleLocked();
  }
};

// Counts the jobs running at once, and their peak.
struct Running {
  std::mutex mutex;
  std::condition_variable changed;
  int now = 0;
  int peak = 0;
  void enter() {
    std::lock_guard<std::mutex> lock(mutex);
    peak = std::max(peak, ++now);
    changed.notify_all();
  }
  void leave() {
    std::lock_guard<std::mutex> lock(mutex);
    --now;
  }
  // Whether `n` ran at once within the limit.
  bool awaitRunning(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kLimit, [&] { return now >= n; });
  }
};

// Jobs that each wait for a handler (a flag that the last job sets) fill a
// pool of two threads and more: the job that sets the flag still gets a
// thread, so the ones before it end.
TEST(WorkPool, AJobGetsAThreadWhileEveryThreadWaitsForAHandler) {
  runWithin(30, [] {
    Pool p(WorkPool::Bounds{1, 1, 2});
    constexpr int kWaiting = 5;
    tovu_test::Signal released;
    std::atomic<int> waitedInTime{0};
    for (int i = 0; i < kWaiting; ++i) {
      p.pool.queue(WorkPool::Job{1,
                                 [&] {
                                   const BlockingWait waiting;
                                   waitedInTime.fetch_add(released.await(kLimit) ? 1 : 0);
                                 }},
                   false, true);
    }
    p.pool.queue(WorkPool::Job{1, [&] { released.raise(); }}, false, true);
    p.awaitIdle();
    EXPECT_EQ(waitedInTime.load(), kWaiting) << "the job that lets the others go waited for a thread";
    EXPECT_TRUE(p.idle());
  });
}

// Jobs that only need the CPU, many more than threads: the pool grows to
// its bound to take them, and no further, since none waits for a handler.
TEST(WorkPool, ABacklogGetsThreadsUpToTheBound) {
  runWithin(30, [] {
    Pool p(WorkPool::Bounds{2, 2, 4});
    Running running;
    Gate go;
    std::atomic<int> done{0};
    constexpr int kJobs = 40;
    for (int i = 0; i < kJobs; ++i) {
      p.pool.queue(WorkPool::Job{1,
                                 [&] {
                                   running.enter();
                                   go.pass(kLimit);
                                   running.leave();
                                   done.fetch_add(1);
                                 }},
                   false, true);
    }
    // Every thread the pool starts is held at the gate: its peak is its size.
    EXPECT_TRUE(running.awaitRunning(4)) << "the backlog did not get the bound's threads";
    go.open();
    p.awaitIdle();
    EXPECT_EQ(done.load(), kJobs);
    EXPECT_EQ(running.peak, 4) << "threads past the bound while none waited for a handler";
  });
}

bool refuse(void* (*)(void*), void*) { return false; }

// A pool whose threads the system refuses keeps a job in line for whoever
// runs it (`keep`), or answers that nobody will take it and drops it.
TEST(WorkPool, ARefusedThreadLeavesTheLineToItsRunner) {
  Pool p(WorkPool::Bounds{1, 1, 1});
  p.pool.setStart(&refuse);
  int ran = 0;
  EXPECT_FALSE(p.pool.queue(WorkPool::Job{1, [&] { ++ran; }}, false, true));
  EXPECT_FALSE(p.pool.queue(WorkPool::Job{1, [&] { ran += 10; }}, false, false));
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    EXPECT_TRUE(p.pool.nobodyTakesLocked());
  }
  p.pool.runHere();
  EXPECT_EQ(ran, 1) << "the kept job did not run, or the dropped one did";
  EXPECT_TRUE(p.idle());
  p.pool.setStart(nullptr);
}

}  // namespace
