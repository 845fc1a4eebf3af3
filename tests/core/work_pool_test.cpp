// The rules of a pool of the library's threads (work_pool.h), each on a
// pool of its own: the line kept by tag; a few threads for a few jobs, up
// to the bound for a backlog; past it while every thread waits for a
// handler, for any job up to the line's bound and for a paced one whatever
// the threads; a refused start leaving the line to whoever runs it. Paced
// feeders: held while the jobs ahead of them fill the line, in tag order;
// all let go at once when the pool has stood still (no job ended), the
// shorter while only while no thread takes the line nor will; held again
// afterwards. Threads started after the pool was detached are detached.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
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
using tovu_test::Signal;

constexpr std::chrono::seconds kLimit(10);
// A while that no step of a test takes: a pool whose stillness is this never
// lets its feeders go by standing still during the test.
constexpr std::chrono::milliseconds kLong(2 * kLimit);
constexpr std::chrono::milliseconds kShort(1);
// The while a test gives a fault the chance to show where nothing can tell
// that it will not come: a busy machine can only make the fault miss it.
constexpr std::chrono::milliseconds kChanceToShow(50);

// Whether `condition` (read under the pool's lock) holds within kLimit.
template <typename Condition>
bool within(std::mutex& mutex, Condition condition, std::chrono::milliseconds limit = kLimit) {
  return tovu_test::eventually(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return condition();
      },
      limit);
}

WorkPool::Job job(uint64_t tag, std::function<void()> run, bool paced = false) {
  return WorkPool::Job{tag, std::move(run), paced};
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
  size_t held() {
    std::lock_guard<std::mutex> lock(mutex);
    return pool.pacedLocked();
  }
  WorkPool::Pauses pauses() {
    std::lock_guard<std::mutex> lock(mutex);
    return pool.pausesLocked();
  }
  size_t peakLine() {
    std::lock_guard<std::mutex> lock(mutex);
    return pool.takePeakLineLocked();
  }
};

// The tags of the jobs in the order they ran.
struct Order {
  std::mutex mutex;
  std::vector<uint64_t> ran;
  std::function<void()> of(uint64_t tag) {
    return [this, tag] {
      std::lock_guard<std::mutex> lock(mutex);
      ran.push_back(tag);
    };
  }
  std::vector<uint64_t> get() {
    std::lock_guard<std::mutex> lock(mutex);
    return ran;
  }
};

// A paced feeder of one job, on a thread of its own (joined as it goes).
struct Feeder {
  Feeder(Pool& p, uint64_t tag, std::function<void()> run = [] {}) : pool(p) {
    thread.add([this, tag, run] {
      pool.pool.queue(job(tag, run), true, true);
      fed = true;
    });
  }
  // Whether it is held within the limit, and still has not gone on.
  bool held() {
    return within(pool.mutex, [this] { return pool.pool.pausesLocked().held != heldBefore; }) && !fed.load();
  }
  Pool& pool;
  const uint64_t heldBefore = pool.pauses().held;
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
  int peakNow() {
    std::lock_guard<std::mutex> lock(mutex);
    return peak;
  }
};

// A job that runs, then waits for a handler (the test's flag) until the
// test raises it, or a while longer than any check of the test waits for.
std::function<void()> waitsForAHandler(Running& running, Signal& released) {
  return [&running, &released] {
    running.enter();
    const BlockingWait wait;
    released.await(kLong);
    running.leave();
  };
}

bool refuse(void* (*)(void*), void*) { return false; }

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
  static void joinAll() {
    for (std::thread& t : threads()) t.join();
    threads().clear();
  }
};

// ---------------------------------------------------------------------------
// Order

