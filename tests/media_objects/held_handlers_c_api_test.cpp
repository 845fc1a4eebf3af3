// Handlers held because the line of handed-off engine destroys is full, as a
// host sees them through the exports: a held handler goes on however the
// pool stands (its threads waiting for handlers that are held themselves,
// their starts refused or held), and every handler held as the pool stood
// still goes on at once; a handler that waits for a destroy it handed off
// hears it (side by side, in chains, and behind destroys that the library's
// own work makes and that wait for the next), while other handler threads
// keep the line full; a held handler waits only for the destroys handed off
// before it, however many the library's own work adds after it; every
// handler of circles beside a flood goes on, and each of the host's waits
// meanwhile covers what was handed off before it, a held handler's destroy
// among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "c_api_fixture.h"
#include "fake_rtc_engine.h"
#include "impl/api_engine_teardowns.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace held_handlers {

#if defined(__linux__)

using Start = SteeredTeardownStarts::Start;
using tovu_test::ThreadGroup;

// Each test's own limit: one still running then is deadlocked (runWithin).
constexpr int kTestLimit = 240;
// How long a wait in these tests gives what it waits for: as long as it
// takes on a loaded machine, within the test's limit, with time left to
// report what went wrong.
constexpr std::chrono::seconds kAsLongAsItTakes(150);
// Held starts of the destroys' threads wait for the test to open them, at
// most for the test's own limit.
constexpr std::chrono::seconds kHeldForTheTest(kTestLimit);
// A stillness after which held handlers go on soon, where a test needs
// that way out (and makes the other impossible).
constexpr std::chrono::milliseconds kSoon(100);

// Waits as long as it takes for `done`, in a test that made a way out
// impossible. Should it not come, the library's stillness comes back, so
// that the held handlers go on and the test ends to report it.
bool orLetTheHeldGo(const std::function<bool()>& done) {
  if (eventually(done, kAsLongAsItTakes)) return true;
  velmo::tovu::setApiEngineTeardownStillness(velmo::tovu::kTeardownStill, velmo::tovu::kTeardownStillMost);
  return false;
}

class HeldHandlers : public NoDestroyLeft {};

template <typename Kind>
class Table : public HeldHandlers, public ::testing::WithParamInterface<Row<Kind>> {};

// Lets `parties` threads meet, each waiting for the others as long as it
// takes (a meeting that gave up sooner would undo the situation the test
// makes).
class AllMeet {
 public:
  explicit AllMeet(int parties) : parties_(parties) {}
  void arrive() {
    if (arrived_.fetch_add(1) + 1 == parties_) all_.open();
    all_.pass(kAsLongAsItTakes);
  }

 private:
  const int parties_;
  std::atomic<int> arrived_{0};
  tovu_test::Gate all_;
};

// Adds `threads` host threads to `group` that wait for the handed-off
// destroys again and again until the group stops.
void waitForDestroysAgainAndAgain(ThreadGroup& group, int threads) {
  for (int i = 0; i < threads; ++i) {
    group.add([&group] {
      while (!group.stopping()) AwaitTovuApiEngineDestroys();
    });
  }
}

// Handlers, each on a debug engine of its own: each destroys its own engine
// (a destroy that waits for that very handler to return) and then waits for
// a flag that goes up once every one of them has handed its destroy off, as
// handlers wait for the other side of a session: a circle once the line and
// the pool's threads are taken.
class HandOffCircle {
 public:
  explicit HandOffCircle(int handlers) : n_(handlers) {
    for (int i = 0; i < n_; ++i) {
      own_.push_back(CreateDebugApiEngine());
      EXPECT_NE(own_.back(), nullptr);
      handlers_.emplace_back(new HostHandler());
      void* const engine = own_.back();
      handlers_.back()->body = [this, engine](EventParam*) {
        const auto began = Clock::now();
        DestroyDebugApiEngine(engine);
        tovu_test::raiseTo(longestHeldMs_, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                  Clock::now() - began)
                                                                  .count()));
        if (handedOff_.fetch_add(1) + 1 == n_) allHandedOff_.raise();
        if (allHandedOff_.await(kAsLongAsItTakes)) heard_.fetch_add(1);
      };
      registerEngineHandler(engine, *handlers_.back());
    }
  }
  ~HandOffCircle() {
    firing_.join();
    for (auto& h : handlers_) h->body = nullptr;
  }
  HandOffCircle(const HandOffCircle&) = delete;
  HandOffCircle& operator=(const HandOffCircle&) = delete;

  // Fires engines `from` to `to` (not included), each from a host thread of
  // its own, and returns.
  void fire(int from, int to) {
    for (int i = from; i < to; ++i) {
      void* const engine = own_[static_cast<size_t>(i)];
      firing_.add([engine] { tovu_media_objects_test::fire(engine, kConnectionLost); });
    }
  }
  void fireAll() { fire(0, n_); }
  // Returns once every handler fired has returned.
  void join() { firing_.join(); }
  int handedOff() const { return handedOff_.load(); }
  // The handlers that heard the flag.
  int heard() const { return heard_.load(); }
  long longestHeldMs() const { return longestHeldMs_.load(); }

 private:
  const int n_;
  std::vector<void*> own_;
  std::vector<std::unique_ptr<HostHandler>> handlers_;
  std::atomic<int> handedOff_{0};
  std::atomic<int> heard_{0};
  std::atomic<long> longestHeldMs_{0};
  Signal allHandedOff_;
  ThreadGroup firing_;  // last: its threads use the members above
};

