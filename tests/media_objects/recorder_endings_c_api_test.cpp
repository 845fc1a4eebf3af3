// How a host's use of a recorder, or of an engine, ends while handlers and
// other host threads still work with it, over an SDK engine whose recorders
// really end: a destroy by handle waits for the handlers through that
// handle, handlers of one delivery that destroy and create the recorder
// again get a working one, an engine's destroy waits for no handler of
// another engine, and a destroy waits for the calls through the recorder
// that other threads have in the SDK.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "c_api_fixture.h"
#include "ending_recorder_support.h"
#include "fake_rtc_engine.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace recorder_endings {

using tovu_test::EndingRecorderEngine;

// Every test leaves no engine destroy under way.
class RecorderEndings : public ::testing::Test {
 protected:
  void TearDown() override {
    runWithin(30, [] { AwaitTovuApiEngineDestroys(); });
  }
};

template <typename Kind>
class Table : public RecorderEndings, public ::testing::WithParamInterface<Row<Kind>> {};

// ---------------------------------------------------------------------------
// A handle ended by the host while a handler through it still runs

// What the host's thread calls by the handle, outside handlers, once the
// handler of another object has destroyed the recorder.
enum class Ending {
  kDestroy,
  kDestroyTwice,  // a destroy, then a second one, which answers -2
  kUnset,         // an unset of the handler that still runs
};

struct HandleEnding {
  bool handlerCreatesAgain;  // else the host creates the recorder again first
  Ending ending;
};

class HandleEndedWhileItsHandlerRuns : public Table<HandleEnding> {};

