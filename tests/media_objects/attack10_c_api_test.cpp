// The two pools of the library's threads (the handed-off engine destroys,
// and the SDK calls that handlers leave to the engines' queues), tried from
// the host's side through the exports: more handlers waiting at once than
// either pool keeps threads, behind which the work that lets them go must
// still run; a start of the destroys' threads that the system refuses while
// the one thread there waits for a handler; the queues' threads under
// handlers that leave deferred work as fast as they can beside a busy core;
// and the host's waits (several at once, while handlers go on handing off
// destroys, right before the library is unloaded).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <dlfcn.h>
#include <unistd.h>

#include <dirent.h>

#include <cstring>
#include <fstream>
#include <sstream>
#endif

#include "c_api_fixture.h"
#include "fake_rtc_engine.h"
#include "impl/api_engine_teardowns.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace attack10 {

class Attack10 : public NoDestroyLeft {};

template <typename Kind>
class Table : public Attack10, public ::testing::WithParamInterface<Row<Kind>> {};

// A host's SDK engine that says when the library takes an engine's handler
// back from it or destroys one of its players: the SDK's side of a destroy
// that a handler left to the library's threads.
class ReleasingSdk : public velmo::rtc::FakeIRtcEngine {
 public:
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    const bool answer = velmo::rtc::FakeIRtcEngine::unregisterEventHandler(handler);
    unregistered.fetch_add(1);
    released.raise();
    return answer;
  }
  int destroyMediaPlayer(velmo::rtc::RefPtr<velmo::rtc::IMediaPlayer> player) override {
    const int code = velmo::rtc::FakeIRtcEngine::destroyMediaPlayer(std::move(player));
    playersDestroyed.fetch_add(1);
    released.raise();
    return code;
  }
  Signal released;
  std::atomic<int> unregistered{0};
  std::atomic<int> playersDestroyed{0};
};

// ---------------------------------------------------------------------------
// A destroy in line while the only thread of the destroys waits for a
// handler, and the system refuses one more

// What the host does outside handlers once the destroy is in line.
enum class HostsNext { kCreate, kDestroy, kAwait };

class ARefusedThreadWhileTheOnlyOneWaits : public Table<HostsNext> {};