// ---------------------------------------------------------------------------
// A circle larger than the line and its threads

// Handlers, more than the line and the pool's threads hold, each on a debug
// engine of its own: each destroys its own engine (a destroy that waits for
// that very handler to return) and then waits for a flag that goes up once
// every one of them has handed its destroy off, as handlers wait for the
// other side of a session. The first eighty destroys take the pool's
// sixteen threads and the line's room on threads past them; once they have,
// host threads wait for the destroys again and again, and the handlers
// after them are held in a true circle, with no room to come: only the pool
// standing still lets them go. It may not stand still for long until every one of them is
// held; then it may, soon. Every handler held goes on in that one way out
// (not one at a time, each after another while), so every handler hears
// the flag, and every destroy ends.
TEST_F(HeldHandlers, EveryHandlerHeldInACircleGoesOnAtTheWayOut) {
  runWithin(kTestLimit, [] {
    constexpr int kFirst = kPoolAtWork + static_cast<int>(kLine);
    constexpr int kHandlers = kFreedMemoryLingers ? kFirst + 32 : 2 * kFirst;
    constexpr uint64_t kHeld = kHandlers - kFirst;
    const PausesSince ways;
    PoolStillness never(kNever, kNever);
    HandOffCircle circle(kHandlers);
    {
      circle.fire(0, kFirst);
      // Every one of their destroys on a thread: none left in line for a
      // host's wait to run.
      EXPECT_TRUE(eventually(
          [&] { return circle.handedOff() == kFirst && velmo::tovu::takeApiEngineTeardownLinePeak() == 0; },
          kAsLongAsItTakes))
          << circle.handedOff() << " of the first " << kFirst << " handlers handed off";
      ThreadGroup hostWaits;
      waitForDestroysAgainAndAgain(hostWaits, 3);
      const PausesSince pauses;
      circle.fire(kFirst, kHandlers);
      EXPECT_TRUE(eventually([&] { return pauses.now().held == kHeld; }, kAsLongAsItTakes))
          << pauses.now().held << " of " << kHeld << " handlers held";
      // Only the longest stillness, from now on.
      const PoolStillness soon(kNever, kSoon);
      circle.join();
    }
    AwaitTovuApiEngineDestroys();
    const velmo::tovu::WorkPool::Pauses taken = ways.now();
    std::printf("%d handlers; the longest held %ld ms\n", kHandlers, circle.longestHeldMs());
    EXPECT_EQ(circle.handedOff(), kHandlers);
    EXPECT_EQ(circle.heard(), kHandlers) << "handlers gave up their wait for the others' hand-offs";
    EXPECT_EQ(taken.longest.times, 1u) << "the held handlers went on a few at each way out";
    EXPECT_EQ(taken.longest.feeders, kHeld);
  });
}

// ---------------------------------------------------------------------------
// Handlers that wait for a destroy they handed off, while the line is full

// What a flood's handler makes in the engine it destroys.
enum class Made { kNothing, kOnAHostSdk };

// Host threads, each firing a debug engine of its own over and over, whose
// handler makes an engine and destroys it: a stream of handed-off destroys
// that keeps the line full. An engine on the flood's host SDK engine gets an
// engine handler registered there. Stops when the object goes, or stop().
class Flood {
 public:
  Flood(int threads, Made made) : made_(made) {
    for (int i = 0; i < threads; ++i) {
      group_.add([this] {
        handleOnOwnEngine(
            [this](EventParam*) {
              void* engine = CreateTovuApiEngine(made_ == Made::kOnAHostSdk ? asSdk(&sdk_) : nullptr);
              if (made_ == Made::kOnAHostSdk) registerEngineHandler(engine, registered_);
              DestroyTovuApiEngine(engine);
              handedOff_.fetch_add(1);
            },
            kUntilStopped, group_);
      });
    }
  }
  ~Flood() {
    stop();
    // The registered handler outlives the destroys it was given to.
    AwaitTovuApiEngineDestroys();
  }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

  void stop() { group_.stop(); }
  // The destroys handed off so far.
  int handedOff() const { return handedOff_.load(); }

 private:
  const Made made_;
  std::atomic<int> handedOff_{0};
  velmo::rtc::FakeIRtcEngine sdk_;
  HostHandler registered_;  // never hears: nothing fires the flood's SDK engine
  ThreadGroup group_;       // last: its threads use the members above
};

// The destroys' threads as threads of the test's own, each kept on one core
// and held until the test opens them (SteeredTeardownStarts::open): from
// then on the pool does on one core what handlers hand off from the
// others. Put in place before anything is handed off, so that nothing
// moves the line meanwhile: it fills (with the pool's way outs made
// impossible, to the line exactly), and every handler that hands a destroy
// off then is held, and stays so until the threads go. The line's peak
// starts again from here: an earlier test's would say it filled already.
void holdTheThreadsOnOneCore() {
  SteeredTeardownStarts::use(Start::kHold, 0, Start::kHold, firstAllowedCore(), kHeldForTheTest);
  velmo::tovu::takeApiEngineTeardownLinePeak();
}

