// Handlers held because the line of handed-off engine destroys is full, as a
// host sees them through the exports: a held handler goes on however the
// pool stands (its threads waiting for handlers that are held themselves,
// their starts refused or held), and every handler held as the pool stood
// still goes on at once; a handler that waits for a destroy it handed off
// hears it (side by side, in chains, and behind destroys that the library's
// own work makes and that wait for the next), while other handler threads
// keep the line full; and a held handler's turn comes while the library's
// own destroys keep the line full; every handler of circles beside a flood
// goes on, and each of the host's waits meanwhile covers what was handed
// off before it, a held handler's destroy among them.
#include <gtest/gtest.h>

#if defined(__linux__)
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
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

class HeldHandlers : public NoDestroyLeft {};

template <typename Kind>
class Table : public HeldHandlers, public ::testing::WithParamInterface<Row<Kind>> {};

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
// the pool's threads are taken. With `meetFirst`, every handler is running
// before any hands its destroy off.
class HandOffCircle {
 public:
  HandOffCircle(int handlers, bool meetFirst) : n_(handlers), meetFirst_(meetFirst), allRunning_(handlers) {
    for (int i = 0; i < n_; ++i) {
      own_.push_back(CreateDebugApiEngine());
      EXPECT_NE(own_.back(), nullptr);
      handlers_.emplace_back(new HostHandler());
      void* const engine = own_.back();
      handlers_.back()->body = [this, engine](EventParam*) {
        if (meetFirst_) allRunning_.arrive();
        const auto began = Clock::now();
        DestroyDebugApiEngine(engine);
        tovu_test::raiseTo(longestHeldMs_, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                  Clock::now() - began)
                                                                  .count()));
        if (handedOff_.fetch_add(1) + 1 == n_) allHandedOff_.raise();
        if (allHandedOff_.await(3 * kConditionLimit)) heard_.fetch_add(1);
      };
      registerEngineHandler(engine, *handlers_.back());
    }
  }
  ~HandOffCircle() {
    for (auto& h : handlers_) h->body = nullptr;
  }
  HandOffCircle(const HandOffCircle&) = delete;
  HandOffCircle& operator=(const HandOffCircle&) = delete;

  // Fires every engine from a host thread of its own; returns once every
  // handler has returned.
  void fireAll() {
    ThreadGroup firing;
    for (void* engine : own_) firing.add([engine] { fire(engine, kConnectionLost); });
    firing.join();
  }
  int handedOff() const { return handedOff_.load(); }
  // The handlers that heard the flag.
  int heard() const { return heard_.load(); }
  long longestHeldMs() const { return longestHeldMs_.load(); }

 private:
  const int n_;
  const bool meetFirst_;
  std::vector<void*> own_;
  std::vector<std::unique_ptr<HostHandler>> handlers_;
  std::atomic<int> handedOff_{0};
  std::atomic<int> heard_{0};
  std::atomic<long> longestHeldMs_{0};
  Signal allHandedOff_;
  tovu_test::Meeting allRunning_;
};

// ---------------------------------------------------------------------------
// A circle larger than the line and its threads

