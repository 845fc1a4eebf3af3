// API engines destroyed from inside handlers, as a host sees them through
// the exports. A fake SDK engine destroyed around those destroys goes only
// once the last of them that still calls it has ended, while a fake made
// meanwhile stays and serves the engines made on it. A host's own SDK engine
// is left alone once the host's waits for the destroys (racing each other
// and the hand-offs) have returned.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "c_api_fixture.h"
#include "ending_recorder_support.h"
#include "fake_rtc_engine.h"
#include "impl/api_engine_teardowns.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace engine_destroys {

using tovu_test::Gate;

// Every test puts the system's thread start back and leaves no destroy
// under way, whatever it changed.
class EngineDestroys : public ::testing::Test {
 protected:
  void TearDown() override {
    HeldTeardownThreads::gate.open();
    HeldTeardownThreads::joinAll();
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
    runWithin(60, [] { AwaitTovuApiEngineDestroys(); });
    HeldTeardownThreads::gate.reset();
  }
};

template <typename Kind>
class Table : public EngineDestroys, public ::testing::WithParamInterface<Row<Kind>> {};

// ---------------------------------------------------------------------------
// The fake SDK engine destroyed from inside a handler

// A debug engine whose handler `shutDown` destroys it, then the fake SDK
// engine, as a test's "shut down" handler would, and then runs `then`; its
// event fired once. With `ofRecorder`, the engine first uses a recorder (that
// handler set on it) and has a player. Answers the fake it was built on (null
// when a step failed).
void* shutDownInsideAHandler(HostHandler& shutDown, HostHandler* ofRecorder = nullptr,
                             std::function<void()> then = nullptr) {
  void* old = CreateDebugApiEngine();
  if (!old) return nullptr;
  void* oldSdk = sdkEngineOf(old);
  if (ofRecorder) {
    if (!useRecorder(old, createRecorder(old), *ofRecorder)) return nullptr;
    createPlayer(old);
  }
  shutDown.body = [old, then](EventParam*) {
    DestroyDebugApiEngine(old);
    DestroyFakeRtcEngine();
    if (then) then();
  };
  registerEngineHandler(old, shutDown);
  const int fired = fire(old, kConnectionLost);
  return fired == TOVU_OK && shutDown.calls.load() == 1 ? oldSdk : nullptr;
}

// What keeps the old engine's destroy from ending while the host makes its
// next engine.
enum class HeldBy {
  // The debug engine of shutDownInsideAHandler; the thread of the rest of
  // its destroy is held.
  kAHeldThread,
  // A plain engine that owns the fake: one of its handlers lingers on one
  // thread while another, on a second thread, destroys the engine and then
  // the fake, so the engine's destroy, which waits for the lingering
  // handler, lets go of the old fake late.
  kALingeringHandler,
};

// An old engine on the current fake destroyed, with the fake, from inside a
// handler; the rest of its destroy is held back until release().
class OldEngineGoing {
 public:
  explicit OldEngineGoing(HeldBy heldBy) : heldBy_(heldBy) {}
  ~OldEngineGoing() { release(); }
  OldEngineGoing(const OldEngineGoing&) = delete;
  OldEngineGoing& operator=(const OldEngineGoing&) = delete;

