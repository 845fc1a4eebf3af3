// The rules of a pool of the library's threads, on a pool of its own: a
// job in line gets a thread while every thread waits for a handler, past the
// bound; a backlog gets threads up to the bound and no more while they
// work; the threads end once the line is empty, and a start the system
// refuses leaves the line to whoever runs it. Paced feeders: held while the
// line is full, first come first; let go, every one held, once the pool has
// stood still; held again from then on while it moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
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
// A while that no step of a test takes: a pool whose `still` is this never
// lets its feeders go by standing still during the test, and a feeder that
// misses a wake-up is found by a check within kLimit, then goes on well
// before the watchdog of runWithin.
constexpr std::chrono::milliseconds kLong(2 * kLimit);

// Whether `condition` (read under the pool's lock) holds within kLimit.
template <typename Condition>
bool within(std::mutex& mutex, Condition condition) {
  return tovu_test::eventually(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return condition();
      },
      kLimit);
}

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

// A paced feeder of one job, on a thread of its own (joined as it goes).
struct Feeder {
  explicit Feeder(Pool& p) : pool(p) {
    thread.add([this] {
      pool.pool.queue(WorkPool::Job{1, [] {}}, true, true);
      fed = true;
    });
  }
  // Whether it is held (the pool's only feeder so) within the limit, and
  // still has not gone on.
  bool held() {
    return within(pool.mutex, [this] { return pool.pool.pacedLocked() == 1; }) && !fed.load();
  }
  Pool& pool;
  std::atomic<bool> fed{false};
  tovu_test::ThreadGroup thread;  // last: it uses the above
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
                   true);
    }
    p.pool.queue(WorkPool::Job{1, [&] { released.raise(); }}, true);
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
                   true);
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
  EXPECT_FALSE(p.pool.queue(WorkPool::Job{1, [&] { ++ran; }}, true));
  EXPECT_FALSE(p.pool.queue(WorkPool::Job{1, [&] { ran += 10; }}, false));
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    EXPECT_TRUE(p.pool.nobodyTakesLocked());
  }
  p.pool.runHere();
  EXPECT_EQ(ran, 1) << "the kept job did not run, or the dropped one did";
  EXPECT_TRUE(p.idle());
  p.pool.setStart(nullptr);
}

// How the line of a full pool stands still: its one thread runs a job the
// test holds; the system refuses its thread; or its thread's start does not
// come (the test holds it).
enum class Stand { kBusyThread, kRefused, kHeldStart };

// Starts a thread of the test's own that enters the pool only once `gate`
// opens; the test joins it.
struct HeldStarts {
  static Gate& gate() {
    static Gate g;
    return g;
  }
  static std::vector<std::thread>& threads() {
    static std::vector<std::thread> t;
    return t;
  }
  static bool start(void* (*entry)(void*), void* arg) {
    threads().emplace_back([entry, arg] {
      gate().pass(kLimit);
      entry(arg);
    });
    return true;
  }
};

// A pool of one thread whose line holds two jobs at most for paced feeders,
// never held for long on their own (unless the row says), and holds them
// while the line stands as `stand` says.
struct FullLine {
  explicit FullLine(Stand stand = Stand::kBusyThread, std::chrono::milliseconds still = kLong,
                    std::chrono::milliseconds stillMost = kLong)
      : stand_(stand), p(WorkPool::Bounds{1, 1, 1, 2, still, stillMost}) {
    if (stand == Stand::kBusyThread) {
      // Room in line: a paced feeder goes on at once.
      p.pool.queue(WorkPool::Job{1, [this] { held.enter(kLimit); }}, true, true);
      held.awaitEntered();
    } else if (stand == Stand::kRefused) {
      p.pool.setStart(&refuse);
    } else {
      HeldStarts::gate().reset();
      p.pool.setStart(&HeldStarts::start);
    }
    for (int i = 0; i < 2; ++i) p.pool.queue(WorkPool::Job{1, [this, i] { ran(i); }}, true);
  }
  ~FullLine() {
    letGo();
    p.awaitIdle();
    for (std::thread& t : HeldStarts::threads()) t.join();
    HeldStarts::threads().clear();
    p.pool.setStart(nullptr);
  }

  // The line moves again.
  void letGo() {
    if (stand_ == Stand::kBusyThread) {
      held.open();
    } else if (stand_ == Stand::kRefused) {
      p.pool.runHere();
    } else {
      HeldStarts::gate().open();
    }
  }
  void ran(int job) {
    std::lock_guard<std::mutex> lock(p.mutex);
    order.push_back(job);
  }
  // Whether `n` feeders are held within the limit.
  bool awaitPaced(size_t n) {
    return within(p.mutex, [this, n] { return p.pool.pacedLocked() == n; });
  }
  size_t peakLine() {
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.pool.takePeakLineLocked();
  }

  const Stand stand_;
  Gate held;
  std::vector<int> order;  // under p.mutex
  Pool p;                  // last: its end waits for the jobs that use the above
};