// Opens the held threads as it goes, so that a test that stops early does
// not leave its handlers held (with no way out) for the flood to wait for.
struct ThreadsOpenedAtTheEnd {
  ThreadsOpenedAtTheEnd() = default;
  ThreadsOpenedAtTheEnd(const ThreadsOpenedAtTheEnd&) = delete;
  ThreadsOpenedAtTheEnd& operator=(const ThreadsOpenedAtTheEnd&) = delete;
  ~ThreadsOpenedAtTheEnd() { SteeredTeardownStarts::open(); }
};

// Whether `n` handlers are held at the line at once within the test's
// waits.
bool heldAtOnce(size_t n) {
  return eventually([n] { return velmo::tovu::heldApiEngineTeardownHandlers() == n; }, kAsLongAsItTakes);
}

struct Waits {
  int handlers;  // handlers that each wait for a destroy they handed off
  bool chained;  // each is the running handler of the engine the one before destroys
  Made flood;
};

class HandlersWaitingForTheirDestroys : public Table<Waits> {};

// Engines E1..En, each on a host SDK engine of its own that says when E's
// handler has been taken back. Handler Hi destroys Ei and waits until Ei's
// SDK engine has taken Ei's handler back. Side by side, each Hi runs on a
// debug engine of its own; chained, Hi is the running handler of E(i-1), so
// that E(i-1)'s destroy waits for Hi, which waits for Ei's, which waits for
// H(i+1)..., the last (En) having no handler running. First, 32 other
// handler threads fill the line (the destroys' threads are held meanwhile),
// and keep it full as the pool works on one core; two host threads wait for
// the destroys again and again. The H handlers hand their destroys off
// while the threads are still held, so that every one of them is held; the
// threads go once all are. The pool never stands still for long enough to
// let held handlers go: each goes on at its turn. A handler may
// wait for a destroy it handed off, whatever the destroys before it wait
// for, and a held handler waits for no destroy to end: every wait returns.
TEST_P(HandlersWaitingForTheirDestroys, EveryWaitReturns) {
  const Waits waits = GetParam().kind;
  runWithin(kTestLimit, [waits] {
    const PoolStillness never(kNever, kNever);
    const size_t n = static_cast<size_t>(waits.handlers);
    // sdks[0] and engines[0]: the chain's root, whose handler is H1.
    std::vector<std::unique_ptr<UnregisterSeenEngine>> sdks;
    std::vector<void*> engines;
    for (size_t i = 0; i <= n; ++i) {
      sdks.emplace_back(new UnregisterSeenEngine());
      engines.push_back(CreateTovuApiEngine(asSdk(sdks.back().get())));
      ASSERT_NE(engines.back(), nullptr);
    }
    std::vector<void*> debug;  // side by side: H1..Hn's own engines
    std::vector<std::unique_ptr<HostHandler>> handlers;
    std::atomic<int> heard{0};
    AllMeet allRunning(waits.handlers);
    for (size_t i = 1; i <= n; ++i) {
      handlers.emplace_back(new HostHandler());
      handlers.back()->body = [&, i](EventParam*) {
        allRunning.arrive();
        DestroyTovuApiEngine(engines[i]);
        if (sdks[i]->unregistered.await(kAsLongAsItTakes)) heard.fetch_add(1);
      };
      if (!waits.chained) debug.push_back(CreateDebugApiEngine());
      registerEngineHandler(waits.chained ? engines[i - 1] : debug.back(), *handlers.back());
    }
    // The destroyed engines' handlers that are not running: the last one's,
    // and, side by side, every one's.
    std::vector<std::unique_ptr<HostHandler>> idle;
    for (size_t i = waits.chained ? n : 1; i <= n; ++i) {
      idle.emplace_back(new HostHandler());
      registerEngineHandler(engines[i], *idle.back());
    }

    {
      constexpr size_t kFloodThreads = 32;
      holdTheThreadsOnOneCore();
      const Flood flood(static_cast<int>(kFloodThreads), waits.flood);
      const ThreadsOpenedAtTheEnd opened;
      ASSERT_TRUE(lineFills(kAsLongAsItTakes)) << "the flood never filled the line";
      ThreadGroup hostWaits;
      waitForDestroysAgainAndAgain(hostWaits, 2);
      ThreadGroup firing;
      for (size_t i = 0; i < n; ++i) {
        firing.add([&, i] {
          if (waits.chained) {
            fireOnSdk(asSdk(sdks[i].get()), kConnectionLost);
          } else {
            fire(debug[i], kConnectionLost);
          }
        });
      }
      // Every one of these handlers held at the full line, beside the
      // flood's, before the threads go: each goes on at its turn.
      EXPECT_TRUE(heldAtOnce(kFloodThreads + n))
          << velmo::tovu::heldApiEngineTeardownHandlers() << " handlers held, of the flood's " << kFloodThreads
          << " and these " << n;
      SteeredTeardownStarts::open();
      firing.join();
      hostWaits.stop();
    }
    EXPECT_EQ(heard.load(), waits.handlers) << "a handler never heard of the destroy it handed off";
    AwaitTovuApiEngineDestroys();
    for (auto& h : handlers) h->body = nullptr;
    DestroyTovuApiEngine(engines[0]);
    for (void* d : debug) DestroyDebugApiEngine(d);
  });
}