  // Answers the old fake, null when a step failed.
  void* shutDown() {
    if (heldBy_ == HeldBy::kAHeldThread) {
      velmo::tovu::setApiEngineTeardownThreadStart(&HeldTeardownThreads::start);
      return shutDownInsideAHandler(handler_);
    }
    void* old = CreateTovuApiEngine(nullptr);
    if (!old) return nullptr;
    void* oldSdk = sdkEngineOf(old);
    if (!isLiveFake(oldSdk)) return nullptr;
    registerEngineHandler(old, handler_);
    handler_.body = [this, old](EventParam*) {
      if (handler_.calls.load() == 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        lingering_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, kConditionLimit, [this] { return released_; });
        return;
      }
      DestroyTovuApiEngine(old);
      DestroyFakeRtcEngine();
    };
    linger_.add([oldSdk] { fireOnSdk(oldSdk, kConnectionLost); });
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return lingering_; });
    }
    std::thread([oldSdk] { fireOnSdk(oldSdk, kConnectionLost); }).join();
    return handler_.calls.load() == 2 ? oldSdk : nullptr;
  }

  // Lets the old engine's destroy end.
  void release() {
    if (heldBy_ == HeldBy::kAHeldThread) {
      HeldTeardownThreads::gate.open();
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
      changed_.notify_all();
    }
    linger_.join();
  }

 private:
  const HeldBy heldBy_;
  HostHandler handler_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool lingering_ = false;
  bool released_ = false;
  tovu_test::ThreadGroup linger_;  // last: its thread uses the members above
};

// The engine the host makes next.
enum class NextEngine { kDebug, kPlain, kOnCreateFakeRtcEngine };

struct FakeTaken {
  HeldBy heldBy;
  NextEngine next;
};

class FakeEngineDestroyedInsideAHandler : public Table<FakeTaken> {};

// An engine's handler destroys its engine, then the fake SDK engine, as a
// test's "shut down" handler would. The rest of that engine's destroy is
// held back while the host makes its next engine (a debug one, a plain one,
// which owns a fake, or one on the fake that CreateFakeRtcEngine answers)
// and uses it: the new engine is built on a fresh fake, which the old
// engine's destroy, once it ends, leaves alone; the old fake goes with that
// destroy.
TEST_P(FakeEngineDestroyedInsideAHandler, AnEngineMadeAfterItGetsAFreshFakeThatStays) {
  const FakeTaken c = GetParam().kind;
  runWithin(30, [&c] {
    OldEngineGoing old(c.heldBy);
    void* oldSdk = old.shutDown();
    ASSERT_NE(oldSdk, nullptr);

    void* next = nullptr;
    void* nextSdk = nullptr;
    if (c.next == NextEngine::kDebug) {
      next = CreateDebugApiEngine();
      nextSdk = sdkEngineOf(next);
    } else if (c.next == NextEngine::kPlain) {
      next = CreateTovuApiEngine(nullptr);
      nextSdk = sdkEngineOf(next);
    } else {
      nextSdk = CreateFakeRtcEngine();
      next = CreateTovuApiEngine(nextSdk);
    }
    ASSERT_NE(next, nullptr);
    EXPECT_NE(nextSdk, oldSdk) << "an engine made after DestroyFakeRtcEngine gets a fresh fake";
    HostHandler listener;
    registerEngineHandler(next, listener);
    auto hearsThroughNext = [&] {
      const int before = listener.calls.load();
      const int code = c.next == NextEngine::kDebug ? fire(next, kConnectionLost) : fireOnSdk(nextSdk, kConnectionLost);
      return code == TOVU_OK && listener.calls.load() == before + 1;
    };
    EXPECT_TRUE(hearsThroughNext());

    old.release();
    AwaitTovuApiEngineDestroys();
    EXPECT_FALSE(isLiveFake(oldSdk)) << "the old fake outlived the destroy that used it";
    EXPECT_TRUE(isLiveFake(nextSdk)) << "the old engine's late release took the new fake";
    EXPECT_TRUE(hearsThroughNext()) << "the old engine's destroy took the new engine's fake";
    if (c.next == NextEngine::kDebug) {
      DestroyDebugApiEngine(next);
    } else {
      DestroyTovuApiEngine(next);
    }
    if (c.next != NextEngine::kPlain) DestroyFakeRtcEngine();
  });
}