// A handler of debug engine A destroys A (a thread of the library's takes
// that destroy, which waits for this very handler) and then waits to hear
// that engine D has gone. The system now refuses threads. A handler of
// engine X destroys D: no thread will take that destroy but the one that
// waits for A's handler. The header: "an engine's creation, but only when
// the system refused a thread to an engine destroy begun inside a handler:
// the next creation or destroy of an engine outside handlers runs that
// destroy"; AwaitTovuApiEngineDestroys runs "the queued ones itself when no
// thread will take them". So the host's next creation or destroy of an
// engine runs D's destroy, and D's handler is taken back from the host's
// SDK engine, by the time that call has returned; the host's wait runs it
// while A's handler still waits to hear it.
TEST_P(ARefusedThreadWhileTheOnlyOneWaits, TheHostsNextCallRunsTheDestroyInLine) {
  const HostsNext next = GetParam().kind;
  runWithin(90, [next] {
    AwaitTovuApiEngineDestroys();
    auto* sdk = new ReleasingSdk();
    void* d = CreateTovuApiEngine(asSdk(sdk));
    void* a = CreateDebugApiEngine();
    void* x = CreateDebugApiEngine();
    void* spare = CreateTovuApiEngine(nullptr);
    ASSERT_TRUE(d && a && x && spare);
    HostHandler ofD;
    registerEngineHandler(d, ofD);

    Signal inItsWait;
    std::atomic<bool> heard{false};
    HostHandler ofA;
    ofA.body = [&](EventParam*) {
      if (ofA.calls.load() != 1) return;
      DestroyDebugApiEngine(a);
      inItsWait.raise();
      heard = sdk->released.await(kConditionLimit);
    };
    registerEngineHandler(a, ofA);
    tovu_test::ThreadGroup firingA;
    firingA.add([a] { fire(a, kConnectionLost); });
    ASSERT_TRUE(inItsWait.await(kConditionLimit));

    velmo::tovu::setApiEngineTeardownThreadStart(&refuseThread);
    HostHandler ofX;
    ofX.body = [d](EventParam*) { DestroyTovuApiEngine(d); };
    registerEngineHandler(x, ofX);
    std::thread firingX([x] { fire(x, kConnectionLost); });
    firingX.join();

    switch (next) {
      case HostsNext::kCreate:
        DestroyTovuApiEngine(std::exchange(spare, CreateTovuApiEngine(nullptr)));
        break;
      case HostsNext::kDestroy:
        DestroyTovuApiEngine(std::exchange(spare, nullptr));
        break;
      case HostsNext::kAwait:
        AwaitTovuApiEngineDestroys();
        EXPECT_TRUE(heard.load()) << "the host's wait let A's handler give up before it ran D's destroy";
        break;
    }
    EXPECT_EQ(sdk->unregistered.load(), 1)
        << "the host's call returned with D's destroy still in line (its handler not taken back)";
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
    // Whatever the outcome, A's handler is let go now.
    sdk->released.raise();
    firingA.join();
    AwaitTovuApiEngineDestroys();
    EXPECT_EQ(sdk->unregistered.load(), 1);
    EXPECT_EQ(ofD.calls.load(), 0);
    ofA.body = nullptr;
    ofX.body = nullptr;
    DestroyDebugApiEngine(x);
    DestroyTovuApiEngine(spare);
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(Attack10, ARefusedThreadWhileTheOnlyOneWaits,
                         ::testing::Values(Row<HostsNext>{"Create", HostsNext::kCreate},
                                           Row<HostsNext>{"Destroy", HostsNext::kDestroy},
                                           Row<HostsNext>{"Await", HostsNext::kAwait}),
                         RowName());

// ---------------------------------------------------------------------------
// More handlers waiting at once than a pool keeps threads, behind which the
// work that lets them go must run

// What each waiting handler (a player's, on a debug engine of its own)
// hands to the library's threads before it waits: its own player's
// destroy (whose SDK side waits for this handler's delivery, on the
// queues' threads), its own engine's destroy (which waits for this
// handler, on the destroys' threads), or both (the engine's destroy then
// waits for the queue's task that waits for the handler).
enum class Blocker { kItsPlayer, kItsEngine, kItsPlayerThenItsEngine };

// What lets them go: another engine's handler destroys the player of an
// engine on the host's SDK engine (that engine's queue) or that engine (the
// destroys' threads); the host's SDK engine tells the waiting handlers.
enum class Releaser { kAPlayersDestroy, kAnEnginesDestroy };

struct Crowd {
  Blocker blocker;
  Releaser releaser;
  int waiting;
};

class MoreWaitingThanThePoolKeeps : public Table<Crowd> {};

struct Waiter {
  void* engine = nullptr;
  int playerId = -1;
  HostHandler ofPlayer;
  bool engineGone = false;
};

// N handlers each hand work to the library's threads that waits for them,
// and then wait, from threads of their own, for the host's SDK engine to
// say that engine R's player (or R) has gone; a handler of engine Y then
// destroys that player (or R). Whatever the N wait for, and however many
// they are (more than the sixteen a pool keeps at work), the work Y's
// handler hands off gets a thread, and every one of them hears it in time.
TEST_P(MoreWaitingThanThePoolKeeps, TheWorkThatLetsThemGoGetsAThread) {
  const Crowd crowd = GetParam().kind;
  runWithin(120, [crowd] {
    auto* sdk = new ReleasingSdk();
    void* r = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_NE(r, nullptr);
    HostHandler ofR;
    registerEngineHandler(r, ofR);
    const int rPlayer = createPlayer(r);

    std::atomic<int> inTheirWait{0};
    std::atomic<int> heardInTime{0};
    std::vector<std::unique_ptr<Waiter>> waiters;
    for (int i = 0; i < crowd.waiting; ++i) {
      waiters.emplace_back(new Waiter());
      Waiter& w = *waiters.back();
      w.engine = CreateDebugApiEngine();
      ASSERT_NE(w.engine, nullptr);
      w.playerId = createPlayer(w.engine);
      ASSERT_EQ(HostFixture::callOn(w.engine, kRegisterSource, player(w.playerId), w.ofPlayer.address()).result,
                kZero);
      w.ofPlayer.body = [&w, &inTheirWait, &heardInTime, sdk, crowd](EventParam*) {
        if (w.ofPlayer.calls.load() != 1) return;
        if (crowd.blocker != Blocker::kItsEngine) {
          EXPECT_EQ(HostFixture::callOn(w.engine, kDestroyPlayer, player(w.playerId)).result, kZero);
        }
        if (crowd.blocker != Blocker::kItsPlayer) {
          DestroyDebugApiEngine(w.engine);
          w.engineGone = true;
        }
        inTheirWait.fetch_add(1);
        heardInTime.fetch_add(sdk->released.await(kConditionLimit) ? 1 : 0);
      };
    }
    tovu_test::ThreadGroup firing;
    for (auto& waiter : waiters) {
      Waiter* w = waiter.get();
      firing.add([w] { fire(w->engine, kCompleted); });
    }
    ASSERT_TRUE(eventually([&] { return inTheirWait.load() == crowd.waiting; }));

    void* y = CreateDebugApiEngine();
    ASSERT_NE(y, nullptr);
    HostHandler ofY;
    bool rGone = false;
    ofY.body = [&](EventParam*) {
      if (crowd.releaser == Releaser::kAPlayersDestroy) {
        EXPECT_EQ(HostFixture::callOn(r, kDestroyPlayer, player(rPlayer)).result, kZero);
      } else {
        DestroyTovuApiEngine(r);
        rGone = true;
      }
    };
    registerEngineHandler(y, ofY);
    ASSERT_EQ(fire(y, kConnectionLost), TOVU_OK);
    firing.join();
    EXPECT_EQ(heardInTime.load(), crowd.waiting)
        << "the work that lets the waiting handlers go found no thread while " << crowd.waiting << " waited";

    ofY.body = nullptr;
    DestroyDebugApiEngine(y);
    for (auto& w : waiters) {
      if (!w->engineGone) DestroyDebugApiEngine(w->engine);
    }
    if (!rGone) DestroyTovuApiEngine(r);
    AwaitTovuApiEngineDestroys();
    EXPECT_EQ(ofR.calls.load(), 0);
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(
    Attack10, MoreWaitingThanThePoolKeeps,
    ::testing::Values(
        Row<Crowd>{"TwentyPlayersBehindAPlayer", {Blocker::kItsPlayer, Releaser::kAPlayersDestroy, 20}},
        Row<Crowd>{"TwentyPlayersBehindAnEngine", {Blocker::kItsPlayer, Releaser::kAnEnginesDestroy, 20}},
        Row<Crowd>{"TwentyEnginesBehindAPlayer", {Blocker::kItsEngine, Releaser::kAPlayersDestroy, 20}},
        Row<Crowd>{"TwentyPlayersThenEnginesBehindAPlayer",
                   {Blocker::kItsPlayerThenItsEngine, Releaser::kAPlayersDestroy, 20}},
        Row<Crowd>{"TwentyPlayersThenEnginesBehindAnEngine",
                   {Blocker::kItsPlayerThenItsEngine, Releaser::kAnEnginesDestroy, 20}}),
    RowName());

// ---------------------------------------------------------------------------
// An engine destroyed by the host right after its handler left work to its
// queue (a run of it in line for the queues' threads, or starting)

class DestroyedRightAfterItsHandlerLeftWork : public Attack10 {};

// Host threads, each round, make a debug engine with two players, fire its
// event from a thread they join, whose handler destroys one player and
// registers and unregisters an observer on the other (work for the
// engine's queue), and destroy the engine at once, outside handlers, while
// a run of its queue may be in line or starting on the queues' threads.
// Every round ends; under the sanitizers, a run that reached a queue that
// had gone shows.
TEST_F(DestroyedRightAfterItsHandlerLeftWork, EveryRoundEndsAndNothingIsReachedAfterItWent) {
  runWithin(120, [] {
    constexpr int kThreads = 4;
    constexpr int kRounds = 150;
    std::atomic<int> rounds{0};
    std::vector<std::thread> hosts;
    for (int t = 0; t < kThreads; ++t) {
      hosts.emplace_back([&rounds] {
        for (int round = 0; round < kRounds; ++round) {
          void* engine = CreateDebugApiEngine();
          if (!engine) return;
          const int first = createPlayer(engine);
          const int second = createPlayer(engine);
          HostHandler observer;
          HostHandler handler;
          handler.body = [&](EventParam*) {
            HostFixture::callOn(engine, kDestroyPlayer, player(first));
            HostFixture::callOn(engine, kRegisterSource, player(second), observer.address());
            HostFixture::callOn(engine, kUnregisterSource, player(second), observer.address());
          };
          registerEngineHandler(engine, handler);
          std::thread sdk([engine] { fire(engine, kConnectionLost); });
          sdk.join();
          DestroyDebugApiEngine(engine);
          rounds.fetch_add(1);
        }
      });
    }
    for (std::thread& t : hosts) t.join();
    EXPECT_EQ(rounds.load(), kThreads * kRounds);
    AwaitTovuApiEngineDestroys();
  });
}

// ---------------------------------------------------------------------------
// A host's SDK engine that calls back into the library from the SDK calls
// made on both pools' threads

// In each destroy of a player and each unregistration of an engine's
// handler (made on the library's threads for work that handlers left),
// the host's SDK engine makes a player in a side engine and destroys it,
// waits for the destroys handed off (which returns at once there), and
// destroys the next engine of its list (handed off, as from a handler).
class CallingBackSdk : public velmo::rtc::FakeIRtcEngine {
 public:
  int destroyMediaPlayer(velmo::rtc::RefPtr<velmo::rtc::IMediaPlayer> player) override {
    callBack();
    return velmo::rtc::FakeIRtcEngine::destroyMediaPlayer(std::move(player));
  }
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    callBack();
    return velmo::rtc::FakeIRtcEngine::unregisterEventHandler(handler);
  }

  void* side = nullptr;
  std::mutex mutex;
  std::vector<void*> toDestroy;
  std::atomic<int> calledBack{0};
  std::atomic<int> handedOff{0};  // engines of the list destroyed

 private:
  void callBack() {
    if (side) HostFixture::callOn(side, kDestroyPlayer, player(createPlayer(side)));
    AwaitTovuApiEngineDestroys();
    void* next = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!toDestroy.empty()) {
        next = toDestroy.back();
        toDestroy.pop_back();
      }
    }
    if (next) {
      DestroyTovuApiEngine(next);
      handedOff.fetch_add(1);
    }
    calledBack.fetch_add(1);
  }
};

// Engines on such an SDK engine: a handler of another engine destroys the
// players of all of them and then half of the engines; what the SDK engine
// calls back with destroys the other half. The host's waits return, every
// engine has gone (its handler taken back), and nothing is left running.
TEST_F(Attack10, AnSdkCallingBackFromBothPoolsThreads) {
  runWithin(60, [] {
    constexpr int kEngines = 24;
    auto* sdk = new CallingBackSdk();
    void* side = CreateTovuApiEngine(nullptr);
    ASSERT_NE(side, nullptr);
    sdk->side = side;
    std::vector<void*> engines;
    std::vector<int> players;
    std::vector<std::unique_ptr<HostHandler>> handlers;
    for (int i = 0; i < kEngines; ++i) {
      engines.push_back(CreateTovuApiEngine(asSdk(sdk)));
      ASSERT_NE(engines.back(), nullptr);
      handlers.emplace_back(new HostHandler());
      registerEngineHandler(engines.back(), *handlers.back());
      players.push_back(createPlayer(engines.back()));
    }
    void* x = CreateDebugApiEngine();
    ASSERT_NE(x, nullptr);
    HostHandler destroying;
    destroying.body = [&](EventParam*) {
      for (int i = 0; i < kEngines; ++i) HostFixture::callOn(engines[i], kDestroyPlayer, player(players[i]));
      // From now on nobody calls the second half: the SDK engine destroys
      // it as it is called back.
      {
        std::lock_guard<std::mutex> lock(sdk->mutex);
        sdk->toDestroy.assign(engines.begin() + kEngines / 2, engines.end());
      }
      for (int i = 0; i < kEngines / 2; ++i) DestroyTovuApiEngine(engines[i]);
    };
    registerEngineHandler(x, destroying);
    std::thread firing([x] { fire(x, kConnectionLost); });
    firing.join();
    AwaitTovuApiEngineDestroys();
    // The SDK engine destroys the second half as those destroys run, after
    // the host's wait began: the next wait covers them.
    EXPECT_TRUE(eventually([&] { return sdk->handedOff.load() == kEngines - kEngines / 2; }))
        << kEngines - kEngines / 2 - sdk->handedOff.load() << " engines left that the SDK engine never reached";
    AwaitTovuApiEngineDestroys();
    EXPECT_GE(sdk->calledBack.load(), kEngines);
    for (auto& h : handlers) EXPECT_EQ(h->calls.load(), 0);
    destroying.body = nullptr;
    DestroyDebugApiEngine(x);
    sdk->side = nullptr;
    DestroyTovuApiEngine(side);
    AwaitTovuApiEngineDestroys();
    delete sdk;
  });
}

// ---------------------------------------------------------------------------
// The queues' threads under handlers that leave deferred work as fast as
// they can, beside a busy host thread on one core

#if defined(__linux__)

class DeferredWorkFromManyHandlers : public Table<int> {};

// The rounds each handler thread fires, or as many as a loaded machine
// fires in the budget.
constexpr int kDeferredRounds = 3000;
constexpr std::chrono::milliseconds kDeferredBudget(1500);

// Host threads, pinned with a busy host thread to one core, each fire a
// debug engine of their own whose handler, on every event, makes a player
// in a plain engine of that thread's and destroys it again: the SDK's side
// of each destroy goes to that engine's queue, on the threads the queues
// share. However many handler threads (4, 12, 32) and however far the
// queues fall behind, the library's threads stay within a few dozen; once
// the engines have gone, the host's wait leaves none.
TEST_P(DeferredWorkFromManyHandlers, TakeAFewDozenThreadsAndLeaveNone) {
  const int handlerThreads = GetParam().kind;
  runWithin(120, [handlerThreads] {
    const int core = firstAllowedCore();
    ASSERT_GE(core, 0);
    AwaitTovuApiEngineDestroys();
    const int threads = threadCount();
    ASSERT_GT(threads, 0);
    std::atomic<int> made{0};
    std::atomic<bool> stop{false};
    std::atomic<int> firing{0};
    std::vector<void*> working;
    for (int i = 0; i < handlerThreads; ++i) {
      working.push_back(CreateTovuApiEngine(nullptr));
      ASSERT_NE(working.back(), nullptr);
    }
    std::vector<std::thread> handlers;
    Peaks peaks;
    {
      BusyCore shared(core);
      for (int i = 0; i < handlerThreads; ++i) {
        void* engine = working[static_cast<size_t>(i)];
        handlers.emplace_back([&, engine, core] {
          pinTo(core);
          void* own = CreateDebugApiEngine();
          HostHandler handler;
          handler.body = [&made, engine](EventParam*) {
            HostFixture::callOn(engine, kDestroyPlayer, player(createPlayer(engine)));
            made.fetch_add(1);
          };
          registerEngineHandler(own, handler);
          firing.fetch_add(1);
          const auto end = Clock::now() + kDeferredBudget;
          for (int round = 0; round < kDeferredRounds && !stop.load() && (round == 0 || Clock::now() < end); ++round) {
            fire(own, kConnectionLost);
          }
          handler.body = nullptr;
          DestroyDebugApiEngine(own);
        });
      }
      for (std::thread& t : handlers) t.join();
      stop = true;
    }
    for (void* engine : working) DestroyTovuApiEngine(engine);
    AwaitTovuApiEngineDestroys();
    peaks.stop();
    std::printf("%d players destroyed from handlers on %d threads; threads %d before, peak %d\n", made.load(),
                handlerThreads, threads, peaks.threads());
    // The host's: the handler threads, the busy one and the sampler; a few
    // dozen of the library's.
    const int hosts = handlerThreads + 2;
    const int library = 44;
    EXPECT_LE(peaks.threads(), threads + hosts + library)
        << made.load() << " players; threads " << threads << " before, " << peaks.threads() << " at the peak";
    EXPECT_TRUE(eventually([&] { return threadCount() <= threads; })) << threadCount() << " threads, " << threads
                                                                        << " before";
  });
}

INSTANTIATE_TEST_SUITE_P(Attack10, DeferredWorkFromManyHandlers,
                         ::testing::Values(Row<int>{"FourThreads", 4}, Row<int>{"TwelveThreads", 12},
                                           Row<int>{"ThirtyTwoThreads", 32}),
                         RowName());


#endif

// ---------------------------------------------------------------------------
// The host's wait, made from several threads at once and while handlers go
// on handing off destroys

#if defined(__linux__)

// What goes on beside the host's waits.
enum class Beside {
  kNothing,      // the waits are alone
  kMoreHandoffs  // handlers on other threads go on making and destroying engines
};

class TheHostsWaitFromSeveralThreads : public Table<Beside> {};

// Round after round, a handler destroys engine D, made on a host's SDK
// engine of the round with a handler and a player there, after D's player,
// and then a few other engines; then three host threads wait for the
// destroys at once. Each wait returns, and by then D's handler has been
// taken back from the round's SDK engine, which the host then frees (under
// the sanitizers, a destroy that still used it shows). With no handlers
// handing off more destroys meanwhile, once all three have returned no
// thread of the destroys is left.
TEST_P(TheHostsWaitFromSeveralThreads, EachReturnsOnceTheDestroysHaveEnded) {
  const Beside beside = GetParam().kind;
  runWithin(120, [beside] {
    constexpr int kRounds = 30;
    constexpr int kWaiters = 3;
    AwaitTovuApiEngineDestroys();
    tovu_test::ThreadGroup more;
    if (beside == Beside::kMoreHandoffs) {
      for (int i = 0; i < 4; ++i) {
        more.add([&more] {
          handleOnOwnEngine(
              [](EventParam*) {
                void* engine = CreateTovuApiEngine(nullptr);
                HostFixture::callOn(engine, kDestroyPlayer, player(createPlayer(engine)));
                DestroyTovuApiEngine(engine);
              },
              kUntilStopped, more);
        });
      }
    }
    const int threads = threadsNotExiting();
    for (int round = 0; round < kRounds; ++round) {
      auto* sdk = new ReleasingSdk();
      void* d = CreateTovuApiEngine(asSdk(sdk));
      void* host = CreateDebugApiEngine();
      ASSERT_TRUE(d && host);
      HostHandler ofD;
      registerEngineHandler(d, ofD);
      const int id = createPlayer(d);
      std::vector<void*> others;
      for (int i = 0; i < 3; ++i) others.push_back(CreateDebugApiEngine());
      HostHandler handler;
      handler.body = [&](EventParam*) {
        if (handler.calls.load() != 1) return;
        HostFixture::callOn(d, kDestroyPlayer, player(id));
        DestroyTovuApiEngine(d);
        for (void* other : others) DestroyDebugApiEngine(other);
      };
      registerEngineHandler(host, handler);
      std::thread sdkThread([host] { fire(host, kConnectionLost); });
      sdkThread.join();
      std::atomic<int> sawItGone{0};
      std::vector<std::thread> waiters;
      for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
          AwaitTovuApiEngineDestroys();
          sawItGone.fetch_add(sdk->unregistered.load() == 1 && sdk->playersDestroyed.load() == 1 ? 1 : 0);
        });
      }
      for (std::thread& t : waiters) t.join();
      EXPECT_EQ(sawItGone.load(), kWaiters) << "round " << round << ": a wait returned before D's destroy had ended";
      if (beside == Beside::kNothing) {
        ASSERT_EQ(threadsNotExiting(), threads)
            << "round " << round << ": a thread of the destroys outlived the host's waits";
      }
      handler.body = nullptr;
      DestroyDebugApiEngine(host);
      delete sdk;
    }
    more.stop();
    AwaitTovuApiEngineDestroys();
  });
}