INSTANTIATE_TEST_SUITE_P(
    HeldHandlers, HandlersWaitingForTheirDestroys,
    ::testing::Values(Row<Waits>{"SixtyFourSideBySide", {64, false, Made::kNothing}},
                      Row<Waits>{"SixtyFourChained", {64, true, Made::kNothing}},
                      Row<Waits>{"SixteenChainedBesideEnginesOnAHostSdk", {16, true, Made::kOnAHostSdk}}),
    RowName());

// A host's SDK engine that, as the library takes an engine's handler back
// from it (on a thread of the destroys), destroys the engine `next` and
// waits until that engine's own SDK engine has taken its handler back too.
class ChainingSdk : public velmo::rtc::FakeIRtcEngine {
 public:
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    if (next) {
      DestroyTovuApiEngine(next);
      next = nullptr;
      handedOff.raise();
      if (nextSdk->unregistered.await(kAsLongAsItTakes)) heardNext.raise();
    }
    const bool answer = velmo::rtc::FakeIRtcEngine::unregisterEventHandler(handler);
    unregistered.raise();
    return answer;
  }
  void* next = nullptr;
  ChainingSdk* nextSdk = nullptr;
  Signal handedOff;  // the destroy of `next` has been handed off
  Signal unregistered;
  Signal heardNext;
};

// While the object lives, held handlers go on only at a way out, not as
// room comes: those held stay so, and so does every handler that hands a
// destroy off meanwhile.
struct HandlersKeptHeld {
  HandlersKeptHeld() { velmo::tovu::keepApiEngineTeardownHandlersHeld(true); }
  ~HandlersKeptHeld() { velmo::tovu::keepApiEngineTeardownHandlersHeld(false); }
  HandlersKeptHeld(const HandlersKeptHeld&) = delete;
  HandlersKeptHeld& operator=(const HandlersKeptHeld&) = delete;
};

// Engines E0..E16 on host SDK engines of their own, each with a handler
// registered. A handler destroys E0 (handed off); as the library takes E0's
// handler back, E0's SDK engine destroys E1 and waits for E1's handler to be
// taken back, whose SDK engine does the same with E2, and so on: a chain of
// destroys made from the library's own work, each waiting for the next,
// more of them than the pool keeps at work, while other handler threads
// keep the line full. E0's destroy is handed off first, while the destroys'
// threads are held; the flood then fills the line behind it and every one
// of its handler threads is held. The held handlers are kept so (none goes
// on as room comes) as the threads go and E0's SDK engine hands E1's
// destroy off; then they go on at their turn. The pool never stands still
// for long enough to let held handlers go. The chain's destroys are not
// held, E1's not even behind the handlers held, each waits in line only
// behind the destroys handed off before it, and each gets a thread: every
// wait returns, and the line holds no more than its bound, the chain, and
// one for each handler held at once.
TEST_F(HeldHandlers, DestroysFromTheLibrarysWorkThatWaitForTheNextGetThreadsWhileTheLineIsFull) {
  runWithin(kTestLimit, [] {
    const PoolStillness never(kNever, kNever);
    constexpr size_t kChain = kPoolAtWork;
    constexpr size_t kFloodThreads = 32;
    // The line's bound, the chain's own destroys, never held, and one for
    // each handler held at once (the flood's, and the one that destroys
    // E0): one held may go on after one that came later, whose destroy is
    // not ahead of it.
    constexpr size_t kMostInLine = kLine + kChain + kFloodThreads + 1;
    std::vector<std::unique_ptr<ChainingSdk>> sdks;
    std::vector<void*> engines;
    std::vector<std::unique_ptr<HostHandler>> idle;
    for (size_t i = 0; i <= kChain; ++i) {
      sdks.emplace_back(new ChainingSdk());
      engines.push_back(CreateTovuApiEngine(asSdk(sdks.back().get())));
      ASSERT_NE(engines.back(), nullptr);
      idle.emplace_back(new HostHandler());
      registerEngineHandler(engines.back(), *idle.back());
    }
    for (size_t i = 0; i < kChain; ++i) {
      sdks[i]->next = engines[i + 1];
      sdks[i]->nextSdk = sdks[i + 1].get();
    }
    void* host = CreateDebugApiEngine();
    HostHandler handler;
    handler.body = [&](EventParam*) { DestroyTovuApiEngine(engines[0]); };
    registerEngineHandler(host, handler);
    size_t linePeak = 0;
    {
      holdTheThreadsOnOneCore();
      std::thread sdkThread([host] { fire(host, kConnectionLost); });
      sdkThread.join();
      const Flood flood(static_cast<int>(kFloodThreads), Made::kNothing);
      const ThreadsOpenedAtTheEnd opened;
      ASSERT_TRUE(lineFills(kAsLongAsItTakes)) << "the flood never filled the line";
      EXPECT_TRUE(heldAtOnce(kFloodThreads)) << velmo::tovu::heldApiEngineTeardownHandlers() << " of the flood's "
                                             << kFloodThreads << " handler threads held";
      {
        const HandlersKeptHeld kept;
        SteeredTeardownStarts::open();
        EXPECT_TRUE(sdks[0]->handedOff.await(kAsLongAsItTakes))
            << "E1's destroy, made from the library's own work, was held behind the handlers held";
      }
      // Held handlers keep the flood's line bounded meanwhile: were they not,
      // it would grow with every engine the flood makes.
      EXPECT_TRUE(eventually(
          [&] {
            linePeak = std::max(linePeak, velmo::tovu::takeApiEngineTeardownLinePeak());
            return sdks[kChain]->unregistered.raised() || linePeak > kMostInLine;
          },
          kAsLongAsItTakes))
          << "the chain's last destroy never ran";
    }
    EXPECT_LE(linePeak, kMostInLine) << "destroys in line while the chain ran";
    AwaitTovuApiEngineDestroys();
    for (size_t i = 0; i < kChain; ++i) {
      EXPECT_TRUE(sdks[i]->heardNext.raised()) << "E" << i << "'s SDK engine never heard E" << i + 1 << " go";
    }
    handler.body = nullptr;
    DestroyDebugApiEngine(host);
  });
}