// Handlers, more than the line and the pool's threads hold, each on a debug
// engine of its own: each destroys its own engine (a destroy that waits for
// that very handler to return) and then waits for a flag that goes up once
// every one of them has handed its destroy off, as handlers wait for the
// other side of a session; host threads wait for the destroys meanwhile.
// The first destroys take the pool's threads and the line, which hold the
// handlers after them in a true circle: only the pool standing still lets
// them go. Every handler held as it stood still goes on then, in one way
// out (not one at a time, each after another while), so every handler
// hears the flag, and every destroy ends.
TEST_F(HeldHandlers, EveryHandlerHeldInACircleGoesOnAtTheWayOut) {
  runWithin(240, [] {
    // More than the line and the pool's threads: 80.
    constexpr int kHandlers = kFreedMemoryLingers ? 112 : 160;
    const PausesSince ways;
    HandOffCircle circle(kHandlers, true);
    {
      ThreadGroup hostWaits;
      waitForDestroysAgainAndAgain(hostWaits, 3);
      circle.fireAll();
    }
    AwaitTovuApiEngineDestroys();
    const velmo::tovu::WorkPool::Pauses taken = ways.now();
    std::printf("%d handlers; the longest held %ld ms; way outs: %llu after the pool stood the longest (%llu "
                "handlers let go), %llu while no thread would take the line (%llu)\n",
                kHandlers, circle.longestHeldMs(), static_cast<unsigned long long>(taken.longest.times),
                static_cast<unsigned long long>(taken.longest.feeders),
                static_cast<unsigned long long>(taken.stuck.times),
                static_cast<unsigned long long>(taken.stuck.feeders));
    EXPECT_EQ(circle.handedOff(), kHandlers);
    EXPECT_EQ(circle.heard(), kHandlers) << "handlers gave up their wait for the others' hand-offs";
    // The way out: after a second, or sooner where a start of the threads
    // past the pool's does not come on a loaded machine.
    const uint64_t wayOuts = taken.longest.times + taken.stuck.times;
    EXPECT_GE(wayOuts, 1u) << "no circle: the line and the threads held every handler";
    // One way out lets every handler held then go: a second one only for a
    // handler that came after it, on a loaded machine.
    EXPECT_LE(wayOuts, 2u) << "the held handlers went on a few at each way out";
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
// and held until the line has filled: from then on the pool does on one
// core what handlers hand off from the others, so the line stays full
// while the pool works. Whether the line filled.
bool fillTheLineOnOneCore() {
  SteeredTeardownStarts::use(Start::kHold, 0, Start::kHold, firstAllowedCore());
  const bool filled = lineFills(kConditionLimit);
  SteeredTeardownStarts::open();
  return filled;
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
// the destroys again and again. A handler may wait for a destroy it handed
// off, whatever the destroys before it wait for, and a held handler waits
// for no destroy to end: every wait returns.
TEST_P(HandlersWaitingForTheirDestroys, EveryWaitReturns) {
  const Waits waits = GetParam().kind;
  runWithin(240, [waits] {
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
    tovu_test::Meeting allRunning(waits.handlers);
    for (size_t i = 1; i <= n; ++i) {
      handlers.emplace_back(new HostHandler());
      handlers.back()->body = [&, i](EventParam*) {
        allRunning.arrive();
        DestroyTovuApiEngine(engines[i]);
        if (sdks[i]->unregistered.await(3 * kConditionLimit)) heard.fetch_add(1);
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
      const Flood flood(32, waits.flood);
      ASSERT_TRUE(fillTheLineOnOneCore()) << "the flood never filled the line";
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
      if (nextSdk->unregistered.await(3 * kConditionLimit)) heardNext.raise();
    }
    const bool answer = velmo::rtc::FakeIRtcEngine::unregisterEventHandler(handler);
    unregistered.raise();
    return answer;
  }
  void* next = nullptr;
  ChainingSdk* nextSdk = nullptr;
  Signal unregistered;
  Signal heardNext;
};

// Engines E0..E16 on host SDK engines of their own, each with a handler
// registered. A handler destroys E0 (handed off); as the library takes E0's
// handler back, E0's SDK engine destroys E1 and waits for E1's handler to be
// taken back, whose SDK engine does the same with E2, and so on: a chain of
// destroys made from the library's own work, each waiting for the next,
// more of them than the pool keeps at work, while other handler threads
// keep the line full. Those destroys are not held, and each gets a thread:
// every wait returns.
TEST_F(HeldHandlers, DestroysFromTheLibrarysWorkThatWaitForTheNextGetThreadsWhileTheLineIsFull) {
  runWithin(240, [] {
    constexpr size_t kChain = kPoolAtWork;
    // The line's bound, the chain's own destroys, never held, and one for
    // each of the flood's handlers that went on without room (as the line
    // stood still while it filled).
    const PausesSince pauses;
    auto mostInLine = [&pauses] { return kLine + kChain + static_cast<size_t>(pauses.now().withoutRoom()); };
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
      const Flood flood(32, Made::kNothing);
      ASSERT_TRUE(fillTheLineOnOneCore()) << "the flood never filled the line";
      std::thread sdkThread([host] { fire(host, kConnectionLost); });
      // Held handlers keep the flood's line bounded meanwhile: were they not,
      // it would grow with every engine the flood makes.
      EXPECT_TRUE(eventually(
          [&] {
            linePeak = std::max(linePeak, velmo::tovu::takeApiEngineTeardownLinePeak());
            return sdks[kChain]->unregistered.raised() || linePeak > mostInLine();
          },
          6 * kConditionLimit))
          << "the chain's last destroy never ran";
      sdkThread.join();
    }
    EXPECT_LE(linePeak, mostInLine()) << "destroys in line while the chain ran";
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
// handed off, while a host thread waits for the destroys. No handler hangs:
// the held ones go on once the line has stood still, and the host's wait
// runs the destroys that no thread takes, the waiting handler's among them.
TEST_F(HeldHandlers, GoOnWhileTheSystemRefusesThreads) {
  runWithin(120, [] {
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
          heard = sdk->unregistered.await(3 * kConditionLimit);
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

// How the destroys' threads start: the system's, or threads of the test's
// own of which those past the pool's bound (16 at once) are refused, or
// held until every handler has returned; or every one held so.
enum class Starts { kSystems, kRefusedPastTheBound, kHeldPastTheBound, kAllHeld };

struct Circle {
  Starts starts;
  bool hostWaits;  // a host thread waits for the destroys meanwhile, again and again
  int others;      // the engines each handler destroys after its own
};

class HeldHandlersThatTheThreadsWaitFor : public Table<Circle> {};

// Twenty-four engines, each on a host SDK engine of its own, each with a
// handler running (fired from a host thread of its own); each handler
// destroys its own engine (whose destroy waits for that handler to return)
// and then others: three or six times the line in all (six where no host
// waits: only the circle holds the line full then). The destroys' threads
// come to wait for handlers that are held, a circle that the held handlers
// going on once the pool stands still breaks: where no thread takes the
// line nor will (a start refused or held), after a twentieth of a second,
// not the second a pool whose threads only wait stands still for. Every
// handler returns, every destroy ends, and the test's threads have all left
// the library.
TEST_P(HeldHandlersThatTheThreadsWaitFor, AllReturn) {
  const Circle circle = GetParam().kind;
  runWithin(240, [circle] {
    constexpr size_t kHandlers = 24;
    const int kOthers = circle.others;
    if (circle.starts == Starts::kRefusedPastTheBound) {
      SteeredTeardownStarts::use(Start::kRun, kPoolAtWork, Start::kRefuse);
    } else if (circle.starts == Starts::kHeldPastTheBound) {
      SteeredTeardownStarts::use(Start::kRun, kPoolAtWork, Start::kHold);
    } else if (circle.starts == Starts::kAllHeld) {
      SteeredTeardownStarts::use(Start::kHold, 0, Start::kHold);
    }
    const PausesSince ways;
    std::vector<std::unique_ptr<velmo::rtc::FakeIRtcEngine>> sdks;
    std::vector<void*> engines;
    std::vector<std::vector<void*>> others(kHandlers);
    std::vector<std::unique_ptr<HostHandler>> handlers;
    std::atomic<int> returned{0};
    tovu_test::Meeting allRunning(static_cast<int>(kHandlers));
    for (size_t i = 0; i < kHandlers; ++i) {
      sdks.emplace_back(new velmo::rtc::FakeIRtcEngine());
      engines.push_back(CreateTovuApiEngine(asSdk(sdks.back().get())));
      ASSERT_NE(engines.back(), nullptr);
      for (int k = 0; k < kOthers; ++k) others[i].push_back(CreateDebugApiEngine());
      handlers.emplace_back(new HostHandler());
      handlers.back()->body = [&, i](EventParam*) {
        allRunning.arrive();
        DestroyTovuApiEngine(engines[i]);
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
      firing.join();
      SteeredTeardownStarts::open();
      hostWait.stop();
    }
    EXPECT_EQ(returned.load(), static_cast<int>(kHandlers));
    AwaitTovuApiEngineDestroys();
    if (circle.starts != Starts::kSystems && !circle.hostWaits) {
      // Held handlers (there are, but for a run whose handlers happen to
      // come one after another) went on as no thread would take the line.
      EXPECT_EQ(ways.now().longest.times, 0u) << "the held handlers waited for the pool to stand still the longest";
    }
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
    EXPECT_TRUE(eventually([] { return SteeredTeardownStarts::live() == 0; }))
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
// A held handler's turn while the library's own work keeps the line full

// A host's SDK engine that, as the library takes an engine's handler back
// from it (a handed-off destroy's step, on a thread of the destroys),
// destroys more of the engines made on it: destroys from the library's own
// work, never held. Two at each while fewer than `level` of them are under
// way (the line grows), one at each from then on (it stays as it is), until
// the engines run out or stop() comes.
class FeedingSdk : public velmo::rtc::FakeIRtcEngine, public EngineStack {
 public:
  explicit FeedingSdk(int level) : level_(level) {}
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    const int underway = fed_.load() - taken_.fetch_add(1);
    const int more = underway < level_ ? 2 : 1;
    for (int i = 0; i < more && !stopped_.load(); ++i) {
      if (void* next = take()) {
        fed_.fetch_add(1);
        DestroyTovuApiEngine(next);
      }
    }
    return velmo::rtc::FakeIRtcEngine::unregisterEventHandler(handler);
  }
  void stop() { stopped_ = true; }

 private:
  const int level_;
  std::atomic<int> fed_{1};  // the first, which a handler destroys
  std::atomic<int> taken_{0};
  std::atomic<bool> stopped_{false};
};

// Engines on that SDK engine; a handler destroys one, and the destroys that
// the SDK engine makes from then on fill the line past twice its bound and
// keep it there while the engines last. A handler then hands off one
// destroy: it is held, while the destroys keep leaving the line; the SDK
// engine stops feeding once it has gone on. While destroys leave the line
// or end, each held handler's turn comes: it goes on while the SDK engine
// still has engines to destroy, not only once the line has drained after
// the last. The host destroys the engines left.
TEST_F(HeldHandlers, TurnComesWhileTheLibrarysOwnDestroysKeepTheLineFull) {
  runWithin(240, [] {
    // Fewer where the sanitizers slow every engine down.
    constexpr size_t kEngines = kFreedMemoryLingers ? 600 : 800;
    FeedingSdk sdk(3 * static_cast<int>(kLine));
    HostHandler registered;
    for (size_t i = 0; i < kEngines; ++i) {
      void* e = CreateTovuApiEngine(asSdk(&sdk));
      ASSERT_NE(e, nullptr);
      registerEngineHandler(e, registered);
      sdk.add(e);
    }
    void* host = CreateDebugApiEngine();
    void* target = CreateDebugApiEngine();
    std::atomic<bool> feeding{true};
    std::atomic<bool> targetDestroyed{false};
    std::atomic<size_t> leftAsItWentOn{0};
    std::chrono::milliseconds heldFor{0};  // told, not asserted
    HostHandler handler;
    handler.body = [&](EventParam*) {
      if (feeding.exchange(false)) {
        DestroyTovuApiEngine(sdk.take());
        return;
      }
      const auto begun = Clock::now();
      DestroyDebugApiEngine(target);
      targetDestroyed = true;
      leftAsItWentOn = sdk.left();
      sdk.stop();
      heldFor = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun);
    };
    registerEngineHandler(host, handler);
    velmo::tovu::takeApiEngineTeardownLinePeak();
    fire(host, kConnectionLost);
    size_t peak = 0;
    const bool filled = eventually([&] {
      peak = std::max(peak, velmo::tovu::takeApiEngineTeardownLinePeak());
      return peak >= 2 * kLine || sdk.left() == 0;
    });
    EXPECT_TRUE(filled && sdk.left() != 0) << "the engines ran out before the line filled: the line's peak " << peak;
    if (filled && sdk.left() != 0) {
      fire(host, kConnectionLost);
      AwaitTovuApiEngineDestroys();
      EXPECT_GT(leftAsItWentOn.load(), 0u)
          << "the held handler went on only once the SDK engine had no engine left to destroy, " << heldFor.count()
          << " ms after it was held";
    }
    sdk.stop();
    AwaitTovuApiEngineDestroys();
    handler.body = nullptr;
    DestroyDebugApiEngine(host);
    if (!targetDestroyed.load()) DestroyDebugApiEngine(target);
    while (void* e = sdk.take()) DestroyTovuApiEngine(e);
  });
}

// ---------------------------------------------------------------------------
// Circles of held handlers beside a flood and the host's waits

// Sixty-four handlers, each on a debug engine of its own, destroy their own
// engine (a destroy that waits for that very handler) and then wait for a
// flag that goes up once every one of them has handed off: a circle, held
// up further by the handlers of the flood below that are held before them.
// Meanwhile eight handler threads make and destroy engines without end, and
// three host threads wait for the destroys again and again. Every circle
// handler hears the flag; every destroy handed off ends; each host wait
// returns once the destroys handed off before it have ended; and the
// library's threads past their few dozen stay within the line and one for
// each held handler let go. (A circle larger than the line and the pool's
// threads is the test above.)
TEST_F(HeldHandlers, ACircleBesideAFloodGoesOnAndEachWaitCoversWhatCameBefore) {
  constexpr static int n = 64;
  runWithin(240, [] {
    AwaitTovuApiEngineDestroys();
    const int before = threadCount();
    ASSERT_GT(before, 0);
    const uint64_t endedBefore = velmo::tovu::endedApiEngineTeardowns();
    HandOffCircle circle(n, false);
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
    EXPECT_LE(peaks.threads(), before + hosts + kLibraryThreads + static_cast<int>(kLine) + n)
        << "threads " << before << " before, " << peaks.threads() << " at the peak";
  });
}


// ---------------------------------------------------------------------------
// The host's wait begun while a handler is held

// The state letter of the process's thread `tid` ('S' while it sleeps), '?'
// once it has gone.
char threadState(long tid) {
  const std::string past = threadStatPastName(std::to_string(tid));
  return past.size() > 1 ? past[1] : '?';
}

// Eighty handlers destroy their own engines and wait at a gate: the
// destroys take the pool's sixteen threads and the line's room on threads
// past them. A handler then destroys engine T, made on a host's SDK engine
// that says when T's handler has been taken back: T's handlers are closed
// at once, and the handler is held (asleep) before T's destroy enters the
// line. The host's wait begun then covers T's destroy, whose ticket was
// taken before the pause: it returns only once T's handler has been taken
// back, whether the held handler went on at its turn (the gate opened) or
// at the way out.
TEST_F(HeldHandlers, TheHostsWaitCoversAHeldHandlersDestroy) {
  runWithin(120, [] {
    constexpr int kBlocking = kPoolAtWork + static_cast<int>(kLine);
    tovu_test::Gate gate;
    std::vector<void*> blocking;
    std::vector<std::unique_ptr<HostHandler>> blockers;
    std::atomic<int> atTheGate{0};
    for (int i = 0; i < kBlocking; ++i) {
      blocking.push_back(CreateDebugApiEngine());
      ASSERT_NE(blocking.back(), nullptr);
      blockers.emplace_back(new HostHandler());
      void* const engine = blocking.back();
      blockers.back()->body = [&, engine](EventParam*) {
        DestroyDebugApiEngine(engine);
        atTheGate.fetch_add(1);
        gate.pass(3 * kConditionLimit);
      };
      registerEngineHandler(engine, *blockers.back());
    }
    UnregisterSeenEngine sdk;
    void* target = CreateTovuApiEngine(asSdk(&sdk));
    ASSERT_NE(target, nullptr);
    HostHandler ofTarget;
    registerEngineHandler(target, ofTarget);
    void* holder = CreateDebugApiEngine();
    std::atomic<long> heldThread{0};
    std::atomic<bool> wentOn{false};
    HostHandler held;
    held.body = [&](EventParam*) {
      heldThread = syscall(SYS_gettid);
      DestroyTovuApiEngine(target);
      wentOn = true;
    };
    registerEngineHandler(holder, held);
    {
      ThreadGroup firing;
      for (void* engine : blocking) firing.add([engine] { fire(engine, kConnectionLost); });
      EXPECT_TRUE(eventually([&] { return atTheGate.load() == kBlocking; }))
          << atTheGate.load() << " of " << kBlocking << " handlers at the gate";
      std::thread sdkThread([holder] { fire(holder, kConnectionLost); });
      // T's handlers closed: an event fired at T's SDK engine no longer
      // reaches T's handler.
      EXPECT_TRUE(eventually([&] {
        fireOnSdk(asSdk(&sdk), kConnectionLost);
        const int calls = ofTarget.calls.load();
        fireOnSdk(asSdk(&sdk), kConnectionLost);
        return heldThread.load() != 0 && ofTarget.calls.load() == calls;
      }));
      // Past the closing, the handler sleeps only in its pause: its ticket
      // has been taken.
      EXPECT_TRUE(eventually([&] { return wentOn.load() || threadState(heldThread.load()) == 'S'; }));
      std::printf("the handler was %s as the host's wait began\n", wentOn.load() ? "let go" : "held");
      Signal returned;
      bool covered = false;
      std::thread host([&] {
        AwaitTovuApiEngineDestroys();
        covered = sdk.unregistered.raised();
        returned.raise();
      });
      // The wait's chance to return before the held handler's destroy has
      // ended; the gate then lets the line move.
      returned.await(kChanceToShow);
      gate.open();
      host.join();
      sdkThread.join();
      EXPECT_TRUE(covered) << "the host's wait returned before the held handler's destroy had ended";
    }
    AwaitTovuApiEngineDestroys();
    held.body = nullptr;
    for (auto& b : blockers) b->body = nullptr;
    DestroyDebugApiEngine(holder);
  });
}

#endif

}  // namespace held_handlers
}  // namespace tovu_media_objects_test