// Four jobs paced by their feeders hold a pool of one thread and the two
// threads past its bound that a line of two allows, and one more: every
// thread waits for a handler. A job that no feeder paced then waits in line
// (no thread past the line's bound for it), while the waiting jobs end one
// at a time and each is followed by another paced job, tagged later, that
// waits as well. Each thread that ends its job takes the first in line:
// the job that came first runs, instead of waiting while later ones are
// taken.
TEST(WorkPool, TheFirstInLineRunsWhileLaterJobsKeepComing) {
  runWithin(60, [] {
    Running running;
    constexpr int kRounds = 4;
    std::vector<std::unique_ptr<Signal>> released;
    for (int i = 0; i < 4 + kRounds; ++i) released.emplace_back(new Signal());
    Signal firstRan;
    // Last, in every test: its end waits for the jobs that use the above.
    Pool p(WorkPool::Bounds{1, 1, 1, 2, kLong, kLong});
    auto waiting = [&](int i) { return waitsForAHandler(running, *released[static_cast<size_t>(i)]); };
    for (int i = 0; i < 4; ++i) p.pool.queue(job(static_cast<uint64_t>(i + 1), waiting(i), true), true);
    ASSERT_TRUE(running.awaitRunning(4));
    p.pool.queue(job(5, [&firstRan] { firstRan.raise(); }), true);
    for (int r = 0; r < kRounds; ++r) {
      released[static_cast<size_t>(r)]->raise();
      p.pool.queue(job(static_cast<uint64_t>(6 + r), waiting(4 + r), true), true);
    }
    EXPECT_TRUE(firstRan.await(kLimit)) << "the job that came first waits while later ones are taken";
    for (auto& r : released) r->raise();
    p.awaitIdle();
  });
}

// The line is kept by tag: a job goes after every job of its tag or lower
// that waits, whatever the order they came in and whether a feeder paced
// them.
TEST(WorkPool, TheLineIsKeptByTag) {
  runWithin(60, [] {
    Gate busy;
    Order order;
    Pool p(WorkPool::Bounds{1, 1, 1});
    p.pool.queue(job(0, [&busy] { busy.enter(kLimit); }), true);
    busy.awaitEntered();
    // {tag, paced}, in the order they came.
    const std::vector<std::pair<uint64_t, bool>> came{{4, false}, {2, true}, {3, false}, {2, false}, {1, true}};
    for (size_t i = 0; i < came.size(); ++i) {
      p.pool.queue(job(came[i].first, order.of(came[i].first * 10 + i), came[i].second), true);
    }
    busy.open();
    p.awaitIdle();
    EXPECT_EQ(order.get(), (std::vector<uint64_t>{14, 21, 23, 32, 40}));
  });
}

// ---------------------------------------------------------------------------
// Threads

// Two jobs that each hold their thread at work (not waiting for a handler)
// get a thread each: a few jobs are not left to one thread, though the
// backlog's rule would start no second one for two jobs.
TEST(WorkPool, AFewJobsGetAThreadEach) {
  runWithin(60, [] {
    Running running;
    Gate go;
    Pool p(WorkPool::Bounds{2, 4, 4});
    for (int i = 0; i < 3; ++i) {
      p.pool.queue(job(1,
                       [&] {
                         running.enter();
                         go.pass(kLimit);
                         running.leave();
                       }),
                   true);
    }
    EXPECT_TRUE(running.awaitRunning(2)) << "a few jobs waited for one thread";
    go.open();
    p.awaitIdle();
    EXPECT_EQ(running.peakNow(), 2) << "more than the few threads for three jobs";
  });
}

// Jobs that only need the CPU, many more than threads: the pool grows to
// its bound to take them, and no further, since none waits for a handler.
TEST(WorkPool, ABacklogGetsThreadsUpToTheBound) {
  runWithin(30, [] {
    Running running;
    Gate go;
    std::atomic<int> done{0};
    Pool p(WorkPool::Bounds{2, 2, 4});
    constexpr int kJobs = 40;
    for (int i = 0; i < kJobs; ++i) {
      p.pool.queue(job(1,
                       [&] {
                         running.enter();
                         go.pass(kLimit);
                         running.leave();
                         done.fetch_add(1);
                       }),
                   true);
    }
    // Every thread the pool starts is held at the gate: its peak is its size.
    EXPECT_TRUE(running.awaitRunning(4)) << "the backlog did not get the bound's threads";
    go.open();
    p.awaitIdle();
    EXPECT_EQ(done.load(), kJobs);
    EXPECT_EQ(running.peakNow(), 4) << "threads past the bound while none waited for a handler";
  });
}