INSTANTIATE_TEST_SUITE_P(
    NewEngines, FakeEngineDestroyedInsideAHandler,
    ::testing::Values(
        Row<FakeTaken>{"HeldThreadThenDebug", {HeldBy::kAHeldThread, NextEngine::kDebug}},
        Row<FakeTaken>{"HeldThreadThenPlain", {HeldBy::kAHeldThread, NextEngine::kPlain}},
        Row<FakeTaken>{"HeldThreadThenOnCreateFakeRtcEngine", {HeldBy::kAHeldThread, NextEngine::kOnCreateFakeRtcEngine}},
        Row<FakeTaken>{"LingeringHandlerThenDebug", {HeldBy::kALingeringHandler, NextEngine::kDebug}},
        Row<FakeTaken>{"LingeringHandlerThenPlain", {HeldBy::kALingeringHandler, NextEngine::kPlain}},
        Row<FakeTaken>{"LingeringHandlerThenOnCreateFakeRtcEngine",
                       {HeldBy::kALingeringHandler, NextEngine::kOnCreateFakeRtcEngine}}),
    RowName());

// What the handler does once it has destroyed its debug engine.
enum class HandlerEndsTheFake {
  kDestroysIt,              // DestroyFakeRtcEngine
  kDestroysItAndMakesAFresh,  // DestroyFakeRtcEngine twice, then CreateFakeRtcEngine
};

class FakeEndedInAHandler : public Table<HandlerEndsTheFake> {};

// A debug engine with a recorder and a player in use; a handler of it,
// fired through it, destroys it and then the fake SDK engine. The fake is
// deleted once (the sanitizer watches), not while the trigger or the
// engine's destroy still use it, and is gone once AwaitTovuApiEngineDestroys
// has returned; a fresh one made meanwhile lives on until it is destroyed.
TEST_P(FakeEndedInAHandler, TheFakeGoesOnceAfterTheDestroys) {
  const HandlerEndsTheFake ending = GetParam().kind;
  runWithin(30, [ending] {
    void* fresh = nullptr;
    HostHandler ofRecorder;
    HostHandler inside;
    void* fake = shutDownInsideAHandler(inside, &ofRecorder, [&fresh, ending] {
      if (ending == HandlerEndsTheFake::kDestroysItAndMakesAFresh) {
        DestroyFakeRtcEngine();
        fresh = CreateFakeRtcEngine();
      }
    });
    ASSERT_NE(fake, nullptr);
    AwaitTovuApiEngineDestroys();
    EXPECT_FALSE(isLiveFake(fake)) << "the fake outlived the destroys under way";
    if (ending == HandlerEndsTheFake::kDestroysItAndMakesAFresh) {
      ASSERT_NE(fresh, nullptr);
      EXPECT_NE(fresh, fake);
      EXPECT_TRUE(isLiveFake(fresh)) << "the fake made after the destroy went with the old one";
      DestroyFakeRtcEngine();
      EXPECT_FALSE(isLiveFake(fresh));
    }
    inside.body = nullptr;
  });
}

INSTANTIATE_TEST_SUITE_P(
    EngineDestroys, FakeEndedInAHandler,
    ::testing::Values(Row<HandlerEndsTheFake>{"DestroysTheFake", HandlerEndsTheFake::kDestroysIt},
                      Row<HandlerEndsTheFake>{"DestroysAndMakesAFresh", HandlerEndsTheFake::kDestroysItAndMakesAFresh}),
    RowName());

// The same handler, with the system's threads; the host then calls
// DestroyFakeRtcEngine itself outside handlers, which returns once the
// destroy has ended and both fakes are gone, and then makes an engine: that
// one's fake is fresh and stays.
TEST_F(EngineDestroys, DestroyFakeRtcEngineOutsideHandlersLeavesNothingOfTheOldFakeRunning) {
  runWithin(30, [] {
    HostHandler shutDown;
    void* oldSdk = shutDownInsideAHandler(shutDown);
    ASSERT_NE(oldSdk, nullptr);
    DestroyFakeRtcEngine();
    EXPECT_FALSE(isLiveFake(oldSdk));

    void* next = CreateDebugApiEngine();
    ASSERT_NE(next, nullptr);
    HostHandler listener;
    registerEngineHandler(next, listener);
    EXPECT_EQ(fire(next, kConnectionLost), TOVU_OK);
    EXPECT_EQ(listener.calls.load(), 1);
    DestroyDebugApiEngine(next);
  });
}

