// The rules of a pool of the library's threads (work_pool.h), each on a
// pool of its own: the line kept by tag; a few threads for a few jobs, up
// to the bound for a backlog; past it while every thread waits for a
// handler, for any job up to the line's bound and for a paced one whatever
// the threads; ended threads joined; a refused start leaving the line to
// whoever runs it, whatever order the starts are answered in, the jobs not
// kept given up and their owners told, and asking for no more threads while
// a newer start is under way. Paced
// feeders: held while the jobs ahead of them fill the line, in tag order;
// all let go at once when the pool has stood still (no job ended), the
// shorter while only while nobody takes the line; held again afterwards.
// Threads started after the pool was detached are detached.
//
// Every pool here reads its stillness from a clock that only the test
// moves: no way out comes but where the test advances the clock, and then
// before advanceClock returns.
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
#include "tovu_log_capture.h"
#include "tovu_test_support.h"

namespace {

using velmo::tovu::BlockingWait;
using velmo::tovu::WorkPool;
using tovu_test::Gate;
using tovu_test::runWithin;
using tovu_test::Signal;

constexpr std::chrono::seconds kLimit(10);
// A while longer than any check of a test waits for.
constexpr std::chrono::milliseconds kLong(2 * kLimit);
// The pools' stillness: only the test's clock moves, so the values only say
// how far the test advances it.
constexpr std::chrono::milliseconds kStill(50);
constexpr std::chrono::milliseconds kStillMost(1000);
constexpr std::chrono::milliseconds kTick(1);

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

WorkPool::Bounds bounds(size_t few, size_t perThread, size_t max, size_t line = 0) {
  return WorkPool::Bounds{few, perThread, max, line, kStill, kStillMost};
}

struct Pool {
  std::mutex mutex;
  std::condition_variable changed;
  WorkPool pool;
  explicit Pool(WorkPool::Bounds b) : pool(mutex, changed, b) { pool.freezeClock(); }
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
  uint64_t wayOuts() {
    const WorkPool::Pauses p = pauses();
    return p.stuck.times + p.longest.times;
  }
  size_t peakLine() {
    std::lock_guard<std::mutex> lock(mutex);
    return pool.takePeakLineLocked();
  }
  // Whether every thread has ended within the limit (each once it found the
  // line empty), none joined by the test.
  bool awaitEnded() {
    return within(mutex, [this] { return pool.threadsPastLocked(UINT64_MAX); });
  }
  size_t threads() {
    std::lock_guard<std::mutex> lock(mutex);
    return pool.threadsLocked();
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
  ~Feeder() { join(); }
  // Whether it was held within the limit (it may have gone on since).
  bool held() {
    return within(pool.mutex, [this] { return pool.pool.pausesLocked().held != heldBefore; });
  }
  // Whether it went on within the limit.
  bool wentOn() {
    return tovu_test::eventually([this] { return fed.load(); }, kLimit);
  }
  // Joins it once it has gone on; one still held after the limit (its test
  // failed) goes on at the longest way out, so that the failure is told
  // rather than a hang.
  void join() {
    if (!wentOn()) pool.pool.advanceClock(kStillMost);
    thread.join();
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

// Lets the jobs that pass it go one at a time, as the test says.
struct Turnstile {
  std::mutex mutex;
  std::condition_variable changed;
  int allowed = 0;
  void pass() {
    std::unique_lock<std::mutex> lock(mutex);
    if (changed.wait_for(lock, kLimit, [this] { return allowed > 0; })) --allowed;
  }
  void let(int n) {
    std::lock_guard<std::mutex> lock(mutex);
    allowed += n;
    changed.notify_all();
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

// Threads of the test's own that the pool's starts begin (not joined by
// the pool: each leaves it as it ends); the test joins them.
struct OwnThreads {
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::thread>& threads() {
    static std::vector<std::thread> t;
    return t;
  }
  // From whichever thread asks the pool for a thread.
  static void add(std::function<void()> body) {
    std::lock_guard<std::mutex> lock(mutex());
    threads().emplace_back(std::move(body));
  }
  // Once the pool has no thread left.
  static void joinAll() {
    std::vector<std::thread> all;
    {
      std::lock_guard<std::mutex> lock(mutex());
      all.swap(threads());
    }
    for (std::thread& t : all) t.join();
  }
};

// Starts a thread of the test's own that enters the pool only once `gate`
// opens.
struct HeldStarts {
  static Gate& gate() {
    static Gate g;
    return g;
  }
  static bool start(void* (*entry)(void*), void* arg) {
    OwnThreads::add([entry, arg] {
      gate().pass(kLimit);
      entry(arg);
    });
    return true;
  }
};

// ---------------------------------------------------------------------------
// Order

// Four jobs paced by their feeders hold a pool of one thread, the two
// threads past its bound that a line of two allows, and one more for a
// paced job: every thread waits for a handler. A job that no feeder paced
// then waits in line (no thread past the line's bound for it). Round after
// round, one waiting job is let go, and while it is back at work another
// paced job comes, tagged later, that will wait as well; then the job ends.
// The thread that ends it takes the first in line: the job that came first
// runs, instead of waiting while later ones are taken.
TEST(WorkPool, TheFirstInLineRunsWhileLaterJobsKeepComing) {
  runWithin(60, [] {
    constexpr size_t kRounds = 3;
    Running running;
    std::vector<std::unique_ptr<Signal>> released;
    std::vector<std::unique_ptr<Signal>> backAtWork;
    std::vector<std::unique_ptr<Signal>> nextCame;
    for (size_t i = 0; i < 4 + kRounds; ++i) {
      released.emplace_back(new Signal());
      backAtWork.emplace_back(new Signal());
      nextCame.emplace_back(new Signal());
    }
    Signal firstRan;
    // Last, in every test: its end waits for the jobs that use the above.
    Pool p(bounds(1, 1, 1, 2));
    auto waiting = [&](size_t i) {
      return [&, i] {
        running.enter();
        {
          const BlockingWait wait;
          released[i]->await(kLong);
        }
        backAtWork[i]->raise();
        nextCame[i]->await(kLong);
        running.leave();
      };
    };
    for (size_t i = 0; i < 4; ++i) p.pool.queue(job(i + 1, waiting(i), true), true);
    ASSERT_TRUE(running.awaitRunning(4));
    p.pool.queue(job(5, [&firstRan] { firstRan.raise(); }), true);
    for (size_t r = 0; r < kRounds && !firstRan.raised(); ++r) {
      released[r]->raise();
      ASSERT_TRUE(backAtWork[r]->await(kLimit));
      p.pool.queue(job(6 + r, waiting(4 + r), true), true);
      nextCame[r]->raise();
    }
    EXPECT_TRUE(firstRan.await(kLimit)) << "the job that came first waits while later ones are taken";
    for (size_t i = 0; i < released.size(); ++i) {
      released[i]->raise();
      nextCame[i]->raise();
    }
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
    Pool p(bounds(1, 1, 1));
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
    Pool p(bounds(2, 4, 4));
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
    Pool p(bounds(2, 2, 4));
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

// A thread that ended counts against the bound until it is joined: once
// such threads fill the bound, a backlog has them joined and gets its
// threads all the same.
TEST(WorkPool, EndedThreadsThatFillTheBoundAreJoinedForABacklog) {
  runWithin(60, [] {
    Running running;
    Gate go;
    Pool p(bounds(1, 1, 2));
    p.pool.queue(job(1, [] {}), true);
    ASSERT_TRUE(p.awaitEnded());
    ASSERT_EQ(p.threads(), 1u) << "the ended thread was joined before the test could see it fill the bound";
    auto holds = [&] {
      running.enter();
      go.pass(kLimit);
      running.leave();
    };
    p.pool.queue(job(2, holds), true);
    ASSERT_TRUE(running.awaitRunning(1));
    // The ended thread and the one at work fill the bound; two jobs in line
    // are more than one thread at work takes.
    p.pool.queue(job(3, holds), true);
    p.pool.queue(job(3, holds), true);
    EXPECT_TRUE(running.awaitRunning(2)) << "an ended thread that nobody joined kept the backlog from a thread";
    go.open();
    p.awaitIdle();
  });
}

// Work that comes now and then leaves at most one ended thread unjoined:
// each thread joins those that ended before it as it ends.
TEST(WorkPool, AThreadJoinsTheThreadsThatEndedBeforeItAsItEnds) {
  runWithin(60, [] {
    Pool p(bounds(1, 1, 4));
    for (int round = 0; round < 3; ++round) {
      p.pool.queue(job(1, [] {}), true);
      ASSERT_TRUE(p.awaitEnded());
      EXPECT_EQ(p.threads(), 1u) << "after round " << round << ", ended threads left unjoined";
    }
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
    Pool p(bounds(1, 1, 2));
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
// wait in line, nobody taking them; a caller that runs the line only for a
// refused start runs none of them, and a job that may be given up is kept
// (no start was refused: it waits for a thread to end its job). A paced job
// behind them still gets a thread then, which takes it first (and then the
// first in line).
TEST(WorkPool, JobsNotPacedGetNoMoreThreadsPastTheBoundThanTheLine) {
  runWithin(60, [] {
    Running running;
    Signal released;
    Signal pacedRan;
    std::atomic<bool> keptRan{false};
    Pool p(bounds(1, 1, 1, 2));
    for (int i = 0; i < 5; ++i) p.pool.queue(job(2, waitsForAHandler(running, released)), true);
    // Settled: every thread waits, two jobs in line, and no thread starts
    // for them.
    EXPECT_TRUE(within(p.mutex, [&p] { return p.pool.nobodyTakesLocked(); }))
        << "jobs not paced took threads past the line's";
    EXPECT_EQ(running.peakNow(), 3);
    EXPECT_FALSE(p.pool.runOneHere(UINT64_MAX, true)) << "a caller ran the line though no start was refused";
    EXPECT_TRUE(p.pool.queue(job(2, [&keptRan] { keptRan = true; }), false))
        << "a job was given up though no start was refused";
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
    EXPECT_TRUE(keptRan.load());
  });
}

// A thread started for a paced job past the line's threads runs only paced
// jobs while it is past them: the jobs that held feeders wait for, which
// their room bounds. Here the bound's thread and the line's wait in jobs
// that no feeder paced, more such jobs wait in line, and held feeders go on
// one after another as each one's job ends: the threads at work stay within
// the bound and two lines.
TEST(WorkPool, ThreadsPastTheLinesRunOnlyPacedJobs) {
  runWithin(60, [] {
    constexpr uint64_t kFirstFeeder = 3;
    constexpr uint64_t kFeeders = 4;
    Running running;
    Signal ownReleased;
    std::vector<std::unique_ptr<Signal>> entered;
    std::vector<std::unique_ptr<Signal>> released;
    for (uint64_t i = 0; i < kFirstFeeder + kFeeders; ++i) {
      entered.emplace_back(new Signal());
      released.emplace_back(new Signal());
    }
    Pool p(bounds(1, 1, 1, 1));
    auto paced = [&](uint64_t tag) {
      return [&, tag] {
        running.enter();
        entered[tag]->raise();
        {
          const BlockingWait wait;
          released[tag]->await(kLong);
        }
        running.leave();
      };
    };
    for (uint64_t tag = 1; tag <= 2; ++tag) p.pool.queue(job(tag, waitsForAHandler(running, *released[tag])), true);
    ASSERT_TRUE(running.awaitRunning(2));
    std::vector<std::unique_ptr<Feeder>> feeders;
    for (uint64_t k = 0; k < kFeeders; ++k) {
      feeders.emplace_back(new Feeder(p, kFirstFeeder + k, paced(kFirstFeeder + k)));
      ASSERT_TRUE(feeders.back()->held());
    }
    for (uint64_t tag = 100; tag < 100 + kFeeders; ++tag) p.pool.queue(job(tag, waitsForAHandler(running, ownReleased)), true);
    // The two threads take jobs not paced, and wait again.
    released[1]->raise();
    released[2]->raise();
    for (uint64_t k = 0; k < kFeeders; ++k) {
      EXPECT_TRUE(entered[kFirstFeeder + k]->await(kLimit)) << "the job of feeder " << kFirstFeeder + k << " never ran";
      released[kFirstFeeder + k]->raise();
    }
    EXPECT_LE(running.peakNow(), 3) << "threads past the line's ran jobs that no feeder paced";
    ownReleased.raise();
    feeders.clear();
    p.awaitIdle();
  });
}

// The system refuses the pool's threads: a job stays in line for whoever
// runs it (`keep`), or nobody takes it and it goes.
TEST(WorkPool, ARefusedThreadLeavesTheLineToItsRunner) {
  Pool p(bounds(1, 1, 1));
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

// The newest start asked for tells whether the system refuses: once a
// start is under way after a refusal, a caller that runs the line only for
// a refused start runs nothing (the thread to come takes it).
struct SlowStarts {
  static Gate& gate() {
    static Gate g;
    return g;
  }
  static std::atomic<int>& asked() {
    static std::atomic<int> n{0};
    return n;
  }
  static bool start(void* (*entry)(void*), void* arg) {
    asked().fetch_add(1);
    gate().pass(kLimit);
    OwnThreads::add([entry, arg] { entry(arg); });
    return true;
  }
};

TEST(WorkPool, AStartUnderWayEndsARefusal) {
  runWithin(60, [] {
    SlowStarts::gate().reset();
    SlowStarts::asked() = 0;
    Signal ran;
    {
      Pool p(bounds(1, 1, 1));
      p.pool.setStart(&refuse);
      EXPECT_FALSE(p.pool.queue(job(1, [&ran] { ran.raise(); }), true));
      p.pool.setStart(&SlowStarts::start);
      {
        tovu_test::ThreadGroup queuing;
        queuing.add([&p] { p.pool.queue(job(2, [] {}), true); });
        EXPECT_TRUE(tovu_test::eventually([] { return SlowStarts::asked().load() == 1; }, kLimit));
        EXPECT_FALSE(p.pool.runOneHere(UINT64_MAX, true)) << "a caller ran the line while a start was under way";
        SlowStarts::gate().open();
      }
      EXPECT_TRUE(ran.await(kLimit));
      p.pool.setStart(nullptr);
    }
    OwnThreads::joinAll();
  });
}

// A start refused as a thread of the pool begins to wait leaves the line to
// whoever runs it, with no caller of queue() to tell: the pool logs it.
TEST(WorkPool, AStartRefusedAsAThreadBeginsToWaitIsLogged) {
  runWithin(60, [] {
    tovu_test::LogCapture log;
    Gate wait;
    Signal waiting;
    Signal released;
    WorkPool::Bounds b = bounds(1, 1, 1);
    b.refusedLine = "the line waits: no thread";
    Pool p(b);
    p.pool.queue(job(1,
                     [&] {
                       wait.pass(kLimit);
                       const BlockingWait waits;
                       waiting.raise();
                       released.await(kLong);
                     }),
                 true);
    p.pool.queue(job(2, [] {}), true);
    p.pool.setStart(&refuse);
    wait.open();
    ASSERT_TRUE(waiting.await(kLimit));
    EXPECT_NE(log.text().find("the line waits: no thread"), std::string::npos);
    released.raise();
    p.pool.setStart(nullptr);
  });
}

// The answer of a start counts only while no later start has been asked
// for. Here the first start returns only once the thread it started has
// taken its job and waits for a handler, and the pool, asked for a second
// start as it began to, has the system's refusal: the pool counts as
// refused, without asking the system again, so a caller that runs the line
// only for a refused start runs the job in line.
struct SlowFirstStart {
  static Gate& secondAnswered() {
    static Gate g;
    return g;
  }
  static std::atomic<int>& asked() {
    static std::atomic<int> n{0};
    return n;
  }
  static bool start(void* (*entry)(void*), void* arg) {
    if (asked().fetch_add(1) != 0) return false;
    OwnThreads::add([entry, arg] { entry(arg); });
    secondAnswered().pass(kLimit);
    return true;
  }
};

TEST(WorkPool, AStartRefusedAfterAnEarlierOneWasAskedForCounts) {
  runWithin(60, [] {
    SlowFirstStart::secondAnswered().reset();
    SlowFirstStart::asked() = 0;
    Signal released;
    Signal secondRan;
    {
      Pool p(bounds(1, 1, 1, 1));
      p.pool.setStart(&SlowFirstStart::start);
      // The first job queues the second, then waits for a handler: the pool
      // asks for a thread for the second as the wait begins, which is
      // refused; only then does the first start return.
      p.pool.queue(job(1,
                       [&p, &released, &secondRan] {
                         p.pool.queue(job(2, [&secondRan] { secondRan.raise(); }), true);
                         const BlockingWait wait;
                         SlowFirstStart::secondAnswered().open();
                         released.await(kLong);
                       }),
                   true);
      EXPECT_EQ(SlowFirstStart::asked().load(), 2) << "the older start's answer counted over the newer refusal";
      EXPECT_TRUE(p.pool.runOneHere(UINT64_MAX, true))
          << "the pool forgot the refused start: nobody takes the line, yet a caller may not run it";
      EXPECT_TRUE(secondRan.raised());
      released.raise();
      p.pool.setStart(nullptr);
      p.pool.runHere();
    }
    OwnThreads::joinAll();
  });
}

// A start refused while a newer one starts a thread: job A runs, B waits
// in line, and queuing C asks for a second thread, whose answer is held; A
// begins to wait for a handler, and the third start's thread takes B and
// waits too. The second start is refused, its answer coming after the
// third's or before it (the third's then held until the refusal counts).
// Nothing else will ask for a thread for C: the pool asks again, and C runs
// on the thread it gets or, refused again, is left to a caller that runs
// the line for a refused start.
struct AnswersOutOfOrder {
  static bool& nextGiven() {
    static bool given = true;
    return given;
  }
  static Gate& second() {
    static Gate g;
    return g;
  }
  static Gate& third() {
    static Gate g;
    return g;
  }
  static std::atomic<int>& asked() {
    static std::atomic<int> n{0};
    return n;
  }
  static bool start(void* (*entry)(void*), void* arg) {
    const int n = asked().fetch_add(1) + 1;
    if (n == 2) {
      second().pass(kLimit);
      return false;
    }
    if (n > 3 && !nextGiven()) return false;
    OwnThreads::add([entry, arg] { entry(arg); });
    if (n == 3) third().pass(kLimit);
    return true;
  }
};

struct OutOfOrder {
  const char* name;
  bool refusalFirst;
  bool nextGiven;
};

class StartsAnsweredOutOfOrder : public ::testing::TestWithParam<OutOfOrder> {};

TEST_P(StartsAnsweredOutOfOrder, LeaveNoJobWithoutAThread) {
  runWithin(60, [] {
    const OutOfOrder row = GetParam();
    AnswersOutOfOrder::nextGiven() = row.nextGiven;
    AnswersOutOfOrder::second().reset();
    AnswersOutOfOrder::third().reset();
    if (!row.refusalFirst) AnswersOutOfOrder::third().open();
    AnswersOutOfOrder::asked() = 0;
    Signal aStarted;
    Gate aWaits;
    Signal aWaiting;
    Signal bWaits;
    Signal released;
    Signal cRan;
    {
      Pool p(bounds(1, 1, 4));
      p.pool.setStart(&AnswersOutOfOrder::start);
      p.pool.queue(job(1,
                       [&] {
                         aStarted.raise();
                         aWaits.pass(kLimit);
                         // Begins with the third start, and its answer.
                         const BlockingWait wait;
                         aWaiting.raise();
                         released.await(kLong);
                       }),
                   true);
      ASSERT_TRUE(aStarted.await(kLimit));
      p.pool.queue(job(2,
                       [&] {
                         const BlockingWait wait;
                         bWaits.raise();
                         released.await(kLong);
                       }),
                   true);
      {
        tovu_test::ThreadGroup queuing;
        queuing.add([&] { p.pool.queue(job(3, [&cRan] { cRan.raise(); }), true); });
        EXPECT_TRUE(tovu_test::eventually([] { return AnswersOutOfOrder::asked().load() >= 2; }, kLimit));
        aWaits.open();
        EXPECT_TRUE(bWaits.await(kLimit)) << "the third start's thread did not take B";
        if (!row.refusalFirst) {
          EXPECT_TRUE(aWaiting.await(kLimit));
        }
        AnswersOutOfOrder::second().open();
        // The refusal has counted once its queue() returned.
        queuing.join();
        AnswersOutOfOrder::third().open();
        EXPECT_TRUE(aWaiting.await(kLimit));
      }
      if (row.nextGiven) {
        EXPECT_TRUE(cRan.await(kLimit)) << "C was left without a thread";
      } else {
        EXPECT_TRUE(p.pool.runOneHere(UINT64_MAX, true)) << "C was left to nobody: the pool did not count as refused";
        EXPECT_TRUE(cRan.raised());
      }
      released.raise();
      p.pool.setStart(nullptr);
      p.pool.runHere();
    }
    OwnThreads::joinAll();
  });
}

INSTANTIATE_TEST_SUITE_P(WorkPool, StartsAnsweredOutOfOrder,
                         ::testing::Values(OutOfOrder{"RefusedAfterANewerStartThenAThreadIsGiven", false, true},
                                           OutOfOrder{"RefusedAfterANewerStartThenRefusedAgain", false, false},
                                           OutOfOrder{"RefusedBeforeANewerStartThenAThreadIsGiven", true, true},
                                           OutOfOrder{"RefusedBeforeANewerStartThenRefusedAgain", true, false}),
                         [](const ::testing::TestParamInfo<OutOfOrder>& info) { return info.param.name; });

// Starts that the test holds at a gate (each its own, in the order asked
// for), then refuses.
struct RefusedInTurn {
  static Gate& gate(int n) {
    static Gate g[2];
    return g[n == 1 ? 0 : 1];
  }
  static std::atomic<int>& asked() {
    static std::atomic<int> n{0};
    return n;
  }
  static void reset() {
    gate(1).reset();
    gate(2).reset();
    asked() = 0;
  }
  static bool start(void* (*)(void*), void*) {
    const int n = asked().fetch_add(1) + 1;
    if (n <= 2) gate(n).pass(kLimit);
    return false;
  }
};

// A job queued without `keep` may count on a start asked for another job:
// when the system refuses that start and nobody takes the line, it is given
// up all the same, and its owner told, whoever met the refusal: the caller
// of queue() that asked for the start, or a thread that began to wait for a
// handler with that job in line.
TEST(WorkPool, AJobNotKeptIsGivenUpWhenTheStartItCountedOnIsRefused) {
  runWithin(60, [] {
    RefusedInTurn::reset();
    std::atomic<int> ran{0};
    Signal told;
    std::atomic<bool> firstQueued{true};
    Pool p(bounds(1, 4, 4));
    p.pool.setStart(&RefusedInTurn::start);
    {
      tovu_test::ThreadGroup first;
      first.add([&] { firstQueued = p.pool.queue(job(1, [&ran] { ++ran; }), false); });
      ASSERT_TRUE(tovu_test::eventually([] { return RefusedInTurn::asked().load() == 1; }, kLimit));
      WorkPool::Job later = job(2, [&ran] { ++ran; });
      later.dropped = [&told] { told.raise(); };
      EXPECT_TRUE(p.pool.queue(std::move(later), false)) << "a job that a start under way will take counted as refused";
      EXPECT_EQ(RefusedInTurn::asked().load(), 1);
      RefusedInTurn::gate(1).open();
    }
    EXPECT_FALSE(firstQueued.load()) << "the refused caller's own job counted as queued";
    EXPECT_TRUE(told.raised()) << "the job that counted on the refused start was left in line, its owner not told";
    EXPECT_TRUE(p.idle());
    EXPECT_EQ(ran.load(), 0);
    p.pool.setStart(nullptr);
  });
}

TEST(WorkPool, AJobNotKeptIsGivenUpWhenItsThreadBeginsToWaitAndNoneStarts) {
  runWithin(60, [] {
    Gate wait;
    Signal released;
    Signal told;
    std::atomic<int> ran{0};
    Pool p(bounds(1, 4, 4));
    p.pool.queue(job(1,
                     [&] {
                       wait.pass(kLimit);
                       const BlockingWait waits;
                       released.await(kLong);
                     }),
                 true);
    WorkPool::Job later = job(2, [&ran] { ++ran; });
    later.dropped = [&told] { told.raise(); };
    EXPECT_TRUE(p.pool.queue(std::move(later), false));
    p.pool.setStart(&refuse);
    wait.open();
    EXPECT_TRUE(told.await(kLimit)) << "the job was left in line behind a thread that waits, its owner not told";
    released.raise();
    p.awaitIdle();
    EXPECT_EQ(ran.load(), 0);
    p.pool.setStart(nullptr);
  });
}

// A refusal answered while a newer start is under way asks for no thread:
// the newer start's thread takes the line, and should that start be
// refused too, the pool counts as refused. (Asking again at each such
// refusal, callers whose starts the system refuses would ask on and on.)
TEST(WorkPool, ARefusalWhileANewerStartIsUnderWayAsksForNoMoreThreads) {
  runWithin(60, [] {
    RefusedInTurn::reset();
    Order order;
    std::atomic<bool> firstQueued{false};
    std::atomic<bool> secondQueued{true};
    Pool p(bounds(2, 1, 4));
    p.pool.setStart(&RefusedInTurn::start);
    {
      tovu_test::ThreadGroup callers;
      callers.add([&] {
        firstQueued = p.pool.queue(job(1, order.of(1)), true);
        RefusedInTurn::gate(2).open();
      });
      ASSERT_TRUE(tovu_test::eventually([] { return RefusedInTurn::asked().load() == 1; }, kLimit));
      callers.add([&] { secondQueued = p.pool.queue(job(2, order.of(2)), true); });
      ASSERT_TRUE(tovu_test::eventually([] { return RefusedInTurn::asked().load() == 2; }, kLimit));
      RefusedInTurn::gate(1).open();
    }
    EXPECT_TRUE(firstQueued.load()) << "an older refusal counted while a newer start was under way";
    EXPECT_FALSE(secondQueued.load()) << "the newest start's refusal did not count";
    EXPECT_EQ(RefusedInTurn::asked().load(), 2) << "a refusal asked again while a newer start was under way";
    p.pool.setStart(nullptr);
    p.pool.runHere();
    EXPECT_EQ(order.get(), (std::vector<uint64_t>{1, 2})) << "a kept job left the line";
  });
}

// After the pool was detached (the process ends from inside a handler), a
// thread it starts is detached too: it leaves the pool as it ends, with
// nobody to join it. The pool outlives the threads that may still be on
// their way out.
TEST(WorkPool, AThreadStartedAfterThePoolWasDetachedLeavesOnItsOwn) {
  static Pool* const p = new Pool(bounds(1, 1, 1));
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
// Paced feeders: room

// Feeders that find the jobs ahead of them filling the line are held, and
// go on in tag order, whatever order they came in, one as each job leaves
// the line: the line never holds more than its bound.
TEST(WorkPool, PacedFeedersWaitForRoomInLineInTagOrder) {
  runWithin(60, [] {
    Turnstile turnstile;
    Order order;
    Pool p(bounds(1, 1, 1, 2));
    auto passes = [&](uint64_t tag) {
      return [&, tag] {
        order.of(tag)();
        turnstile.pass();
      };
    };
    // The thread at work on the first job; two in line.
    p.pool.queue(job(1, passes(1)), true);
    ASSERT_TRUE(within(p.mutex, [&p] { return p.pool.threadsPastLocked(0); }));
    for (uint64_t tag = 2; tag <= 3; ++tag) p.pool.queue(job(tag, passes(tag)), true);
    p.peakLine();
    std::vector<std::unique_ptr<Feeder>> feeders;
    const std::vector<uint64_t> came{12, 11, 10};
    for (uint64_t tag : came) {
      feeders.emplace_back(new Feeder(p, tag, passes(tag)));
      ASSERT_TRUE(feeders.back()->held()) << "feeder " << tag << " was not held";
    }
    // Each job that ends lets the thread take the next: room for one.
    for (size_t k = 0; k < came.size(); ++k) {
      turnstile.let(1);
      Feeder& next = *feeders[came.size() - 1 - k];
      EXPECT_TRUE(next.wentOn()) << "feeder " << 10 + k << " was passed over";
      EXPECT_EQ(p.held(), came.size() - 1 - k) << "more than one feeder went on for one place";
    }
    turnstile.let(100);
    feeders.clear();
    p.awaitIdle();
    EXPECT_EQ(order.get(), (std::vector<uint64_t>{1, 2, 3, 10, 11, 12}));
    EXPECT_EQ(p.peakLine(), 2u) << "the line went past its bound";
  });
}

// Room is counted among the jobs ahead of the feeder: jobs tagged after it
// (the library's own work, made later), however many wait in line or run
// on the threads past the bound, hold it back in no way; jobs tagged before
// it do.
TEST(WorkPool, OnlyTheJobsAheadOfAFeederHoldItBack) {
  runWithin(60, [] {
    Gate busy;
    Pool p(bounds(1, 1, 1, 2));
    p.pool.queue(job(0, [&busy] { busy.enter(kLimit); }), true);
    busy.awaitEntered();
    for (uint64_t tag = 20; tag < 25; ++tag) p.pool.queue(job(tag, [] {}), true);
    // Five later jobs in line: a feeder tagged before them goes on at once.
    {
      Feeder first(p, 5);
      first.join();
      EXPECT_EQ(p.pauses().held, 0u) << "a feeder was held by the jobs behind it";
    }
    // Now two jobs ahead of a feeder tagged 10: it is held.
    p.pool.queue(job(6, [] {}), true);
    Feeder held(p, 10);
    EXPECT_TRUE(held.held()) << "a feeder went on with the jobs ahead of it filling the line";
    busy.open();
    EXPECT_TRUE(held.wentOn());
    held.join();
    p.awaitIdle();
  });
}

TEST(WorkPool, OnlyTheJobsAheadOfAFeederAtWorkPastTheBoundHoldItBack) {
  runWithin(60, [] {
    Running running;
    Signal released;
    Pool p(bounds(1, 1, 1, 2));
    // One thread at work and two past the bound, on jobs tagged 20.
    for (int i = 0; i < 3; ++i) p.pool.queue(job(20, waitsForAHandler(running, released)), true);
    ASSERT_TRUE(running.awaitRunning(3));
    {
      Feeder before(p, 5);
      before.join();
      EXPECT_EQ(p.pauses().held, 0u) << "a feeder was held by jobs tagged after it at work past the bound";
    }
    Feeder after(p, 25);
    EXPECT_TRUE(after.held()) << "a feeder went on with the jobs ahead of it at work past the bound";
    released.raise();
    after.join();
    p.awaitIdle();
  });
}

// A feeder that comes while another is held waits behind it, though it
// finds room: the room is the held one's, which has not taken it yet. The
// test keeps the held feeder from looking while the room comes and the
// newcomer arrives.
TEST(WorkPool, AFeederThatComesWhileOneIsHeldWaitsBehindIt) {
  runWithin(60, [] {
    Turnstile turnstile;
    Pool p(bounds(1, 1, 1, 2));
    auto passes = [&turnstile] { turnstile.pass(); };
    p.pool.queue(job(1, passes), true);
    ASSERT_TRUE(within(p.mutex, [&p] { return p.pool.threadsPastLocked(0); }));
    p.pool.queue(job(2, passes), true);
    p.pool.queue(job(3, passes), true);
    p.peakLine();
    Feeder first(p, 5);
    ASSERT_TRUE(first.held());
    p.pool.keepFeedersHeld(true);
    // The thread takes the next job: room for one.
    turnstile.let(1);
    ASSERT_TRUE(within(p.mutex, [&p] { return p.pool.threadsPastLocked(1); }));
    Feeder late(p, 10);
    EXPECT_TRUE(late.held()) << "a feeder went ahead of one held before it";
    p.pool.keepFeedersHeld(false);
    EXPECT_TRUE(first.wentOn());
    turnstile.let(100);
    first.join();
    late.join();
    p.awaitIdle();
    EXPECT_EQ(p.peakLine(), 2u) << "the line went past its bound";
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
    Pool p(bounds(1, 1, 1, 2));
    // One thread at work, and two past the bound: each takes its job as
    // every thread before it waits.
    for (int i = 0; i < 3; ++i) p.pool.queue(job(1, waitsForAHandler(running, released)), true, true);
    EXPECT_TRUE(running.awaitRunning(3));
    Feeder feeder(p, 1);
    EXPECT_TRUE(feeder.held()) << "a feeder went on while two jobs past the bound ran (the line's bound)";
    released.raise();
    EXPECT_TRUE(feeder.wentOn()) << "the feeder missed the jobs' ends";
    feeder.join();
    p.awaitIdle();
    EXPECT_EQ(running.peakNow(), 3);
  });
}

// ---------------------------------------------------------------------------
// Paced feeders: way outs

// How a full pool stands still: its one thread runs a job the test holds;
// the system refuses its thread; its thread's start does not come (the test
// holds it); or its thread's job waits for a handler, and the system refused
// the thread the pool asked for then, while the job still waits or once it
// is back at work.
enum class Stand { kBusyThread, kRefused, kHeldStart, kWaitsAfterRefusal, kBackAtWorkAfterRefusal };

// A pool of one thread whose line holds two jobs at most for paced feeders;
// two jobs wait in line (tags 1 and 2) while the line stands as `stand`
// says.
struct FullLine {
  explicit FullLine(Stand stand) : stand_(stand), p(bounds(1, 1, 1, 2)) {
    const bool waits = stand == Stand::kWaitsAfterRefusal || stand == Stand::kBackAtWorkAfterRefusal;
    if (stand == Stand::kBusyThread || waits) {
      p.pool.queue(job(0,
                       [this, waits] {
                         held.enter(kLimit);
                         if (!waits) return;
                         {
                           const BlockingWait wait;
                           waiting.raise();
                           released.await(kLong);
                         }
                         backAtWork.enter(kLimit);
                       }),
                   true);
      held.awaitEntered();
    } else if (stand == Stand::kRefused) {
      p.pool.setStart(&refuse);
    } else {
      HeldStarts::gate().reset();
      p.pool.setStart(&HeldStarts::start);
    }
    for (uint64_t tag = 1; tag <= 2; ++tag) p.pool.queue(job(tag, order.of(tag)), true);
    if (waits) {
      // The wait asks for a thread, which the system refuses.
      p.pool.setStart(&refuse);
      held.open();
      EXPECT_TRUE(waiting.await(kLimit));
      if (stand == Stand::kBackAtWorkAfterRefusal) {
        released.raise();
        EXPECT_TRUE(backAtWork.awaitEntered(kLimit));
      }
    }
  }
  ~FullLine() {
    letGo();
    p.awaitIdle();
    OwnThreads::joinAll();
    p.pool.setStart(nullptr);
  }

  // The line moves again.
  void letGo() {
    if (stand_ == Stand::kRefused) {
      p.pool.setStart(nullptr);
      p.pool.runHere();
    } else if (stand_ == Stand::kHeldStart) {
      HeldStarts::gate().open();
    } else {
      p.pool.setStart(nullptr);
      held.open();
      released.raise();
      backAtWork.open();
    }
  }

  const Stand stand_;
  Gate held;
  Signal waiting;
  Signal released;
  Gate backAtWork;
  Order order;
  Pool p;  // last: its end waits for the jobs that use the above
};

struct StillLine {
  const char* name;
  Stand stand;
  bool nobodyTakes;
};

class WayOut : public ::testing::TestWithParam<StillLine> {};

// A line that does not move holds a paced feeder only a while: where
// nobody takes it (no thread at work or starting, and the system refused
// the last one), the feeder goes on once the pool has stood still for the
// shorter while; where a thread is at work (waiting for nobody) or
// starting, once it has stood still the longest a pool may. Never before.
TEST_P(WayOut, ComesAfterTheShortStillnessOnlyWhileNobodyTakesTheLine) {
  runWithin(60, [] {
    const StillLine row = GetParam();
    FullLine f(row.stand);
    Feeder feeder(f.p, 10, f.order.of(10));
    ASSERT_TRUE(feeder.held());
    f.p.pool.advanceClock(kStill - kTick);
    EXPECT_EQ(f.p.wayOuts(), 0u) << "a way out before the pool stood still for the shorter while";
    f.p.pool.advanceClock(kTick);
    if (row.nobodyTakes) {
      EXPECT_EQ(f.p.pauses().stuck.times, 1u) << "the feeder was held on while nobody takes the line";
    } else {
      EXPECT_EQ(f.p.wayOuts(), 0u) << "a way out for a stuck line while a thread takes it";
      f.p.pool.advanceClock(kStillMost - kStill - kTick);
      EXPECT_EQ(f.p.wayOuts(), 0u) << "a way out before the pool stood still the longest";
      f.p.pool.advanceClock(kTick);
      EXPECT_EQ(f.p.pauses().longest.times, 1u) << "the feeder was held on past the longest stillness";
    }
    EXPECT_TRUE(feeder.wentOn());
    feeder.join();
    f.letGo();
    f.p.awaitIdle();
    EXPECT_EQ(f.order.get(), (std::vector<uint64_t>{1, 2, 10}));
  });
}

INSTANTIATE_TEST_SUITE_P(
    WorkPool, WayOut,
    ::testing::Values(StillLine{"ThreadRefused", Stand::kRefused, true},
                      StillLine{"ThreadWaitsAndTheNextIsRefused", Stand::kWaitsAfterRefusal, true},
                      StillLine{"ThreadAtWork", Stand::kBusyThread, false},
                      StillLine{"ThreadBackAtWorkAfterARefusal", Stand::kBackAtWorkAfterRefusal, false},
                      StillLine{"ThreadStarting", Stand::kHeldStart, false}),
    [](const ::testing::TestParamInfo<StillLine>& info) { return info.param.name; });

// Where the pool's stillness counts from: the later of the last end of a
// job and the hold of a feeder that found none held. A thread at work takes
// the line, so only the longest way out comes, `stillMost` from there. Half
// way, a job ends (the clock starts again), or another feeder is held
// behind the first (it waits for the stillness that the first began).
struct Midway {
  const char* name;
  bool aJobEnds;
};

class TheStillnessCounts : public ::testing::TestWithParam<Midway> {};

TEST_P(TheStillnessCounts, FromTheLastEndOrTheFirstHold) {
  runWithin(60, [] {
    const bool aJobEnds = GetParam().aJobEnds;
    Gate first;
    Gate second;
    Pool p(bounds(1, 1, 1, 2));
    p.pool.queue(job(0, [&first] { first.enter(kLong); }), true);
    ASSERT_TRUE(first.awaitEntered(kLimit));
    p.pool.queue(job(1, [&second] { second.enter(kLong); }), true);
    for (uint64_t tag = 2; tag <= 3; ++tag) p.pool.queue(job(tag, [] {}), true);
    Feeder held(p, 10);
    ASSERT_TRUE(held.held());
    p.pool.advanceClock(kStillMost / 2);
    std::unique_ptr<Feeder> later;
    if (aJobEnds) {
      // The thread ends its job and takes the next: the line stays full.
      first.open();
      ASSERT_TRUE(second.awaitEntered(kLimit));
    } else {
      later = std::make_unique<Feeder>(p, 11);
      ASSERT_TRUE(within(p.mutex, [&p] { return p.pool.pacedLocked() == 2; })) << "the later feeder was not held";
    }
    p.pool.advanceClock(kStillMost - kStillMost / 2);
    if (aJobEnds) {
      EXPECT_EQ(p.wayOuts(), 0u) << "the pool counted as still through a job's end";
      p.pool.advanceClock(kStillMost / 2);
      EXPECT_EQ(p.pauses().longest.times, 1u) << "no way out the longest while after the last end";
    } else {
      EXPECT_EQ(p.pauses().longest.times, 1u) << "a feeder held behind another started the stillness again";
      EXPECT_EQ(p.pauses().longest.feeders, 2u);
    }
    EXPECT_TRUE(held.wentOn());
    first.open();
    second.open();
  });
}

INSTANTIATE_TEST_SUITE_P(WorkPool, TheStillnessCounts,
                         ::testing::Values(Midway{"AJobEndsHalfWay", true}, Midway{"AFeederIsHeldHalfWay", false}),
                         [](const ::testing::TestParamInfo<Midway>& info) { return info.param.name; });

// A circle: the pool's thread, and the two it starts past its bound to fill
// the line, wait (for a handler) until every paced feeder has gone on, and
// the feeders are held while the line is full. With the line empty, nobody
// needs a thread: the shorter way out does not come. A job that is not
// paced then waits in line, and no thread starts for it: nobody takes the
// line. Each feeder that goes on adds a job that a thread past the bound
// takes at once: every feeder held as the pool stood still goes on all the
// same, in one way out, instead of one at a time.
TEST(WorkPool, EveryFeederHeldAsThePoolStandsStillGoesOnAtOnce) {
  runWithin(60, [] {
    constexpr int kFeeders = 8;
    Running running;
    std::atomic<int> through{0};
    Signal allThrough;
    Pool p(bounds(1, 1, 1, 2));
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
      p.pool.advanceClock(kStill);
      EXPECT_EQ(p.wayOuts(), 0u) << "a way out for a stuck line with nothing in line";
      p.pool.queue(job(1, [] {}), true);
      // Every thread waits (the last may have been counted as running just
      // before): nobody takes the line.
      ASSERT_TRUE(within(p.mutex, [&p] { return p.pool.nobodyTakesLocked(); }));
      p.pool.advanceClock(kStill);
      EXPECT_TRUE(allThrough.await(kLimit)) << through.load() << " of " << kFeeders << " feeders went on";
    }
    const WorkPool::Pauses ways = p.pauses();
    EXPECT_EQ(ways.stuck.times, 1u) << "the held feeders went on one way out after another";
    EXPECT_EQ(ways.stuck.feeders, static_cast<uint64_t>(kFeeders));
    EXPECT_EQ(ways.longest.times, 0u);
  });
}

// The pool moves only as jobs end: a job that leaves the line without
// ending is no progress. Here the system refuses every thread, and a job
// that nobody will take is dropped (it leaves the line, and ends nothing)
// while a paced feeder is held: the feeder goes on once the pool has stood
// still for the shorter while since it was held.
TEST(WorkPool, TheWayOutComesWhileJobsLeaveTheLineButNoneEnds) {
  runWithin(60, [] {
    Pool p(bounds(1, 1, 1, 2));
    p.pool.setStart(&refuse);
    for (uint64_t tag = 1; tag <= 2; ++tag) p.pool.queue(job(tag, [] {}), true);
    Feeder feeder(p, 3);
    ASSERT_TRUE(feeder.held());
    p.pool.advanceClock(kStill / 2);
    EXPECT_FALSE(p.pool.queue(job(10, [] {}), false));
    p.pool.advanceClock(kStill - kStill / 2);
    EXPECT_EQ(p.pauses().stuck.times, 1u) << "a job that left the line without ending counted as progress";
    EXPECT_TRUE(feeder.wentOn());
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
    Pool p(bounds(1, 1, 1, 2));
    p.pool.setStart(&refuse);
    // The first in line holds the thread that takes it.
    p.pool.queue(job(1, [&busy] { busy.enter(kLimit); }), true);
    p.pool.queue(job(1, [] {}), true);
    // Nobody takes the line: a paced feeder goes on after a while; one that
    // comes after it, the pool still standing, waits for a way out of its
    // own.
    for (uint64_t round = 1; round <= 2; ++round) {
      Feeder feeder(p, 1);
      ASSERT_TRUE(feeder.held()) << "a feeder after a way out went on without one";
      p.pool.advanceClock(kStill);
      EXPECT_EQ(p.pauses().stuck.times, round);
      EXPECT_TRUE(feeder.wentOn());
    }
    // The pool moves: a thread takes the first job and is held at work; the
    // line still holds more than two.
    p.pool.setStart(nullptr);
    p.pool.queue(job(1, [] {}), true);
    ASSERT_TRUE(busy.awaitEntered(kLimit));
    {
      Feeder feeder(p, 1);
      EXPECT_TRUE(feeder.held()) << "a feeder went on with the line full while the pool moved";
      busy.open();
      EXPECT_TRUE(feeder.wentOn());
    }
    p.awaitIdle();
  });
}

}  // namespace