// Jobs that each wait for a handler (a flag that the last job sets) fill a
// pool of two threads and more: the job that sets the flag still gets a
// thread, so the ones before it end.
TEST(WorkPool, AJobGetsAThreadWhileEveryThreadWaitsForAHandler) {
  runWithin(30, [] {
    constexpr int kWaiting = 5;
    Signal released;
    std::atomic<int> waitedInTime{0};
    Pool p(WorkPool::Bounds{1, 1, 2});
    for (int i = 0; i < kWaiting; ++i) {
      p.pool.queue(job(1,
                       [&] {
                         const BlockingWait waiting;
                         waitedInTime.fetch_add(released.await(kLimit) ? 1 : 0);
                       }),
                   true);
    }
    p.pool.queue(job(1, [&] { released.raise(); }), true);
    p.awaitIdle();
    EXPECT_EQ(waitedInTime.load(), kWaiting) << "the job that lets the others go waited for a thread";
    EXPECT_TRUE(p.idle());
  });
}

// Jobs that wait for a handler and that no feeder paced (the library's own
// work) get threads past the bound only up to the line's bound: the rest
// wait in line, nobody taking them, and a caller that runs the line only
// for a refused start runs none of them. A paced job behind them still
// gets a thread then, which takes it first (and then the first in line).
TEST(WorkPool, JobsNotPacedGetNoMoreThreadsPastTheBoundThanTheLine) {
  runWithin(60, [] {
    Running running;
    Signal released;
    Signal pacedRan;
    Pool p(WorkPool::Bounds{1, 1, 1, 2, kLong, kLong});
    for (int i = 0; i < 5; ++i) p.pool.queue(job(2, waitsForAHandler(running, released)), true);
    // Settled: every thread waits, two jobs in line, and no thread starts
    // for them.
    EXPECT_TRUE(within(p.mutex, [&p] { return p.pool.nobodyTakesLocked(); }))
        << "jobs not paced took threads past the line's";
    EXPECT_EQ(running.peakNow(), 3);
    EXPECT_FALSE(p.pool.runOneHere(UINT64_MAX, true)) << "a caller ran the line though no start was refused";
    std::atomic<int> runningAsItRan{0};
    p.pool.queue(job(3,
                     [&] {
                       runningAsItRan = running.peakNow();
                       pacedRan.raise();
                     },
                     true),
                 true);
    EXPECT_TRUE(pacedRan.await(kLimit)) << "the paced job got no thread past the bound";
    EXPECT_EQ(runningAsItRan.load(), 3) << "jobs not paced ran before it on threads started for it";
    released.raise();
    p.awaitIdle();
  });
}

// The system refuses the pool's threads: a job stays in line for whoever
// runs it (`keep`), or nobody takes it and it goes.
TEST(WorkPool, ARefusedThreadLeavesTheLineToItsRunner) {
  Pool p(WorkPool::Bounds{1, 1, 1});
  p.pool.setStart(&refuse);
  int ran = 0;
  EXPECT_FALSE(p.pool.queue(job(1, [&] { ++ran; }), true));
  EXPECT_FALSE(p.pool.queue(job(1, [&] { ran += 10; }), false));
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    EXPECT_TRUE(p.pool.nobodyTakesLocked());
  }
  p.pool.runHere();
  EXPECT_EQ(ran, 1) << "the kept job did not run, or the dropped one did";
  EXPECT_TRUE(p.idle());
  p.pool.setStart(nullptr);
}

// The answer of a start counts only while no later start has been asked
// for. Here the first start returns only once the thread it started has
// taken its job and waits for a handler, and the pool, asked for a second
// start as it began to, has the system's refusal: the pool counts as
// refused, so a paced feeder held behind the job in line goes on after the
// shorter while.
struct SlowFirstStart {
  static Gate& secondAnswered() {
    static Gate g;
    return g;
  }
  static std::atomic<int>& asked() {
    static std::atomic<int> n{0};
    return n;
  }
  static std::vector<std::thread>& threads() {
    static std::vector<std::thread> t;
    return t;
  }
  static bool start(void* (*entry)(void*), void* arg) {
    if (asked().fetch_add(1) != 0) return false;
    threads().emplace_back([entry, arg] { entry(arg); });
    secondAnswered().pass(kLimit);
    return true;
  }
};