// ---------------------------------------------------------------------------
// Held handlers while the destroys' threads are refused or held

// The system refuses every thread for the destroys. Eight handler threads
// hand off 24 destroys each (three times the line: the later handlers are
// held while the line stands still); the first then waits for a destroy it
// handed off, while a host thread waits for the destroys. The pool may
// stand still only while no thread takes the line (the longest stillness
// never comes). No handler hangs: the held ones go on as the host's wait
// runs the destroys that no thread takes, or once the line has stood still
// so, and the waiting handler hears its destroy end.
TEST_F(HeldHandlers, GoOnWhileTheSystemRefusesThreads) {
  runWithin(kTestLimit, [] {
    const PoolStillness stillness(velmo::tovu::kTeardownStill, kNever);
    velmo::tovu::setApiEngineTeardownThreadStart(&refuseThread);
    constexpr size_t kThreads = 8;
    constexpr int kEach = 24;
    std::vector<std::vector<void*>> engines(kThreads);
    for (auto& mine : engines) {
      for (int i = 0; i < kEach; ++i) mine.push_back(CreateDebugApiEngine());
    }
    auto* sdk = new UnregisterSeenEngine();
    void* target = CreateTovuApiEngine(asSdk(sdk));
    HostHandler ofTarget;
    registerEngineHandler(target, ofTarget);
    std::atomic<int> returned{0};
    std::atomic<bool> heard{false};
    std::vector<std::unique_ptr<HostHandler>> handlers;
    std::vector<void*> own;
    for (size_t t = 0; t < kThreads; ++t) {
      handlers.emplace_back(new HostHandler());
      own.push_back(CreateDebugApiEngine());
      handlers.back()->body = [&, t](EventParam*) {
        for (void* e : engines[t]) DestroyDebugApiEngine(e);
        if (t == 0) {
          DestroyTovuApiEngine(target);
          heard = sdk->unregistered.await(kAsLongAsItTakes);
        }
        returned.fetch_add(1);
      };
      registerEngineHandler(own.back(), *handlers.back());
    }
    {
      ThreadGroup hostWait;
      waitForDestroysAgainAndAgain(hostWait, 1);
      ThreadGroup firing;
      for (size_t t = 0; t < kThreads; ++t) firing.add([&own, t] { fire(own[t], kConnectionLost); });
      EXPECT_TRUE(orLetTheHeldGo([&] { return returned.load() == static_cast<int>(kThreads); }))
          << "held handlers never went on as no thread would take the line";
      firing.join();
      hostWait.stop();
    }
    EXPECT_EQ(returned.load(), static_cast<int>(kThreads));
    EXPECT_TRUE(heard.load()) << "the handler never heard of the destroy it handed off";
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
    AwaitTovuApiEngineDestroys();
    for (auto& h : handlers) h->body = nullptr;
    for (void* e : own) DestroyDebugApiEngine(e);
    AwaitTovuApiEngineDestroys();
    delete sdk;
  });
}

// How the destroys' threads start: threads of the test's own, of which
// those past the pool's bound (16 at once) are refused, or held until every
// handler has returned; or every one held so.
enum class Starts { kRefusedPastTheBound, kHeldPastTheBound, kAllHeld };

struct Circle {
  Starts starts;
  bool hostWaits;  // a host thread waits for the destroys meanwhile, again and again
  int others;      // the engines each handler destroys after its own
};

class HeldHandlersThatTheThreadsWaitFor : public Table<Circle> {};