// Engines A and B on one SDK engine use the stream's recorder (B keeps it
// alive at the SDK, so that no SDK destroy waits for anything here). A's
// handler X, which the SDK's thread is running, works on. Meanwhile a
// handler of A's engine destroys a player, whose SDK destroy keeps A's
// thread busy, and destroys the recorder, whose SDK side (the wait for X
// among it) queues behind the player's; it or the host then creates the
// recorder again: the same handle, a new wrapper. The host's destroy (or
// unset) by that handle returns only once X has returned: the handle named
// the wrapper X runs through, and the host may free X as soon as the call
// has returned.
TEST_P(HandleEndedWhileItsHandlerRuns, ReturnsOnceTheHandlerHasReturned) {
  const HandleEnding c = GetParam().kind;
  runWithin(60, [c] {
    auto* sdk = new EndingRecorderEngine();
    void* a = CreateTovuApiEngine(asSdk(sdk));
    void* b = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_TRUE(a && b);
    HostHandler x;
    const std::string handle = createRecorder(a);
    ASSERT_EQ(createRecorder(b), handle);
    ASSERT_TRUE(useRecorder(a, handle, x));
    const int id = createPlayer(a);

    std::mutex mutex;
    std::condition_variable cv;
    bool running = false;
    bool hostCalling = false;
    bool hostReturned = false;
    bool handlerEnded = false;
    // X works on for kChanceToShow once the host's call has begun: a call
    // that does not wait for it returns meanwhile. It lets the player's
    // destroy go as it ends, so that a call that waits for it ends then.
    x.body = [&](EventParam*) {
      if (x.calls.load() != 1) return;
      {
        std::unique_lock<std::mutex> lock(mutex);
        running = true;
        cv.notify_all();
        cv.wait_for(lock, kConditionLimit, [&] { return hostCalling; });
        cv.wait_for(lock, kChanceToShow, [&] { return hostReturned; });
        handlerEnded = true;
      }
      sdk->playerDestroyHeld.open();
    };
    HostHandler restarting;
    registerEngineHandler(a, restarting);
    restarting.body = [&](EventParam*) {
      EXPECT_EQ(HostFixture::callOn(a, kDestroyPlayer, player(id)).result, kZero);
      EXPECT_EQ(destroyRecorder(a, handle), kZero);
      if (c.handlerCreatesAgain) {
        EXPECT_EQ(createRecorder(a), handle);
      }
    };

    sdk->holdPlayerDestroys = true;
    std::thread sdkThread([sdk] { sdk->deliverRecorderState(); });
    bool started = false;
    {
      std::unique_lock<std::mutex> lock(mutex);
      started = cv.wait_for(lock, kConditionLimit, [&] { return running; });
    }
    EXPECT_TRUE(started) << "the recorder's event never reached X";
    EXPECT_EQ(fireOnSdk(asSdk(sdk), kConnectionLost), TOVU_OK);
    EXPECT_TRUE(sdk->playerDestroyHeld.awaitEntered(kConditionLimit)) << "A's thread never began the player's destroy";
    if (!c.handlerCreatesAgain) {
      EXPECT_EQ(createRecorder(a), handle);
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      hostCalling = true;
      cv.notify_all();
    }
    if (c.ending == Ending::kUnset) {
      EXPECT_EQ(HostFixture::callOn(a, kUnsetRecorderObserver, recorder(handle), x.address()).result, kZero);
    } else {
      EXPECT_EQ(destroyRecorder(a, handle), kZero);
    }
    bool handlerEndedFirst = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      handlerEndedFirst = handlerEnded;
      hostReturned = true;
      cv.notify_all();
    }
    x.freed = true;
    if (c.ending == Ending::kDestroyTwice) {
      EXPECT_EQ(destroyRecorder(a, handle), kNoSuchRecorder);
    }
    sdkThread.join();
    EXPECT_TRUE(handlerEndedFirst) << "the host's call returned while a handler through the handle still ran";

    sdk->holdPlayerDestroys = false;
    sdk->playerDestroyHeld.open();
    drainDeferredSdkCalls(a);
    sdk->deliverRecorderState();
    EXPECT_EQ(x.lateCalls.load(), 0) << "X was called after the host's call had returned";
    restarting.body = nullptr;
    x.body = nullptr;
    DestroyTovuApiEngine(a);
    DestroyTovuApiEngine(b);
    expectNoRecorderMisused(*sdk);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(
    RecorderEndings, HandleEndedWhileItsHandlerRuns,
    ::testing::Values(Row<HandleEnding>{"Destroy", {true, Ending::kDestroy}},
                      Row<HandleEnding>{"SecondDestroy", {true, Ending::kDestroyTwice}},
                      Row<HandleEnding>{"Unset", {true, Ending::kUnset}},
                      Row<HandleEnding>{"HostCreatesAgainThenDestroys", {false, Ending::kDestroy}}),
    RowName());

// ---------------------------------------------------------------------------
// Two handlers of one delivery: the first destroys the recorder, the second
// creates it again

// How the SDK's destroy, were it to begin between the two handlers, is
// given the chance to.
enum class Chance {
  kHeldDestroy,  // it would be held at the SDK, and the second handler waits to see it there
  kRounds,       // round after round, with nothing held
};

struct Restarts {
  Chance chance;
  int rounds;
};

class RestartByTwoHandlersOfOneEvent : public Table<Restarts> {};

// An engine has two handlers of one event, called one after the other on
// the SDK's thread in one delivery. The first destroys the recorder; the
// second creates it again, sets its handler, starts and stops it. The
// destroy was made inside that delivery, so its SDK side has not begun when
// the second handler creates: the create takes the recorder back, every
// round answers a working recorder, and the SDK never destroys it.
TEST_P(RestartByTwoHandlersOfOneEvent, AnswersAWorkingRecorderEveryRound) {
  const Restarts c = GetParam().kind;
  const bool held = c.chance == Chance::kHeldDestroy;
  runWithin(60, [c, held] {
    auto* sdk = new EndingRecorderEngine();
    void* engine = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_NE(engine, nullptr);
    HostHandler ofRecorder;
    std::string handle = createRecorder(engine);
    ASSERT_TRUE(useRecorder(engine, handle, ofRecorder));

    int failed = 0;
    bool began = false;
    HostHandler destroying;
    HostHandler creating;
    registerEngineHandler(engine, destroying);
    ASSERT_EQ(HostFixture::callOn(engine, kRegisterEngineHandler, "{}", creating.address()).code, TOVU_OK);
    destroying.body = [&](EventParam*) {
      if (destroyRecorder(engine, handle) != kZero) ++failed;
    };
    creating.body = [&](EventParam*) {
      // The SDK's destroy, were it to begin now, would be held there.
      if (held) began = sdk->destroyHeld.awaitEntered(kChanceToShow);
      handle = createRecorder(engine);
      if (held) {
        sdk->holdDestroys = false;
        sdk->destroyHeld.open();
      }
      if (!useRecorder(engine, handle, ofRecorder)) ++failed;
    };
    sdk->holdDestroys = held;
    ASSERT_TRUE(fireRounds(asSdk(sdk), engine, c.rounds));
    destroying.body = nullptr;
    creating.body = nullptr;
    EXPECT_EQ(destroying.calls.load(), c.rounds);
    EXPECT_EQ(creating.calls.load(), c.rounds);
    EXPECT_FALSE(began) << "the SDK began destroying the recorder between the handlers of one delivery";
    EXPECT_EQ(failed, 0) << "rounds that did not answer a working recorder, of " << c.rounds;
    expectTakenBackUntilItsEngineGoes(*sdk, engine);
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(RecorderEndings, RestartByTwoHandlersOfOneEvent,
                         ::testing::Values(Row<Restarts>{"SdkDestroyHeld", {Chance::kHeldDestroy, 1}},
                                           Row<Restarts>{"Rounds", {Chance::kRounds, 300}}),
                         RowName());

// ---------------------------------------------------------------------------
// Several handlers bringing one recorder down

// Where the two handlers run.
enum class Deliveries {
  kOne,  // two handlers of one event, in one delivery
  kTwo,  // one handler, in two deliveries of its event, one after the other
};

// How the second handler lets B's use of the recorder go.
enum class LetsGo {
  kEngine,              // it destroys B
  kRecorderThenEngine,  // it destroys B's recorder, then B
};

struct BringingDown {
  Deliveries deliveries;
  LetsGo letsGo;
};

class RecorderBroughtDownBySeveralHandlers : public Table<BringingDown> {};

// Plain engines A and B use the stream's recorder; C, on the same SDK
// engine, does not yet. A handler of C destroys A's player (its SDK destroy
// is held, and A's thread with it) and then A, and returns: A's destroy,
// handed off, waits behind the player's. Another handler of C lets B's use
// of the recorder go; then A's destroy goes on and lets the recorder's last
// use go while that handler still runs, and later in it the handler creates
// the stream's recorder through C, sets its handler, starts and stops it.
// A handler let the recorder go, so its SDK destroy waits for that
// handler's end: the create takes the recorder back and answers a working
// recorder, and the SDK destroys it once, when C goes.
TEST_P(RecorderBroughtDownBySeveralHandlers, ACreateInTheLastOfThemAnswersAWorkingRecorder) {
  const BringingDown c = GetParam().kind;
  runWithin(60, [c] {
    auto* sdk = new EndingRecorderEngine();
    void* a = CreateTovuApiEngine(asSdk(sdk));
    void* b = CreateTovuApiEngine(asSdk(sdk));
    void* creator = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_TRUE(a && b && creator);
    HostHandler ofA;
    HostHandler ofB;
    HostHandler ofCreator;
    // B's bridge holds the recorder now: the recorder has no observer once
    // B's wrapper has let it go.
    const std::string handle = shareRecorder(a, ofA, b, ofB);
    ASSERT_TRUE(aRecorder(handle)) << "A and B never shared the recorder";
    const int id = createPlayer(a);

    bool began = false;
    bool working = false;
    std::string again;
    auto letAGo = [&] {
      EXPECT_EQ(HostFixture::callOn(a, kDestroyPlayer, player(id)).result, kZero);
      DestroyTovuApiEngine(a);
    };
    auto letBGoAndCreate = [&] {
      EXPECT_TRUE(sdk->playerDestroyHeld.awaitEntered(kConditionLimit)) << "A's thread never began the player's destroy";
      if (c.letsGo == LetsGo::kRecorderThenEngine) {
        EXPECT_EQ(destroyRecorder(b, handle), kZero);
      }
      DestroyTovuApiEngine(b);
      EXPECT_TRUE(eventually([sdk] { return !sdk->recorderObserved(); })) << "B's wrapper never let the recorder go";
      sdk->playerDestroyHeld.open();
      // A's destroy goes on now; the SDK's destroy of the recorder, were it
      // to begin, would be held there.
      began = sdk->destroyHeld.awaitEntered(kChanceToShow);
      again = createRecorder(creator);
      sdk->holdDestroys = false;
      sdk->destroyHeld.open();
      working = useRecorder(creator, again, ofCreator);
    };
    HostHandler first;
    HostHandler second;
    registerEngineHandler(creator, first);
    if (c.deliveries == Deliveries::kOne) {
      ASSERT_EQ(HostFixture::callOn(creator, kRegisterEngineHandler, "{}", second.address()).code, TOVU_OK);
      first.body = [&](EventParam*) { letAGo(); };
      second.body = [&](EventParam*) { letBGoAndCreate(); };
    } else {
      first.body = [&](EventParam*) {
        if (first.calls.load() == 1) {
          letAGo();
        } else {
          letBGoAndCreate();
        }
      };
    }
    sdk->holdPlayerDestroys = true;
    sdk->holdDestroys = true;
    ASSERT_EQ(fireOnSdk(asSdk(sdk), kConnectionLost), TOVU_OK);
    if (c.deliveries == Deliveries::kTwo) {
      ASSERT_EQ(fireOnSdk(asSdk(sdk), kConnectionLost), TOVU_OK);
    }
    AwaitTovuApiEngineDestroys();
    first.body = nullptr;
    second.body = nullptr;
    EXPECT_FALSE(began) << "the SDK began destroying the recorder while a handler that let it go still ran";
    EXPECT_TRUE(working) << "the create inside the handler answered \"" << again << "\"";
    expectNoRecorderMisused(*sdk);
    DestroyTovuApiEngine(creator);
    EXPECT_EQ(sdk->destroys.load(), 1);
    expectNoRecorderMisused(*sdk);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(
    RecorderEndings, RecorderBroughtDownBySeveralHandlers,
    ::testing::Values(
        Row<BringingDown>{"TwoHandlersOfOneDelivery", {Deliveries::kOne, LetsGo::kEngine}},
        Row<BringingDown>{"OneHandlerInTwoDeliveries", {Deliveries::kTwo, LetsGo::kEngine}},
        Row<BringingDown>{"OneHandlerInTwoDeliveriesRecorderFirst", {Deliveries::kTwo, LetsGo::kRecorderThenEngine}}),
    RowName());

// ---------------------------------------------------------------------------
// A host's engine destroy beside another engine's handler that waits for
// the host

// Where the engine whose handler waits is.
enum class Sdks { kOneSdkEngine, kTwoSdkEngines };

class EngineDestroyedBesideAWaitingHandler : public Table<Sdks> {};

// A handler of engine E2 destroys E1's recorder (E1 its only user) and then
// waits for the host's thread, as a handler that hands work to a UI thread
// and waits for it does: it works on until the host's destroy of E1 has
// returned, giving up only after kConditionLimit. That destroy, outside
// handlers, waits for no handler of another engine; once the handler has
// returned, everything ends cleanly.
TEST_P(EngineDestroyedBesideAWaitingHandler, ReturnsWithoutWaitingForTheHandler) {
  const Sdks sdks = GetParam().kind;
  runWithin(60, [sdks] {
    auto* sdk = new EndingRecorderEngine();
    auto* elsewhere = sdks == Sdks::kTwoSdkEngines ? new velmo::rtc::FakeIRtcEngine() : nullptr;
    void* const sdkOfE2 = elsewhere ? asSdk(elsewhere) : asSdk(sdk);
    void* e1 = CreateTovuApiEngine(asSdk(sdk));
    void* e2 = CreateTovuApiEngine(sdkOfE2);
    ASSERT_TRUE(e1 && e2);
    HostHandler ofRecorder;
    const std::string handle = createRecorder(e1);
    ASSERT_TRUE(useRecorder(e1, handle, ofRecorder));
    HostHandler waiting;
    registerEngineHandler(e2, waiting);

    const Lingered out = hostCallWhileAHandlerLingers(
        HostCall::kWaitsForNoHandler, waiting, [&] { EXPECT_EQ(destroyRecorder(e1, handle), kZero); },
        [sdkOfE2] { fireOnSdk(sdkOfE2, kConnectionLost); },
        [e1] {
          DestroyTovuApiEngine(e1);
          return Answer{TOVU_OK, json(), ""};
        });
    EXPECT_FALSE(out.handlerEndedFirst) << "the host's destroy of E1 waited for a handler of E2";
    DestroyTovuApiEngine(e2);
    AwaitTovuApiEngineDestroys();
    EXPECT_EQ(sdk->destroys.load(), 1);
    expectNoRecorderMisused(*sdk);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    delete elsewhere;
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(RecorderEndings, EngineDestroyedBesideAWaitingHandler,
                         ::testing::Values(Row<Sdks>{"OnOneSdkEngine", Sdks::kOneSdkEngine},
                                           Row<Sdks>{"OnTwoSdkEngines", Sdks::kTwoSdkEngines}),
                         RowName());

// ---------------------------------------------------------------------------
// A call by a recorder's handle racing its destroy on another host thread

// One host thread creates the recorder, publishes its handle and destroys
// it; another calls start and stop by that handle, and its start is in the
// SDK (held there) when the destroy is made. The SDK's destroy waits for
// that start: it is not made, and the destroy does not return, while the
// start is held; once the start has returned the destroy completes, no call
// has reached an ended recorder, and a call by the handle answers -2.
TEST_F(RecorderEndings, ADestroyWaitsForACallThroughTheRecorderOnAnotherThread) {
  runWithin(60, [] {
    auto* sdk = new EndingRecorderEngine();
    void* engine = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_NE(engine, nullptr);
    std::mutex mutex;
    std::condition_variable cv;
    std::string published;
    std::atomic<bool> destroyReturned{false};
    sdk->holdStarts = true;
    std::thread owner([&] {
      const std::string handle = createRecorder(engine);
      {
        std::lock_guard<std::mutex> lock(mutex);
        published = handle;
        cv.notify_all();
      }
      EXPECT_TRUE(sdk->startHeld.awaitEntered(kConditionLimit)) << "the start never reached the SDK";
      EXPECT_EQ(destroyRecorder(engine, handle), kZero);
      destroyReturned = true;
    });
    std::thread caller([&] {
      std::string handle;
      {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait_for(lock, kConditionLimit, [&] { return !published.empty(); });
        handle = published;
      }
      startRecorder(engine, handle);
      HostFixture::callOn(engine, kStopRecording, recorder(handle));
    });

    EXPECT_TRUE(sdk->startHeld.awaitEntered(kConditionLimit));
    // The destroy begins now; were it not to wait for the start, the SDK
    // would end the recorder meanwhile, or the destroy would return.
    const bool endedMeanwhile =
        eventually([&] { return sdk->destroys.load() != 0 || destroyReturned.load(); }, kChanceToShow);
    sdk->holdStarts = false;
    sdk->startHeld.open();
    EXPECT_FALSE(endedMeanwhile) << "the recorder was destroyed while a start through it was in the SDK";
    EXPECT_TRUE(eventually([&] { return destroyReturned.load(); })) << "the destroy never completed";
    owner.join();
    caller.join();
    EXPECT_EQ(sdk->destroys.load(), 1);
    EXPECT_EQ(startRecorder(engine, published).result, kNoSuchRecorder);
    expectNoRecorderMisused(*sdk);
    DestroyTovuApiEngine(engine);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    delete sdk;
  });
}

}  // namespace recorder_endings
}  // namespace tovu_media_objects_test