TEST(WorkPool, AStartRefusedAfterAnEarlierOneWasAskedForCounts) {
  runWithin(60, [] {
    SlowFirstStart::secondAnswered().reset();
    SlowFirstStart::asked() = 0;
    Signal released;
    Running running;
    Pool p(WorkPool::Bounds{1, 1, 1, 1, kShort, kLong});
    p.pool.setStart(&SlowFirstStart::start);
    // The first job queues the second, then waits for a handler: the pool
    // asks for a thread for the second as the wait begins, which is refused.
    p.pool.queue(job(1,
                     [&p, &running, &released] {
                       p.pool.queue(job(2, [] {}), true);
                       running.enter();
                       {
                         const BlockingWait wait;
                         SlowFirstStart::secondAnswered().open();
                         released.await(kLong);
                       }
                       running.leave();
                     }),
                 true);
    EXPECT_TRUE(running.awaitRunning(1));
    Feeder feeder(p, 3);
    EXPECT_TRUE(within(p.mutex, [&feeder] { return feeder.fed.load(); }))
        << "the pool forgot the refused start: no thread takes the line, yet the feeder waits";
    feeder.thread.join();
    released.raise();
    p.pool.setStart(nullptr);
    p.pool.runHere();
    p.awaitIdle();
    for (std::thread& t : SlowFirstStart::threads()) t.join();
    SlowFirstStart::threads().clear();
  });
}

// After the pool was detached (the process ends from inside a handler), a
// thread it starts is detached too: it leaves the pool as it ends, with
// nobody to join it. The pool outlives the threads that may still be on
// their way out.
TEST(WorkPool, AThreadStartedAfterThePoolWasDetachedLeavesOnItsOwn) {
  static Pool* const p = new Pool(WorkPool::Bounds{1, 1, 1});
  runWithin(60, [] {
    {
      std::lock_guard<std::mutex> lock(p->mutex);
      EXPECT_TRUE(p->pool.detachAllLocked().empty());
    }
    Signal ran;
    p->pool.queue(job(1, [&ran] { ran.raise(); }), true);
    EXPECT_TRUE(ran.await(kLimit));
    EXPECT_TRUE(within(p->mutex, [] { return p->pool.idleLocked(); })) << "an ended thread waits to be joined";
  });
}

// ---------------------------------------------------------------------------
// Paced feeders

// How a full pool stands still: its one thread runs a job the test holds;
// the system refuses its thread; or its thread's start does not come (the
// test holds it).
enum class Stand { kBusyThread, kRefused, kHeldStart };

// A pool of one thread whose line holds two jobs at most for paced feeders,
// its stillness as given; two jobs wait in line (tags 1 and 2) while the
// line stands as `stand` says.
struct FullLine {
  explicit FullLine(Stand stand, std::chrono::milliseconds still = kLong, std::chrono::milliseconds stillMost = kLong)
      : stand_(stand), p(WorkPool::Bounds{1, 1, 1, 2, still, stillMost}) {
    if (stand == Stand::kBusyThread) {
      p.pool.queue(job(0, [this] { held.enter(kLimit); }), true);
      held.awaitEntered();
    } else if (stand == Stand::kRefused) {
      p.pool.setStart(&refuse);
    } else {
      HeldStarts::gate().reset();
      p.pool.setStart(&HeldStarts::start);
    }
    for (uint64_t tag = 1; tag <= 2; ++tag) p.pool.queue(job(tag, order.of(tag)), true);
  }
  ~FullLine() {
    letGo();
    p.awaitIdle();
    HeldStarts::joinAll();
    p.pool.setStart(nullptr);
  }

  // The line moves again.
  void letGo() {
    if (stand_ == Stand::kBusyThread) {
      held.open();
    } else if (stand_ == Stand::kRefused) {
      p.pool.setStart(nullptr);
      p.pool.runHere();
    } else {
      HeldStarts::gate().open();
    }
  }
  bool awaitHeld(size_t n) {
    return within(p.mutex, [this, n] { return p.pool.pacedLocked() == n; });
  }

  const Stand stand_;
  Gate held;
  Order order;
  Pool p;  // last: its end waits for the jobs that use the above
};

// Feeders that find the jobs ahead of them filling the line are held, and
// go on in tag order, whatever order they came in, each as there is room:
// the line never holds more than its bound. A feeder whose jobs ahead leave
// room is not held, whatever waits behind it.
TEST(WorkPool, PacedFeedersWaitForRoomInLineInTagOrder) {
  runWithin(60, [] {
    FullLine f(Stand::kBusyThread);
    f.p.peakLine();
    tovu_test::ThreadGroup feeders;
    const std::vector<uint64_t> tags{12, 11, 10};
    for (size_t i = 0; i < tags.size(); ++i) {
      const uint64_t tag = tags[i];
      feeders.add([&f, tag] { f.p.pool.queue(job(tag, f.order.of(tag)), true, true); });
      // Not an assertion: the held feeders must get their room before the
      // group joins them.
      EXPECT_TRUE(f.awaitHeld(i + 1)) << "feeder " << tag << " was not held";
    }
    f.held.open();
    feeders.join();
    f.p.awaitIdle();
    EXPECT_EQ(f.order.get(), (std::vector<uint64_t>{1, 2, 10, 11, 12}));
    EXPECT_EQ(f.p.peakLine(), 2u) << "the line went past its bound";
  });
}