// Feeders that find the line full are held, in the order they came, until
// jobs leave the line, so it never holds more than its bound; then their
// jobs run in that order, after those before them. A feeder that is not
// paced is never held.
TEST(WorkPool, PacedFeedersWaitForRoomInLineFirstComeFirst) {
  runWithin(60, [] {
    FullLine f;
    tovu_test::ThreadGroup feeders;
    for (int i = 10; i < 13; ++i) {
      feeders.add([&f, i] { f.p.pool.queue(WorkPool::Job{1, [&f, i] { f.ran(i); }}, true, true); });
      // Not an assertion: the held feeders must get their room before the
      // group joins them.
      EXPECT_TRUE(f.awaitPaced(static_cast<size_t>(i - 9))) << "feeder " << i << " was not held";
    }
    f.p.pool.queue(WorkPool::Job{1, [&f] { f.ran(99); }}, true);
    f.held.open();
    // Each moves on as the line does, not when it happens to look again.
    EXPECT_TRUE(f.awaitPaced(0)) << "held feeders missed the line's moves";
    feeders.join();
    f.p.awaitIdle();
    EXPECT_EQ(f.order, (std::vector<int>{99, 0, 1, 10, 11, 12}));
    EXPECT_EQ(f.peakLine(), 3u) << "the bound and the unpaced job first in line";
  });
}

// Jobs that wait for a handler get threads past the pool's bound, whatever
// the line holds; their jobs count against the line for paced feeders, so
// a feeder is held until one of them ends (not only until the line moves),
// and the threads stay within the line's bound too.
TEST(WorkPool, JobsOfThreadsPastTheBoundCountAgainstTheLine) {
  runWithin(60, [] {
    Pool p(WorkPool::Bounds{1, 1, 1, 2, kLong, kLong});
    Running running;
    tovu_test::Signal released;
    auto waiting = [&] {
      running.enter();
      const BlockingWait wait;
      released.await(kLimit);
      running.leave();
    };
    // One thread at work, and two past the bound: each takes its job as
    // every thread before it waits.
    for (int i = 0; i < 3; ++i) p.pool.queue(WorkPool::Job{1, waiting}, true, true);
    EXPECT_TRUE(running.awaitRunning(3));
    Feeder feeder(p);
    EXPECT_TRUE(feeder.held()) << "a feeder went on while two jobs past the bound ran (the line's bound)";
    released.raise();
    EXPECT_TRUE(within(p.mutex, [&feeder] { return feeder.fed.load(); })) << "the feeder missed the jobs' ends";
    feeder.thread.join();
    p.awaitIdle();
    EXPECT_EQ(running.peak, 3);
  });
}

// Jobs that wait for a handler and that no paced feeder made (the library's
// own work) get threads past the bound only up to the line's bound; a
// paced job still gets one while they wait, which takes it ahead of them.
TEST(WorkPool, JobsNotPacedGetNoMoreThreadsPastTheBoundThanTheLine) {
  runWithin(60, [] {
    Pool p(WorkPool::Bounds{1, 1, 1, 2, std::chrono::milliseconds(1), kLong});
    Running running;
    tovu_test::Signal released;
    for (int i = 0; i < 5; ++i) {
      p.pool.queue(WorkPool::Job{1,
                                 [&] {
                                   running.enter();
                                   const BlockingWait wait;
                                   released.await(kLimit);
                                   running.leave();
                                 }},
                   true);
    }
    EXPECT_TRUE(running.awaitRunning(3));
    tovu_test::Signal pacedRan;
    // Held while the line stands still (no thread will start for the two
    // left in it), then let go; its job gets a thread.
    p.pool.queue(WorkPool::Job{1, [&pacedRan] { pacedRan.raise(); }}, true, true);
    EXPECT_TRUE(pacedRan.await(kLimit)) << "the paced job got no thread past the bound";
    int peak = 0;
    {
      std::lock_guard<std::mutex> lock(running.mutex);
      peak = running.peak;
    }
    EXPECT_EQ(peak, 3) << "jobs not paced ran on more threads past the bound than the line";
    released.raise();
    p.awaitIdle();
  });
}

struct Release {
  const char* name;
  Stand stand;
  std::chrono::milliseconds still;
  std::chrono::milliseconds stillMost;
};

class PacedFeeders : public ::testing::TestWithParam<Release> {};

// A line that does not move holds paced feeders only a while: where no
// thread takes it nor will (a refused thread, a start that does not come),
// the first goes on once it has stood still long enough, and those after it
// at once; where its thread is at work (or waits for a handler), once it
// has stood still the longest a pool may.
TEST_P(PacedFeeders, GoOnWhileTheLineDoesNotMove) {
  runWithin(60, [] {
    const Release row = GetParam();
    FullLine f(row.stand, row.still, row.stillMost);
    constexpr int kFeeders = 3;
    std::atomic<int> through{0};
    {
      tovu_test::ThreadGroup feeder;
      feeder.add([&f, &through] {
        for (int i = 0; i < kFeeders; ++i) {
          f.p.pool.queue(WorkPool::Job{1, [&f, i] { f.ran(10 + i); }}, true, true);
          through.fetch_add(1);
        }
      });
      EXPECT_TRUE(within(f.p.mutex, [&through] { return through.load() == kFeeders; }))
          << "a feeder was held while the line stood still, until it moved again";
      EXPECT_EQ(f.peakLine(), 2u + kFeeders);
      // Moves: a feeder still held goes on with room.
      f.letGo();
    }
    f.p.awaitIdle();
    const std::vector<int> inLine{0, 1, 10, 11, 12};
    EXPECT_EQ(f.order, inLine);
  });
}