// Twenty-four engines, each on a host SDK engine of its own, each with a
// handler running (fired from a host thread of its own); each handler
// destroys its own engine (whose destroy waits for that handler to return),
// meets the others once all have done so, and then destroys others: three
// or six times the line in all. The first destroys in line are the 24 own
// engines', more than the pool's sixteen threads and the host's wait can
// take: whoever takes one waits for a handler that is held as the line
// fills with the others', a circle that only the held handlers going on as
// the pool stands still breaks, each going on by one destroy each time.
// - Starts refused past the bound: no thread takes the line nor will, and
//   the held handlers go on as the pool stands still so (the longest
//   stillness never comes).
// - Starts held past the bound, or all held: a start under way is a thread
//   that will take the line, so the pool is not stuck: only the longest
//   stillness lets the held handlers go, never the shorter one after which
//   a stuck pool would.
// Every handler returns, every destroy ends, and the test's threads have
// all left the library.
TEST_P(HeldHandlersThatTheThreadsWaitFor, AllReturn) {
  const Circle circle = GetParam().kind;
  runWithin(kTestLimit, [circle] {
    constexpr size_t kHandlers = 24;
    const int kOthers = circle.others;
    const bool refused = circle.starts == Starts::kRefusedPastTheBound;
    // The circle breaks a destroy at a time: a way out each, made short.
    // Held starts: the way out for a stuck pool sooner than the other,
    // which alone may come.
    constexpr std::chrono::milliseconds kStuck(10);
    constexpr std::chrono::milliseconds kLongest(30);
    const PoolStillness stillness(kStuck, refused ? kNever : kLongest);
    if (refused) {
      SteeredTeardownStarts::use(Start::kRun, kPoolAtWork, Start::kRefuse);
    } else if (circle.starts == Starts::kHeldPastTheBound) {
      SteeredTeardownStarts::use(Start::kRun, kPoolAtWork, Start::kHold, -1, kHeldForTheTest);
    } else {
      SteeredTeardownStarts::use(Start::kHold, 0, Start::kHold, -1, kHeldForTheTest);
    }
    const PausesSince ways;
    std::vector<std::unique_ptr<velmo::rtc::FakeIRtcEngine>> sdks;
    std::vector<void*> engines;
    std::vector<std::vector<void*>> others(kHandlers);
    std::vector<std::unique_ptr<HostHandler>> handlers;
    std::atomic<int> returned{0};
    AllMeet allHandedOffTheirOwn(static_cast<int>(kHandlers));
    for (size_t i = 0; i < kHandlers; ++i) {
      sdks.emplace_back(new velmo::rtc::FakeIRtcEngine());
      engines.push_back(CreateTovuApiEngine(asSdk(sdks.back().get())));
      ASSERT_NE(engines.back(), nullptr);
      for (int k = 0; k < kOthers; ++k) others[i].push_back(CreateDebugApiEngine());
      handlers.emplace_back(new HostHandler());
      handlers.back()->body = [&, i](EventParam*) {
        DestroyTovuApiEngine(engines[i]);
        allHandedOffTheirOwn.arrive();
        for (void* e : others[i]) DestroyDebugApiEngine(e);
        returned.fetch_add(1);
      };
      registerEngineHandler(engines.back(), *handlers.back());
    }
    {
      ThreadGroup hostWait;
      waitForDestroysAgainAndAgain(hostWait, circle.hostWaits ? 1 : 0);
      ThreadGroup firing;
      for (size_t i = 0; i < kHandlers; ++i) {
        firing.add([&sdks, i] { fireOnSdk(asSdk(sdks[i].get()), kConnectionLost); });
      }
      EXPECT_TRUE(orLetTheHeldGo([&] { return returned.load() == static_cast<int>(kHandlers); }))
          << returned.load() << " of " << kHandlers << " handlers returned: the held ones never went on";
      firing.join();
      SteeredTeardownStarts::open();
      hostWait.stop();
    }
    EXPECT_EQ(returned.load(), static_cast<int>(kHandlers));
    AwaitTovuApiEngineDestroys();
    const velmo::tovu::WorkPool::Pauses taken = ways.now();
    if (refused) {
      EXPECT_GE(taken.stuck.times, 1u) << "the held handlers never went on as no thread would take the line";
    } else {
      EXPECT_GE(taken.longest.times, 1u) << "the held handlers never went on as the pool stood still the longest";
      EXPECT_EQ(taken.stuck.times, 0u) << "a start under way was taken for a pool that nobody would take the line of";
    }
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
    EXPECT_TRUE(eventually([] { return SteeredTeardownStarts::live() == 0; }, kAsLongAsItTakes))
        << SteeredTeardownStarts::live() << " of the test's threads left";
  });
}

INSTANTIATE_TEST_SUITE_P(
    HeldHandlers, HeldHandlersThatTheThreadsWaitFor,
    ::testing::Values(Row<Circle>{"RefusedPastTheBound", {Starts::kRefusedPastTheBound, false, 16}},
                      Row<Circle>{"RefusedPastTheBoundWhileTheHostWaits", {Starts::kRefusedPastTheBound, true, 8}},
                      Row<Circle>{"HeldPastTheBound", {Starts::kHeldPastTheBound, false, 16}},
                      Row<Circle>{"HeldPastTheBoundWhileTheHostWaits", {Starts::kHeldPastTheBound, true, 8}},
                      Row<Circle>{"AllHeldWhileTheHostWaits", {Starts::kAllHeld, true, 8}}),
    RowName());

// ---------------------------------------------------------------------------
// A held handler waits only for the destroys handed off before it

// A host's SDK engine that, the first time the library takes an engine's
// handler back from it (a handed-off destroy's step, on a thread of the
// destroys), waits at `gate` and then destroys `later`: destroys from the
// library's own work, never held, each taking its ticket as it is made.
class FeedingSdk : public velmo::rtc::FakeIRtcEngine {
 public:
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    if (!fed_.exchange(true)) {
      gate.enter(kAsLongAsItTakes);
      for (void* e : later) DestroyTovuApiEngine(e);
    }
    return velmo::rtc::FakeIRtcEngine::unregisterEventHandler(handler);
  }
  std::vector<void*> later;
  tovu_test::Gate gate;

 private:
  std::atomic<bool> fed_{false};
};

// A host's SDK engine whose removal of an engine's handler waits until
// `letGo` goes up: the destroy's thread stays with it meanwhile.
class LingeringSdk : public velmo::rtc::FakeIRtcEngine {
 public:
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    letGo.await(kAsLongAsItTakes);
    return velmo::rtc::FakeIRtcEngine::unregisterEventHandler(handler);
  }
  Signal letGo;
};