// Who destroys the fake once every engine of a round has begun to go.
enum class FakeEndedBy { kTheLastHandler, kTheHost };

class RoundsOfEnginesGoingWithTheirFake : public Table<FakeEndedBy> {};

// Each round: four engines on the current fake (two debug engines, a plain
// one that owns the fake, and one on the fake that CreateFakeRtcEngine
// answered, as the host's own), and three handlers, each fired on a thread
// of its own: each debug engine's destroys its engine, and the handler of
// the host's engine destroys both plain engines (a trigger on the fake
// reaches only the newest engine handler registered there). The last
// handler to destroy an engine destroys the fake too, or the host does, as
// soon as every engine's destroy has begun. Once that has returned the host
// makes the next round's engines, on a fresh fake, while the old round's
// destroys may still run, and another thread waits for destroys over and
// over. Nothing of an old fake is used after it went (the sanitizers
// watch), the new engines hear their events, and nothing hangs.
TEST_P(RoundsOfEnginesGoingWithTheirFake, NothingOfAnOldFakeRunsOn) {
  const FakeEndedBy by = GetParam().kind;
  runWithin(30, [by] {
    std::atomic<bool> stop{false};
    std::thread awaiter([&stop] {
      while (!stop.load()) {
        AwaitTovuApiEngineDestroys();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
    forAWhile(kChanceToShow, 20, [by] {
      void* fake = CreateFakeRtcEngine();
      void* engines[4] = {CreateDebugApiEngine(), CreateDebugApiEngine(), CreateTovuApiEngine(nullptr),
                          CreateTovuApiEngine(fake)};
      for (void* e : engines) ASSERT_NE(e, nullptr);
      // The engines each handler destroys.
      const std::vector<void*> destroys[3] = {{engines[0]}, {engines[1]}, {engines[2], engines[3]}};
      void* const registeredOn[3] = {engines[0], engines[1], engines[3]};
      HostHandler handlers[3];
      std::atomic<int> gone{0};
      std::atomic<bool> fakeDestroyed{false};
      for (int i = 0; i < 3; ++i) {
        const std::vector<void*>& mine = destroys[i];
        HostHandler& self = handlers[i];
        self.body = [&mine, &self, &gone, &fakeDestroyed, by](EventParam*) {
          if (self.calls.load() != 1) return;
          for (void* e : mine) {
            DestroyTovuApiEngine(e);
            if (gone.fetch_add(1) + 1 == 4 && by == FakeEndedBy::kTheLastHandler) {
              DestroyFakeRtcEngine();
              fakeDestroyed = true;
            }
          }
        };
        registerEngineHandler(registeredOn[i], self);
      }
      std::vector<std::thread> firing;
      firing.emplace_back([&engines] { fire(engines[0], kConnectionLost); });
      firing.emplace_back([&engines] { fire(engines[1], kConnectionLost); });
      firing.emplace_back([fake] { fireOnSdk(fake, kConnectionLost); });
      if (by == FakeEndedBy::kTheHost) {
        EXPECT_TRUE(eventually([&] { return gone.load() == 4; })) << "a handler never heard its event";
        DestroyFakeRtcEngine();
        EXPECT_FALSE(isLiveFake(fake)) << "the old fake outlived the destroys that used it";
      } else {
        EXPECT_TRUE(eventually([&] { return fakeDestroyed.load(); })) << "a handler never heard its event";
      }
      // The next round's engines, made while the old ones' destroys run.
      void* next = CreateDebugApiEngine();
      void* nextPlain = CreateTovuApiEngine(nullptr);
      HostHandler listener;
      registerEngineHandler(next, listener);
      EXPECT_EQ(fire(next, kConnectionLost), TOVU_OK);
      for (std::thread& t : firing) t.join();
      AwaitTovuApiEngineDestroys();
      EXPECT_EQ(fire(next, kConnectionLost), TOVU_OK);
      EXPECT_EQ(listener.calls.load(), 2);
      for (HostHandler& h : handlers) EXPECT_EQ(h.calls.load(), 1);
      DestroyTovuApiEngine(nextPlain);
      DestroyDebugApiEngine(next);
    });
    stop = true;
    awaiter.join();
    DestroyFakeRtcEngine();
  });
}

INSTANTIATE_TEST_SUITE_P(FakeDestroyedBy, RoundsOfEnginesGoingWithTheirFake,
                         ::testing::Values(Row<FakeEndedBy>{"TheLastHandler", FakeEndedBy::kTheLastHandler},
                                           Row<FakeEndedBy>{"TheHost", FakeEndedBy::kTheHost}),
                         RowName());

// ---------------------------------------------------------------------------
// One count of engine destroys under way

// A host's own SDK engine whose unregistration of an event handler, once
// armed, enters a gate.
class HeldSdkEngine : public velmo::rtc::FakeIRtcEngine {
 public:
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    if (armed.load()) gate.enter(kConditionLimit);
    return velmo::rtc::FakeIRtcEngine::unregisterEventHandler(handler);
  }

  std::atomic<bool> armed{false};
  Gate gate;
};

// With no thread for the rest of a destroy (the system refused one), another
// host thread's engine creation takes the destroy off the waiting list and
// runs it. While it runs, the destroy is under way: a DestroyFakeRtcEngine
// from inside a handler leaves the fake for that destroy's end instead of
// deleting it at once, and AwaitTovuApiEngineDestroys returns only once it
// has ended.
TEST_F(EngineDestroys, ADestroyRunByAnotherThreadStillCounts) {
  runWithin(30, [] {
    velmo::tovu::setApiEngineTeardownThreadStart(&refuseThread);
    void* fake = CreateFakeRtcEngine();
    ASSERT_TRUE(isLiveFake(fake));
    HeldSdkEngine held;
    velmo::rtc::FakeIRtcEngine other;
    void* going = CreateTovuApiEngine(asSdk(&held));
    void* staying = CreateTovuApiEngine(asSdk(&other));
    ASSERT_TRUE(going && staying);
    HostHandler goingHandler;
    registerEngineHandler(going, goingHandler);
    HostHandler stayingHandler;
    registerEngineHandler(staying, stayingHandler);

    stayingHandler.body = [going](EventParam*) { DestroyTovuApiEngine(going); };
    ASSERT_EQ(fireOnSdk(asSdk(&other), kConnectionLost), TOVU_OK);
    held.armed = true;
    tovu_test::ThreadGroup creator;
    creator.add([&other] { DestroyTovuApiEngine(CreateTovuApiEngine(asSdk(&other))); });
    ASSERT_TRUE(held.gate.awaitEntered(kConditionLimit)) << "the creation ran the destroy that found no thread";

    stayingHandler.body = [](EventParam*) { DestroyFakeRtcEngine(); };
    ASSERT_EQ(fireOnSdk(asSdk(&other), kConnectionLost), TOVU_OK);
    EXPECT_TRUE(isLiveFake(fake)) << "the fake was deleted while a destroy was under way";

    held.gate.open();
    AwaitTovuApiEngineDestroys();
    EXPECT_FALSE(isLiveFake(fake)) << "the fake goes as that destroy ends";
    creator.join();
    DestroyTovuApiEngine(staying);
  });
}

// Where DestroyFakeRtcEngine is called.
enum class FakeDestroyedFrom {
  kTheHost,         // the host's thread, outside handlers, while the handler works on
  kTheSameHandler,  // the handler that destroyed the engine, right after
};

class FakeDestroyedBehindAParkedDestroy : public Table<FakeDestroyedFrom> {};

// Engine A, made on a fake SDK engine from CreateFakeRtcEngine, alone uses a
// recorder of it. A handler of engine X (on another SDK engine) destroys A:
// the recorder's SDK destroy waits for that handler's delivery, and so does
// the rest of A's destroy. The fake is destroyed meanwhile, by the host or
// by that very handler: it goes only once A's destroy, which still calls it,
// has ended (outside handlers DestroyFakeRtcEngine waits for the handed-off
// destroys as AwaitTovuApiEngineDestroys does; inside a handler the fake
// goes as the last of them ends). The sanitizer watches for a call into
// the freed fake.
TEST_P(FakeDestroyedBehindAParkedDestroy, TheFakeOutlivesTheDestroy) {
  const FakeDestroyedFrom by = GetParam().kind;
  runWithin(60, [by] {
    void* fake = CreateFakeRtcEngine();
    ASSERT_TRUE(isLiveFake(fake));
    auto* elsewhere = new velmo::rtc::FakeIRtcEngine();
    void* a = CreateTovuApiEngine(fake);
    void* x = CreateTovuApiEngine(asSdk(elsewhere));
    ASSERT_TRUE(a && x);
    HostHandler ofA;
    registerEngineHandler(a, ofA);
    HostHandler ofRecorder;
    const std::string handle = createRecorder(a);
    ASSERT_TRUE(aRecorder(handle));
    ASSERT_EQ(HostFixture::callOn(a, kSetRecorderObserver, recorder(handle), ofRecorder.address()).result, kZero);
    HostHandler lingering;
    registerEngineHandler(x, lingering);
    bool liveInTheHandler = false;
    const Lingered out = hostCallWhileAHandlerLingers(
        by == FakeDestroyedFrom::kTheHost ? HostCall::kWaitsForTheHandler : HostCall::kWaitsForNoHandler, lingering,
        [&] {
          DestroyTovuApiEngine(a);
          if (by == FakeDestroyedFrom::kTheSameHandler) {
            DestroyFakeRtcEngine();
            liveInTheHandler = isLiveFake(fake);
          }
        },
        [elsewhere] { fireOnSdk(asSdk(elsewhere), kConnectionLost); },
        [by] {
          if (by == FakeDestroyedFrom::kTheHost) DestroyFakeRtcEngine();
          return Answer{TOVU_OK, json(), ""};
        });
    if (by == FakeDestroyedFrom::kTheHost) {
      EXPECT_TRUE(out.handlerEndedFirst) << "DestroyFakeRtcEngine returned while a destroy that still calls the fake "
                                            "waited for the handler's delivery";
    } else {
      EXPECT_TRUE(liveInTheHandler) << "the fake went while a destroy on it waited for the handler's delivery";
    }
    AwaitTovuApiEngineDestroys();
    EXPECT_FALSE(isLiveFake(fake)) << "the fake outlived the destroys";
    ofA.freed = true;
    ofRecorder.freed = true;
    lingering.body = nullptr;
    DestroyTovuApiEngine(x);
    EXPECT_EQ(ofA.lateCalls.load(), 0);
    EXPECT_EQ(ofRecorder.lateCalls.load(), 0);
    delete elsewhere;
  });
}

INSTANTIATE_TEST_SUITE_P(
    EngineDestroys, FakeDestroyedBehindAParkedDestroy,
    ::testing::Values(Row<FakeDestroyedFrom>{"ByTheHost", FakeDestroyedFrom::kTheHost},
                      Row<FakeDestroyedFrom>{"ByTheSameHandler", FakeDestroyedFrom::kTheSameHandler}),
    RowName());

// ---------------------------------------------------------------------------
// A host's own SDK engine

// A host's own SDK engine that records the calls it gets after the host has
// released it.
class HostSdkEngine : public velmo::rtc::FakeIRtcEngine {
 public:
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    unregistered.fetch_add(1);
    if (released.load()) lateCalls.fetch_add(1);
    return velmo::rtc::FakeIRtcEngine::unregisterEventHandler(handler);
  }
  std::atomic<bool> released{false};
  std::atomic<int> unregistered{0};
  std::atomic<int> lateCalls{0};
};

// Who runs the rest of the destroys begun inside handlers.
enum class Starts { kSystems, kHeldBack, kRefused };

struct Hosts {
  int threads;  // host threads, each racing the others' hand-offs and waits
  int rounds;   // at most, each within kChanceToShow
  Starts starts;
};

class HostsOwnSdkEngine : public Table<Hosts> {};

// Host threads each, once or over and over: make an SDK engine of their own
// and an API engine on it, fire an event whose handler destroys that API
// engine and waits for that destroy (which from inside a handler returns at
// once), fire again (no handler hears it any more), wait for the destroys,
// and delete the SDK engine and the handler at once. Each wait races the
// others' hand-offs (and, with no thread for a destroy, runs others'
// destroys or waits for another waiter running its own). Once it has
// returned, the library is done with the SDK engine: it took its handler
// back once, and calls it no more; nothing of the destroy touches the
// deleted SDK engine or handler (the sanitizers watch), and the handler was
// called once.
TEST_P(HostsOwnSdkEngine, IsLeftAloneOnceTheDestroysAreAwaited) {
  const Hosts c = GetParam().kind;
  runWithin(30, [&c] {
    if (c.starts == Starts::kHeldBack) velmo::tovu::setApiEngineTeardownThreadStart(&HeldTeardownThreads::start);
    if (c.starts == Starts::kRefused) velmo::tovu::setApiEngineTeardownThreadStart(&refuseThread);
    auto host = [&c] {
      forAWhile(kChanceToShow, c.rounds, [&c] {
        auto* sdk = new HostSdkEngine();
        void* engine = CreateTovuApiEngine(asSdk(sdk));
        ASSERT_NE(engine, nullptr);
        auto* handler = new HostHandler();
        handler->body = [engine](EventParam*) {
          DestroyTovuApiEngine(engine);
          AwaitTovuApiEngineDestroys();  // at once, inside a handler
        };
        registerEngineHandler(engine, *handler);
        EXPECT_EQ(fireOnSdk(asSdk(sdk), kConnectionLost), TOVU_OK);
        fireOnSdk(asSdk(sdk), kConnectionLost);  // reaches no handler any more
        if (c.starts == Starts::kHeldBack) HeldTeardownThreads::gate.open();
        AwaitTovuApiEngineDestroys();
        sdk->released = true;
        if (c.starts == Starts::kHeldBack) HeldTeardownThreads::joinAll();
        EXPECT_EQ(sdk->unregistered.load(), 1);
        EXPECT_EQ(sdk->lateCalls.load(), 0);
        EXPECT_EQ(handler->calls.load(), 1);
        delete handler;
        delete sdk;
      });
    };
    std::vector<std::thread> hosts;
    for (int i = 0; i < c.threads; ++i) hosts.emplace_back(host);
    for (std::thread& t : hosts) t.join();
  });
}

INSTANTIATE_TEST_SUITE_P(Threads, HostsOwnSdkEngine,
                         ::testing::Values(Row<Hosts>{"OneHostSystemThreads", {1, 1, Starts::kSystems}},
                                           Row<Hosts>{"OneHostHeldBack", {1, 1, Starts::kHeldBack}},
                                           Row<Hosts>{"FourRacingHostsSystemThreads", {4, 30, Starts::kSystems}},
                                           Row<Hosts>{"FourRacingHostsRefused", {4, 30, Starts::kRefused}}),
                         RowName());

}  // namespace engine_destroys
}  // namespace tovu_media_objects_test