// Room is counted among the jobs ahead of the feeder: jobs tagged after it
// (the library's own work, made later), however many wait in line or run
// on the threads past the bound, hold it back in no way; jobs tagged before
// it do.
TEST(WorkPool, OnlyTheJobsAheadOfAFeederHoldItBack) {
  runWithin(60, [] {
    Gate busy;
    Pool p(WorkPool::Bounds{1, 1, 1, 2, kLong, kLong});
    p.pool.queue(job(0, [&busy] { busy.enter(kLimit); }), true);
    busy.awaitEntered();
    for (uint64_t tag = 20; tag < 25; ++tag) p.pool.queue(job(tag, [] {}), true);
    // Five later jobs in line: a feeder tagged before them goes on at once.
    {
      Feeder first(p, 5);
      first.thread.join();
      EXPECT_EQ(p.pauses().held, 0u) << "a feeder was held by the jobs behind it";
    }
    // Now two jobs ahead of a feeder tagged 10: it is held.
    p.pool.queue(job(6, [] {}), true);
    Feeder held(p, 10);
    EXPECT_TRUE(held.held()) << "a feeder went on with the jobs ahead of it filling the line";
    busy.open();
    held.thread.join();
    EXPECT_TRUE(held.fed.load());
    p.awaitIdle();
  });
}

TEST(WorkPool, OnlyTheJobsAheadOfAFeederAtWorkPastTheBoundHoldItBack) {
  runWithin(60, [] {
    Running running;
    Signal released;
    Pool p(WorkPool::Bounds{1, 1, 1, 2, kLong, kLong});
    // One thread at work and two past the bound, on jobs tagged 20.
    for (int i = 0; i < 3; ++i) p.pool.queue(job(20, waitsForAHandler(running, released)), true);
    ASSERT_TRUE(running.awaitRunning(3));
    {
      Feeder before(p, 5);
      before.thread.join();
      EXPECT_EQ(p.pauses().held, 0u) << "a feeder was held by jobs tagged after it at work past the bound";
    }
    Feeder after(p, 25);
    EXPECT_TRUE(after.held()) << "a feeder went on with the jobs ahead of it at work past the bound";
    released.raise();
    after.thread.join();
    p.awaitIdle();
  });
}

// A feeder that comes while another is held waits behind it, though it
// finds room: room has just come for the held one, which has not taken it
// yet. Here the job that leaves the line (and so makes that room) lets a
// feeder that spins on a flag come at once, sooner than the held one wakes;
// the line never holds more than its bound. A race, run many times over:
// where it goes the other way the round shows nothing.
TEST(WorkPool, AFeederThatComesWhileOneIsHeldWaitsBehindIt) {
  runWithin(120, [] {
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
      Gate busy;
      std::atomic<bool> come{false};
      Pool p(WorkPool::Bounds{1, 1, 1, 2, kLong, kLong});
      std::unique_ptr<Feeder> held;
      p.pool.queue(job(0, [&busy] { busy.enter(kLimit); }), true);
      busy.awaitEntered();
      p.pool.queue(job(1,
                       [&] {
                         come = true;
                         within(p.mutex, [&held] { return held->fed.load(); });
                       }),
                   true);
      p.pool.queue(job(2, [] {}), true);
      held.reset(new Feeder(p, 5));
      EXPECT_TRUE(held->held());
      tovu_test::ThreadGroup late;
      late.add([&] {
        while (!come.load()) {
        }
        p.pool.queue(job(10, [] {}), true, true);
      });
      p.peakLine();
      busy.open();
      late.join();
      held->thread.join();
      p.awaitIdle();
      ASSERT_LE(p.peakLine(), 2u) << "in round " << round << ", a feeder went ahead of one held before it";
    }
  });
}