// The line built step by step, the pool never standing still for long
// enough to let a held handler go. One thread of the destroys runs; every
// other start is held. A handler destroys engine F (ticket 1), whose SDK
// engine, as F's handler is taken back, waits at a gate; the one thread
// stays with F meanwhile. Another handler hands off sixty-four destroys
// (tickets 2 to 65: the line is full) and then one more (66): it is held.
// F's SDK engine then destroys engine L, whose SDK engine keeps the thread
// that takes its destroy until the held handler has gone on, and then 128
// more engines: destroys from the library's own work, tickets 67 to 195,
// all in line behind the held handler's place. Once the one thread has
// ended F's destroy and taken the next, fewer than the line's bound were
// handed off before the held handler and still wait: it goes on then,
// while the destroys after it all still wait in line (L's keeps the one
// thread from them).
TEST_F(HeldHandlers, AHeldHandlerWaitsOnlyForTheDestroysHandedOffBeforeIt) {
  runWithin(kTestLimit, [] {
    const PoolStillness never(kNever, kNever);
    constexpr int kLater = 2 * static_cast<int>(kLine);
    const PausesSince pauses;
    FeedingSdk feeding;
    void* first = CreateTovuApiEngine(asSdk(&feeding));
    ASSERT_NE(first, nullptr);
    HostHandler ofFirst;
    registerEngineHandler(first, ofFirst);
    LingeringSdk lingering;
    void* lingers = CreateTovuApiEngine(asSdk(&lingering));
    ASSERT_NE(lingers, nullptr);
    HostHandler ofLingers;
    registerEngineHandler(lingers, ofLingers);
    feeding.later.push_back(lingers);
    for (int i = 0; i < kLater; ++i) {
      feeding.later.push_back(CreateTovuApiEngine(nullptr));
      ASSERT_NE(feeding.later.back(), nullptr);
    }
    std::vector<void*> ahead;
    for (size_t i = 0; i < kLine; ++i) {
      ahead.push_back(CreateDebugApiEngine());
      ASSERT_NE(ahead.back(), nullptr);
    }
    void* target = CreateDebugApiEngine();
    ASSERT_NE(target, nullptr);

    void* starter = CreateDebugApiEngine();
    HostHandler starts;
    starts.body = [&](EventParam*) { DestroyTovuApiEngine(first); };
    registerEngineHandler(starter, starts);
    void* holder = CreateDebugApiEngine();
    Signal wentOn;
    HostHandler holds;
    holds.body = [&](EventParam*) {
      for (void* e : ahead) DestroyDebugApiEngine(e);
      DestroyDebugApiEngine(target);
      wentOn.raise();
    };
    registerEngineHandler(holder, holds);

    SteeredTeardownStarts::use(Start::kRun, 1, Start::kHold, -1, kHeldForTheTest);
    fire(starter, kConnectionLost);
    EXPECT_TRUE(feeding.gate.awaitEntered(kAsLongAsItTakes)) << "F's destroy never took its thread";
    {
      ThreadGroup firing;
      firing.add([holder] { fire(holder, kConnectionLost); });
      EXPECT_TRUE(eventually([&] { return pauses.now().held != 0 || wentOn.raised(); }, kAsLongAsItTakes));
      EXPECT_FALSE(wentOn.raised()) << "the handler went on while the line held " << kLine
                                    << " destroys handed off before it";
      EXPECT_EQ(pauses.now().held, 1u) << "the handler was held before it had handed off " << kLine << " destroys";
      feeding.gate.open();
      EXPECT_TRUE(wentOn.await(kAsLongAsItTakes))
          << "the held handler waited for the destroys that the library's own work made after it";
      lingering.letGo.raise();
      SteeredTeardownStarts::open();
    }
    AwaitTovuApiEngineDestroys();
    starts.body = nullptr;
    holds.body = nullptr;
    DestroyDebugApiEngine(starter);
    DestroyDebugApiEngine(holder);
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
    EXPECT_TRUE(eventually([] { return SteeredTeardownStarts::live() == 0; }, kAsLongAsItTakes))
        << SteeredTeardownStarts::live() << " of the test's threads left";
  });
}

// ---------------------------------------------------------------------------
// Circles of held handlers beside a flood and the host's waits