INSTANTIATE_TEST_SUITE_P(Attack10, TheHostsWaitFromSeveralThreads,
                         ::testing::Values(Row<Beside>{"Alone", Beside::kNothing},
                                           Row<Beside>{"WhileHandlersHandOffMore", Beside::kMoreHandoffs}),
                         RowName());


// Thirty-two host threads, pinned with a busy host thread to one core, hand
// off destroys without pause (engines made and destroyed in their handlers)
// while the host, on a thread of its own, waits for the destroys again and
// again. Each wait returns in time: the destroys handed off after it began,
// and the threads that take them, hold it up no longer than those before.
TEST_F(Attack10, TheHostsWaitReturnsWhileManyThreadsHandOffDestroys) {
  runWithin(120, [] {
    constexpr int kHandlerThreads = 32;
    constexpr int kWaits = 10;
    const int core = firstAllowedCore();
    ASSERT_GE(core, 0);
    std::atomic<int> firing{0};
    Clock::duration longest{};
    {
      BusyCore shared(core);
      tovu_test::ThreadGroup handlers;
      for (int i = 0; i < kHandlerThreads; ++i) {
        handlers.add([&, core] {
          pinTo(core);
          void* own = CreateDebugApiEngine();
          HostHandler handler;
          handler.body = [](EventParam*) { DestroyTovuApiEngine(CreateTovuApiEngine(nullptr)); };
          registerEngineHandler(own, handler);
          firing.fetch_add(1);
          while (!handlers.stopping()) fire(own, kConnectionLost);
          handler.body = nullptr;
          DestroyDebugApiEngine(own);
        });
      }
      // The waits begin once every thread hands off destroys, or, on a
      // loaded machine where the shared core starts them slowly, once a
      // generous while has passed with some of them at it.
      eventually([&] { return firing.load() == kHandlerThreads; }, 3 * kConditionLimit);
      EXPECT_GT(firing.load(), 0) << "no handler thread began to fire";
      for (int i = 0; i < kWaits; ++i) {
        const auto began = Clock::now();
        AwaitTovuApiEngineDestroys();
        longest = std::max(longest, Clock::now() - began);
      }
      handlers.stop();
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
    std::printf("the longest of %d waits: %ld ms\n", kWaits, static_cast<long>(ms));
    EXPECT_LT(longest, kConditionLimit) << "a wait for the destroys took " << ms << " ms";
  });
}

#endif

// ---------------------------------------------------------------------------
// The library unloaded right after the host's waits, made from two threads
// at once, for destroys and deferred work that handlers left to both pools

#if defined(__linux__)

// The loaded library's exports this host uses, and what its handler lets go.
struct LoadedLibrary : LoadedExports {
  void* host;                   // the engine whose handler lets the others go
  void* kept;                   // an engine the host destroys itself, outside handlers
  int keptPlayer;
  std::vector<void*> others;    // engines the handler destroys, each after its player
  std::vector<int> otherPlayers;
};
LoadedLibrary g_library;

json callLoadedOn(void* engine, const char* api, const std::string& params) {
  return g_library.call(engine, api, params);
}

int loadedPlayer(void* engine) {
  const json made = callLoadedOn(engine, kCreatePlayer, "{}");
  return made.is_object() && made["result"].is_number() ? made["result"].get<int>() : -1;
}

// The handler: the kept engine's player (left to that engine's queue), each
// other engine's player and that engine (left to the destroys' threads,
// which drain the queues), and its own engine.
void letEverythingGo(EventParam*) {
  callLoadedOn(g_library.kept, kDestroyPlayer, player(g_library.keptPlayer));
  for (size_t i = 0; i < g_library.others.size(); ++i) {
    callLoadedOn(g_library.others[i], kDestroyPlayer, player(g_library.otherPlayers[i]));
    g_library.destroyDebugApiEngine(g_library.others[i]);
  }
  g_library.destroyDebugApiEngine(g_library.host);
}

// In a process of its own, as many times as `cycles`: loads the library,
// makes engines with players, fires from a thread of its own (joined then)
// an event whose handler leaves work to both pools (see letEverythingGo),
// destroys the kept engine itself, waits for the destroys from two threads
// at once, frees the handler and unloads the library. Ends with 0 once the
// library's threads have all gone, 2 when a step failed, 3 when a thread is
// left or something hangs.
[[noreturn]] void unloadRightAfterTwoWaits(const std::string& path, int cycles) {
  Watchdog dog("a cycle of load, handlers, waits and unload never ended", std::chrono::seconds(60));
  const int before = threadCount();
  for (int cycle = 0; cycle < cycles; ++cycle) {
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) std::_Exit(2);
    g_library.lookUp(lib);
    g_library.host = g_library.createDebugApiEngine();
    g_library.kept = g_library.createDebugApiEngine();
    g_library.keptPlayer = loadedPlayer(g_library.kept);
    g_library.others.clear();
    g_library.otherPlayers.clear();
    for (int i = 0; i < 4; ++i) {
      g_library.others.push_back(g_library.createDebugApiEngine());
      g_library.otherPlayers.push_back(loadedPlayer(g_library.others.back()));
    }
    CEventHandler c{&letEverythingGo};
    void* handler = g_library.createEventHandler(&c);
    const uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handler));
    callLoadedOn(g_library.host, kInitializeEngine, R"({"context":{}})");
    if (callLoadedOn(g_library.host, kRegisterEngineHandler, json{{"event", address}}.dump()) != kZero) std::_Exit(2);
    int fired = -1;
    std::thread sdkThread([&fired] {
      EventParam e = eventParam(kConnectionLost, "{}");
      fired = g_library.trigger(g_library.host, &e);
    });
    sdkThread.join();
    if (fired != TOVU_OK) std::_Exit(2);
    g_library.destroyDebugApiEngine(g_library.kept);
    std::thread otherWait([] { g_library.awaitDestroys(); });
    g_library.awaitDestroys();
    otherWait.join();
    g_library.destroyEventHandler(handler);
    if (dlclose(lib) != 0) std::_Exit(2);
  }
  // What the unloaded library left running shows here: it runs code that is
  // no longer mapped.
  std::_Exit(eventually([before] { return threadCount() <= before; }) ? 0 : Watchdog::kDeadlocked);
}