// Jobs that wait for a handler get threads past the pool's bound, whatever
// the line holds; their jobs count against the line for paced feeders, so
// a feeder is held until one of them ends (not only until the line moves),
// and the threads stay within the line's bound too.
TEST(WorkPool, JobsOfThreadsPastTheBoundCountAgainstTheLine) {
  runWithin(60, [] {
    Running running;
    Signal released;
    Pool p(WorkPool::Bounds{1, 1, 1, 2, kLong, kLong});
    // One thread at work, and two past the bound: each takes its job as
    // every thread before it waits.
    for (int i = 0; i < 3; ++i) p.pool.queue(job(1, waitsForAHandler(running, released)), true, true);
    EXPECT_TRUE(running.awaitRunning(3));
    Feeder feeder(p, 1);
    EXPECT_TRUE(feeder.held()) << "a feeder went on while two jobs past the bound ran (the line's bound)";
    released.raise();
    EXPECT_TRUE(within(p.mutex, [&feeder] { return feeder.fed.load(); })) << "the feeder missed the jobs' ends";
    feeder.thread.join();
    p.awaitIdle();
    EXPECT_EQ(running.peakNow(), 3);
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
// thread takes it nor will (the system refused the thread), the first goes
// on once it has stood still for the shorter while, and those after it at
// once; where its thread is at work (or waits for a handler), once it has
// stood still the longest a pool may.
TEST_P(PacedFeeders, GoOnWhileTheLineDoesNotMove) {
  runWithin(60, [] {
    const Release row = GetParam();
    FullLine f(row.stand, row.still, row.stillMost);
    f.p.peakLine();
    constexpr uint64_t kFeeders = 3;
    std::atomic<uint64_t> through{0};
    {
      tovu_test::ThreadGroup feeder;
      feeder.add([&f, &through] {
        for (uint64_t i = 0; i < kFeeders; ++i) {
          f.p.pool.queue(job(10 + i, f.order.of(10 + i)), true, true);
          through.fetch_add(1);
        }
      });
      EXPECT_TRUE(within(f.p.mutex, [&through] { return through.load() == kFeeders; }))
          << "a feeder was held while the line stood still, until it moved again";
      EXPECT_EQ(f.p.peakLine(), 2u + kFeeders);
      // Moves: a feeder still held goes on with room.
      f.letGo();
    }
    f.p.awaitIdle();
    EXPECT_EQ(f.order.get(), (std::vector<uint64_t>{1, 2, 10, 11, 12}));
  });
}

INSTANTIATE_TEST_SUITE_P(WorkPool, PacedFeeders,
                         ::testing::Values(Release{"ThreadRefused", Stand::kRefused, kShort, kLong},
                                           Release{"ThreadAtWorkStillTheLongest", Stand::kBusyThread, kLong, kShort}),
                         [](const ::testing::TestParamInfo<Release>& info) { return info.param.name; });

// A thread whose start has not come yet is one that will take the line: a
// feeder held meanwhile is not let go as if nobody would, and goes on with
// room once the thread comes.
TEST(WorkPool, AStartUnderWayIsAThreadThatWillTakeTheLine) {
  runWithin(60, [] {
    FullLine f(Stand::kHeldStart, kShort, kLong);
    Feeder feeder(f.p, 10);
    EXPECT_TRUE(feeder.held());
    // Its chance to be let go, many times the shorter while.
    EXPECT_FALSE(within(f.p.mutex, [&feeder] { return feeder.fed.load(); }, kChanceToShow))
        << "a feeder went on while a thread's start was under way";
    f.letGo();
    feeder.thread.join();
    EXPECT_EQ(f.p.pauses().stuck.times, 0u);
  });
}

// A circle: the pool's thread, and the two it starts past its bound to fill
// the line, wait (for a handler) until every paced feeder has gone on, and
// the feeders are held while the line is full. Only the pool standing still
// lets them go: here a job that is not paced, for which no thread starts
// past the line's threads, which the test queues once all of them are held.
// Each feeder that goes on adds a job that a thread past the bound takes at
// once: every feeder held as the pool stood still goes on all the same, in
// one way out, instead of one at a time, each after the pool stood still
// again.
TEST(WorkPool, EveryFeederHeldAsThePoolStandsStillGoesOnAtOnce) {
  runWithin(60, [] {
    constexpr int kFeeders = 8;
    Running running;
    std::atomic<int> through{0};
    Signal allThrough;
    Pool p(WorkPool::Bounds{1, 1, 1, 2, std::chrono::milliseconds(5), kLong});
    for (int i = 0; i < 3; ++i) p.pool.queue(job(1, waitsForAHandler(running, allThrough)), true);
    ASSERT_TRUE(running.awaitRunning(3));
    {
      tovu_test::ThreadGroup feeders;
      for (int i = 0; i < kFeeders; ++i) {
        feeders.add([&] {
          p.pool.queue(job(2, [] {}), true, true);
          if (through.fetch_add(1) + 1 == kFeeders) allThrough.raise();
        });
      }
      EXPECT_TRUE(within(p.mutex, [&p] { return p.pool.pacedLocked() == kFeeders; })) << "feeders not held";
      // Nobody takes this one: the pool stands still from now on.
      p.pool.queue(job(1, [] {}), true);
      EXPECT_TRUE(allThrough.await(kLimit)) << through.load() << " of " << kFeeders << " feeders went on";
    }
    const WorkPool::Pauses ways = p.pauses();
    EXPECT_EQ(ways.stuck.times, 1u) << "the held feeders went on one way out after another";
    EXPECT_EQ(ways.stuck.feeders, static_cast<uint64_t>(kFeeders));
    EXPECT_EQ(ways.longest.times, 0u);
  });
}

// The pool moves only as jobs end: a job that leaves the line without
// ending is no progress. Here the system refuses every thread, and four
// threads queue job after job that nobody will take, each dropped at once
// (it leaves the line, and ends nothing), while a paced feeder is held: it
// goes on once the pool has stood still for the shorter while, however
// many jobs leave the line meanwhile.
TEST(WorkPool, TheWayOutComesWhileJobsLeaveTheLineButNoneEnds) {
  runWithin(60, [] {
    Pool p(WorkPool::Bounds{1, 1, 1, 2, std::chrono::milliseconds(20), kLong});
    p.pool.setStart(&refuse);
    for (uint64_t tag = 1; tag <= 2; ++tag) p.pool.queue(job(tag, [] {}), true);
    Feeder feeder(p, 3);
    ASSERT_TRUE(feeder.held());
    std::atomic<uint64_t> dropped{0};
    {
      tovu_test::ThreadGroup droppers;
      for (int i = 0; i < 4; ++i) {
        droppers.add([&] {
          const auto end = std::chrono::steady_clock::now() + kLimit;
          while (!feeder.fed.load() && std::chrono::steady_clock::now() < end) {
            p.pool.queue(job(10, [] {}), false);
            dropped.fetch_add(1);
          }
        });
      }
    }
    EXPECT_TRUE(feeder.fed.load()) << "the feeder waited while " << dropped.load() << " jobs left the line";
    feeder.thread.join();
    EXPECT_EQ(p.pauses().stuck.times, 1u);
    p.pool.setStart(nullptr);
    p.pool.runHere();
  });
}

// A feeder that comes after a way out is held again, whether the pool still
// stands or moves again: the way out lets go those it held, not the feeders
// after them.
TEST(WorkPool, ThePauseComesBackAfterAWayOut) {
  runWithin(60, [] {
    Gate busy;
    Pool p(WorkPool::Bounds{1, 1, 1, 2, kShort, kLong});
    p.pool.setStart(&refuse);
    // The first in line holds the thread that takes it.
    p.pool.queue(job(1, [&busy] { busy.enter(kLimit); }), true);
    p.pool.queue(job(1, [] {}), true);
    // Nobody takes the line: a paced feeder goes on after a while; one that
    // comes after it, the pool still standing, waits for a way out of its
    // own.
    p.pool.queue(job(1, [] {}), true, true);
    p.pool.queue(job(1, [] {}), true, true);
    ASSERT_EQ(p.pauses().stuck.times, 2u) << "a feeder after a way out went on without one";
    // The pool moves: a thread takes the first job and is held at work; the
    // line still holds two.
    p.pool.setStart(nullptr);
    p.pool.queue(job(1, [] {}), true);
    ASSERT_TRUE(busy.awaitEntered(kLimit));
    {
      Feeder feeder(p, 1);
      EXPECT_TRUE(feeder.held()) << "a feeder went on with the line full while the pool moved";
      busy.open();
      feeder.thread.join();
      EXPECT_TRUE(feeder.fed.load());
    }
    p.awaitIdle();
  });
}

}  // namespace