// Sixty-four handlers, each on a debug engine of its own, destroy their own
// engine (a destroy that waits for that very handler) and then wait for a
// flag that goes up once every one of them has handed off: a circle, held
// up further by the handlers of the flood below that are held before them.
// Meanwhile eight handler threads make and destroy engines without end, and
// three host threads wait for the destroys again and again. The pool never
// stands still for long enough to let held handlers go: each goes on at its
// turn. Every circle handler hears the flag; every destroy handed off ends;
// each host wait returns once the destroys handed off before it have ended;
// and the library's threads past their few dozen stay within the line. (A
// circle larger than the line and the pool's threads is the test above.)
TEST_F(HeldHandlers, ACircleBesideAFloodGoesOnAndEachWaitCoversWhatCameBefore) {
  constexpr static int n = 64;
  runWithin(kTestLimit, [] {
    const PoolStillness never(kNever, kNever);
    AwaitTovuApiEngineDestroys();
    const int before = threadCount();
    ASSERT_GT(before, 0);
    const uint64_t endedBefore = velmo::tovu::endedApiEngineTeardowns();
    HandOffCircle circle(n);
    constexpr int kFloodThreads = 8;
    constexpr int kWaitThreads = 3;
    std::atomic<int> waits{0};
    std::atomic<int> shortWaits{0};
    int flooded = 0;
    Peaks peaks;
    {
      Flood flood(kFloodThreads, Made::kNothing);
      ThreadGroup hostWaits;
      for (int i = 0; i < kWaitThreads; ++i) {
        hostWaits.add([&] {
          while (!hostWaits.stopping()) {
            const uint64_t handedOffBefore = static_cast<uint64_t>(circle.handedOff() + flood.handedOff());
            AwaitTovuApiEngineDestroys();
            waits.fetch_add(1);
            if (velmo::tovu::endedApiEngineTeardowns() - endedBefore < handedOffBefore) shortWaits.fetch_add(1);
          }
        });
      }
      circle.fireAll();
      circle.join();
      hostWaits.stop();
      flood.stop();
      flooded = flood.handedOff();
    }
    AwaitTovuApiEngineDestroys();
    peaks.stop();
    const uint64_t ended = velmo::tovu::endedApiEngineTeardowns() - endedBefore;
    std::printf("%d circle handlers beside %d flooded engines: %d host waits; threads %d before, peak %d\n", n,
                flooded, waits.load(), before, peaks.threads());
    EXPECT_EQ(circle.heard(), n) << "circle handlers gave up their wait for the others' hand-offs";
    EXPECT_EQ(ended, static_cast<uint64_t>(n + flooded));
    EXPECT_EQ(shortWaits.load(), 0) << "of " << waits.load() << " host waits, some returned before every destroy "
                                    << "handed off before them had ended";
    // The host's: the circle's firing threads, the flood's, the waits' and
    // the sampler.
    const int hosts = n + kFloodThreads + kWaitThreads + 1;
    EXPECT_LE(peaks.threads(), before + hosts + kLibraryThreads + static_cast<int>(kLine))
        << "threads " << before << " before, " << peaks.threads() << " at the peak";
  });
}

// ---------------------------------------------------------------------------
// The host's wait begun while a handler is held

// The system refuses every thread for the destroys. A handler hands off
// sixty-four destroys, which wait in line (no thread takes them), and then
// destroys engine T, made on a host's SDK engine that says when T's handler
// has been taken back: T's handlers are closed at once, and the handler is
// held (the pool never stands still for long enough to let it go) before
// T's destroy enters the line. The host's wait begun then runs the line
// itself, as no thread will: as the first destroy leaves the line, the held
// handler goes on and T's destroy enters it. The wait covers T's destroy,
// whose ticket was taken before the pause: it runs it too, and returns only
// once T's handler has been taken back. (Nothing else moves the line, so a
// wait that covered only the sixty-four would return without running it.)
TEST_F(HeldHandlers, TheHostsWaitCoversAHeldHandlersDestroy) {
  runWithin(kTestLimit, [] {
    const PoolStillness never(kNever, kNever);
    std::vector<void*> ahead;
    for (size_t i = 0; i < kLine; ++i) {
      ahead.push_back(CreateDebugApiEngine());
      ASSERT_NE(ahead.back(), nullptr);
    }
    UnregisterSeenEngine sdk;
    void* target = CreateTovuApiEngine(asSdk(&sdk));
    ASSERT_NE(target, nullptr);
    HostHandler ofTarget;
    registerEngineHandler(target, ofTarget);
    void* holder = CreateDebugApiEngine();
    std::atomic<bool> began{false};
    std::atomic<bool> wentOn{false};
    HostHandler held;
    held.body = [&](EventParam*) {
      for (void* e : ahead) DestroyDebugApiEngine(e);
      began = true;
      DestroyTovuApiEngine(target);
      wentOn = true;
    };
    registerEngineHandler(holder, held);
    // Nothing of an earlier test's left in line; from here on nothing but
    // the host's wait below runs the line.
    AwaitTovuApiEngineDestroys();
    velmo::tovu::setApiEngineTeardownThreadStart(&refuseThread);
    {
      const PausesSince pauses;
      std::thread sdkThread([holder] { fire(holder, kConnectionLost); });
      // T's handlers closed: an event fired at T's SDK engine no longer
      // reaches T's handler.
      EXPECT_TRUE(eventually(
          [&] {
            fireOnSdk(asSdk(&sdk), kConnectionLost);
            const int calls = ofTarget.calls.load();
            fireOnSdk(asSdk(&sdk), kConnectionLost);
            return began.load() && ofTarget.calls.load() == calls;
          },
          kAsLongAsItTakes));
      // Its ticket taken, the handler is held.
      EXPECT_TRUE(eventually([&] { return pauses.now().held != 0 || wentOn.load(); }, kAsLongAsItTakes));
      EXPECT_FALSE(wentOn.load()) << "the handler went on while " << kLine << " destroys waited in line";
      bool covered = false;
      std::thread host([&] {
        AwaitTovuApiEngineDestroys();
        covered = sdk.unregistered.raised();
      });
      host.join();
      sdkThread.join();
      EXPECT_TRUE(wentOn.load());
      EXPECT_TRUE(covered) << "the host's wait returned before the held handler's destroy had ended";
    }
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
    AwaitTovuApiEngineDestroys();
    held.body = nullptr;
    DestroyDebugApiEngine(holder);
  });
}

#endif

}  // namespace held_handlers
}  // namespace tovu_media_objects_test