TEST(Attack10Unload, RightAfterTwoWaitsForWhatHandlersLeftToBothPools) {
  const std::string path = sharedLibrary();
  if (path.empty()) GTEST_SKIP() << "no shared library beside this program";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(unloadRightAfterTwoWaits(path, 30), ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// The process ended from inside a handler while both pools are past their
// bound, every thread waiting for a handler

// Never freed: lingering handlers still wait on it as the process ends.
Signal* g_never = nullptr;

// In a process of its own: twenty players' handlers each destroy their
// player and their engine and then wait (for a flag nobody raises, with a
// limit beyond the watchdog's), so that both pools keep a thread for each;
// then a handler of another engine ends the process with exit(0). The
// header: from inside a handler nothing waits, the threads still running are
// let go. Ends with 0 when the exit ran through; 3 when it hangs.
[[noreturn]] void exitFromAHandlerWhileEveryThreadWaits() {
  Watchdog dog("the process's exit from inside a handler never ended", std::chrono::seconds(20));
  g_never = new Signal();
  constexpr int kWaiting = 20;
  auto* inTheirWait = new std::atomic<int>(0);
  for (int i = 0; i < kWaiting; ++i) {
    auto* w = new Waiter();
    w->engine = CreateDebugApiEngine();
    if (!w->engine) std::_Exit(2);
    w->playerId = createPlayer(w->engine);
    if (HostFixture::callOn(w->engine, kRegisterSource, player(w->playerId), w->ofPlayer.address()).result != kZero) {
      std::_Exit(2);
    }
    w->ofPlayer.body = [w, inTheirWait](EventParam*) {
      if (w->ofPlayer.calls.load() != 1) return;
      HostFixture::callOn(w->engine, kDestroyPlayer, player(w->playerId));
      DestroyDebugApiEngine(w->engine);
      inTheirWait->fetch_add(1);
      g_never->await(std::chrono::seconds(60));
    };
    std::thread([w] { fire(w->engine, kCompleted); }).detach();
  }
  if (!eventually([inTheirWait] { return inTheirWait->load() == kWaiting; })) std::_Exit(2);
  void* y = CreateDebugApiEngine();
  auto* ending = new HostHandler();
  ending->body = [](EventParam*) { std::exit(0); };
  registerEngineHandler(y, *ending);
  fire(y, kConnectionLost);
  std::_Exit(2);
}

TEST(Attack10Exit, FromAHandlerWhileEveryPoolThreadWaitsForAHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitFromAHandlerWhileEveryThreadWaits(), ::testing::ExitedWithCode(0), "");
}

#endif

}  // namespace attack10
}  // namespace tovu_media_objects_test