constexpr std::chrono::milliseconds kShort(1);

INSTANTIATE_TEST_SUITE_P(WorkPool, PacedFeeders,
                         ::testing::Values(Release{"ThreadRefused", Stand::kRefused, kShort, kLong},
                                           Release{"StartThatDoesNotCome", Stand::kHeldStart, kShort, kLong},
                                           Release{"ThreadAtWorkStillTheLongest", Stand::kBusyThread, kLong, kShort}),
                         [](const ::testing::TestParamInfo<Release>& info) { return info.param.name; });

// A circle: the pool's thread, and the two it starts past its bound to fill
// the line, wait (for a handler) until every paced feeder has gone on, and
// the feeders are held while the line is full. Only the pool standing still
// lets them go: here a job that is not paced, for which no thread starts
// past the line's threads (a bound of their own), which the test queues
// once all of them are held. Each feeder that goes on adds a job that a
// thread past the bound takes at once, and so moves the pool: every feeder
// held as it stood still goes on all the same, in one way out, instead of
// one at a time, each after the pool stood still again.
TEST(WorkPool, EveryFeederHeldAsThePoolStandsStillGoesOnAtOnce) {
  runWithin(60, [] {
    constexpr int kFeeders = 8;
    Pool p(WorkPool::Bounds{1, 1, 1, 2, std::chrono::milliseconds(5), kLong});
    Running running;
    std::atomic<int> through{0};
    tovu_test::Signal allThrough;
    auto waiting = [&] {
      running.enter();
      const BlockingWait wait;
      allThrough.await(kLimit);
      running.leave();
    };
    for (int i = 0; i < 3; ++i) p.pool.queue(WorkPool::Job{1, waiting}, true);
    ASSERT_TRUE(running.awaitRunning(3));
    {
      tovu_test::ThreadGroup feeders;
      for (int i = 0; i < kFeeders; ++i) {
        feeders.add([&] {
          p.pool.queue(WorkPool::Job{1, [] {}}, true, true);
          if (through.fetch_add(1) + 1 == kFeeders) allThrough.raise();
        });
      }
      EXPECT_TRUE(within(p.mutex, [&p] { return p.pool.pacedLocked() == kFeeders; })) << "feeders not held";
      // Nobody takes this one: the pool stands still from now on.
      p.pool.queue(WorkPool::Job{1, [] {}}, true);
      EXPECT_TRUE(allThrough.await(kLimit)) << through.load() << " of " << kFeeders << " feeders went on";
    }
    std::lock_guard<std::mutex> lock(p.mutex);
    const WorkPool::Pauses ways = p.pool.pausesLocked();
    EXPECT_EQ(ways.stuck.times, 1u) << "the held feeders went on one way out after another";
    EXPECT_EQ(ways.stuck.feeders, static_cast<uint64_t>(kFeeders));
    EXPECT_EQ(ways.longest.times, 0u);
  });
}

// A feeder that comes after a way out is held again, whether the pool still
// stands or moves again: the way out lets go those it held, not the feeders
// after them.
TEST(WorkPool, ThePauseComesBackOnceThePoolMovesAgain) {
  runWithin(60, [] {
    Pool p(WorkPool::Bounds{1, 1, 1, 2, std::chrono::milliseconds(1), kLong});
    Gate busy;
    p.pool.setStart(&refuse);
    // The first in line holds the thread that takes it.
    p.pool.queue(WorkPool::Job{1, [&busy] { busy.enter(kLimit); }}, true);
    p.pool.queue(WorkPool::Job{1, [] {}}, true);
    // Nobody takes the line: a paced feeder goes on after a while; one that
    // comes after it, the pool still standing, waits for a way out of its
    // own.
    p.pool.queue(WorkPool::Job{1, [] {}}, true, true);
    p.pool.queue(WorkPool::Job{1, [] {}}, true, true);
    {
      std::lock_guard<std::mutex> lock(p.mutex);
      ASSERT_EQ(p.pool.pausesLocked().stuck.times, 2u) << "a feeder after a way out went on without one";
    }
    // The pool moves: a thread takes the first job and is held at work; the
    // line still holds two.
    p.pool.setStart(nullptr);
    p.pool.queue(WorkPool::Job{1, [] {}}, true);
    ASSERT_TRUE(busy.awaitEntered(kLimit));
    {
      Feeder feeder(p);
      EXPECT_TRUE(feeder.held()) << "a feeder went on with the line full while the pool moved";
      busy.open();
      feeder.thread.join();
      EXPECT_TRUE(feeder.fed.load());
    }
    p.awaitIdle();
  });
}

}  // namespace
