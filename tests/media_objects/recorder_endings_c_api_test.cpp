// How the uses of one recorder end while handlers and other host threads
// still work with it, over SDK engines whose recorders really end. A
// destroy or unset by a handle waits for the handlers through that handle;
// several handlers bringing the recorder down leave a create in the last of
// them a working recorder; an engine's destroy waits for no handler of
// another engine; the SDK's destroy waits for every call through the
// recorder that is in the SDK, the host's or a handler's, whoever ends the
// last use. And every ending at once, by many hands, leaves no late call,
// no second destroy, and no create outside handlers that answers "0".
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

    CreatedLater later{};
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
      later = createLaterInTheDelivery(*sdk, creator, ofCreator);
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
    EXPECT_FALSE(later.destroyBegan) << "the SDK began destroying the recorder while a handler that let it go still ran";
    EXPECT_TRUE(later.working) << "the create inside the handler answered \"" << later.handle << "\"";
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
// A call through the recorder in the SDK while its last use ends

// Who ends the recorder's last use, engine A's.
enum class Ender {
  kHostByHandle,     // the host destroys A's recorder
  kHostByEngine,     // the host destroys A
  kHandlerByHandle,  // a handler of another engine destroys A's recorder
  kHandlerByEngine,  // a handler of another engine destroys A (handed off)
};

struct CallHeld {
  bool shared;  // B uses the recorder too, and the call goes through B's handle
  Ender ender;
};

class ACallInTheSdkHoldsTheDestroy : public Table<CallHeld> {};

// Engine A uses the stream's recorder, alone or with B (each with a handler
// set on it, B last). A host thread calls start and stop by the handle (A's
// when alone, else B's), and its start is held in the SDK. Then B's use
// ends (the host destroys B's recorder: the start goes on) and A's, the
// last, by the ender. The SDK's destroy waits for the start: it is not made
// (and a host's ending call does not return) while the start is held; once
// the start has returned it is made, once. Calls by the caller's handle
// then answer -2, and nothing reaches an ended recorder.
TEST_P(ACallInTheSdkHoldsTheDestroy, TheSdkDestroyFollowsTheCall) {
  const CallHeld c = GetParam().kind;
  const bool inHandler = c.ender == Ender::kHandlerByHandle || c.ender == Ender::kHandlerByEngine;
  const bool byEngine = c.ender == Ender::kHostByEngine || c.ender == Ender::kHandlerByEngine;
  runWithin(60, [c, inHandler, byEngine] {
    auto* sdk = new EndingRecorderEngine();
    auto* elsewhere = new velmo::rtc::FakeIRtcEngine();
    void* a = CreateTovuApiEngine(asSdk(sdk));
    void* b = c.shared ? CreateTovuApiEngine(asSdk(sdk)) : nullptr;
    void* other = CreateTovuApiEngine(asSdk(elsewhere));
    ASSERT_TRUE(a && other && (b || !c.shared));
    HostHandler ofA;
    HostHandler ofB;
    const std::string handle = c.shared ? shareRecorder(a, ofA, b, ofB) : createRecorder(a);
    ASSERT_TRUE(aRecorder(handle));
    void* const caller = c.shared ? b : a;

    sdk->holdStarts = true;
    Answer started{};
    std::thread callerThread([&] {
      started = startRecorder(caller, handle);
      HostFixture::callOn(caller, kStopRecording, recorder(handle));
    });
    EXPECT_TRUE(sdk->startHeld.awaitEntered(kConditionLimit)) << "the start never reached the SDK";
    if (c.shared) {
      EXPECT_EQ(destroyRecorder(b, handle), kZero);
    }
    auto endA = [a, &handle, byEngine] {
      if (byEngine) {
        DestroyTovuApiEngine(a);
      } else {
        EXPECT_EQ(destroyRecorder(a, handle), kZero);
      }
    };
    std::atomic<bool> endReturned{false};
    HostHandler ending;
    ending.body = [&](EventParam*) { endA(); };
    registerEngineHandler(other, ending);
    std::thread host([&] {
      if (inHandler) {
        fireOnSdk(asSdk(elsewhere), kConnectionLost);
      } else {
        endA();
      }
      endReturned = true;
    });
    // Were the destroy not to wait for the start, the SDK would end the
    // recorder meanwhile (or the host's call would return).
    const bool endedMeanwhile = eventually(
        [&] { return sdk->destroys.load() != 0 || (!inHandler && endReturned.load()); }, kChanceToShow);
    sdk->holdStarts = false;
    sdk->startHeld.open();
    EXPECT_FALSE(endedMeanwhile) << "the recorder's destroy did not wait for a start through it in the SDK";
    EXPECT_TRUE(eventually([&] { return endReturned.load(); })) << "the ending call never returned";
    callerThread.join();
    host.join();
    EXPECT_EQ(started.result, kZero);
    if (!byEngine) drainDeferredSdkCalls(a);
    AwaitTovuApiEngineDestroys();
    EXPECT_TRUE(eventually([sdk] { return sdk->destroys.load() == 1; })) << "the SDK never destroyed the recorder";
    EXPECT_EQ(startRecorder(caller, handle).result, kNoSuchRecorder);
    EXPECT_EQ(HostFixture::callOn(caller, kStopRecording, recorder(handle)).result, kNoSuchRecorder);
    expectNoRecorderMisused(*sdk);
    ending.body = nullptr;
    if (!byEngine) DestroyTovuApiEngine(a);
    DestroyTovuApiEngine(b);
    DestroyTovuApiEngine(other);
    EXPECT_EQ(sdk->destroys.load(), 1);
    expectNoRecorderMisused(*sdk);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    delete elsewhere;
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(
    RecorderEndings, ACallInTheSdkHoldsTheDestroy,
    ::testing::Values(Row<CallHeld>{"OnlyUserHostDestroysTheRecorder", {false, Ender::kHostByHandle}},
                      Row<CallHeld>{"HostDestroysTheRecorder", {true, Ender::kHostByHandle}},
                      Row<CallHeld>{"HostDestroysTheEngine", {true, Ender::kHostByEngine}},
                      Row<CallHeld>{"HandlerDestroysTheRecorder", {true, Ender::kHandlerByHandle}},
                      Row<CallHeld>{"HandlerDestroysTheEngine", {true, Ender::kHandlerByEngine}}),
    RowName());

// Which engine's destroy makes the recorder's SDK destroy.
enum class MadeBy {
  // B's: B's destroy hands the recorder's slot to A's bridge (the SDK
  // holds that attach), A's use, the last, ends meanwhile by A's handle, and
  // its SDK destroy is left to B's hand-over.
  kTheHandOverOfTheEngineGoing,
  // A's: B's use ended by B's handle before; A's destroy ends the last use.
  kTheLastUsersEngineGoing,
};

class RecorderDestroyBesideAnotherEnginesCall : public Table<MadeBy> {};

// Engines A and B, on a host's SDK engine whose recorders end, use the
// stream's recorder, each with a handler set on it, B last (B's bridge holds
// it). A handler of the other engine (A's in the first row, B's in the
// second) starts the recorder through its engine's handle, and the SDK
// holds that start. Then the host destroys an engine, outside handlers, as
// the row says, and that destroy brings about the recorder's SDK destroy,
// which waits for the calls through the recorder under way: the handler's
// start. The SDK's destroy of a recorder never runs under a call through it,
// whoever makes the call: the engine's destroy returns once the start has
// returned and the SDK has destroyed the recorder, once.
TEST_P(RecorderDestroyBesideAnotherEnginesCall, TheSdkDestroyWaitsForTheOtherEnginesCall) {
  const MadeBy madeBy = GetParam().kind;
  runWithin(60, [madeBy] {
    auto* sdk = new EndingRecorderEngine();
    void* a = CreateTovuApiEngine(asSdk(sdk));
    void* b = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_TRUE(a && b);
    HostHandler ofA;
    HostHandler ofB;
    const std::string handle = shareRecorder(a, ofA, b, ofB);
    ASSERT_FALSE(handle.empty());
    const bool handOver = madeBy == MadeBy::kTheHandOverOfTheEngineGoing;
    void* const starter = handOver ? a : b;  // whose handler starts the recorder
    void* const going = handOver ? b : a;    // whose destroy the host makes
    HostHandler starting;
    registerEngineHandler(starter, starting);
    json started;
    starting.body = [&](EventParam*) {
      if (starting.calls.load() == 1) started = startRecorder(starter, handle).result;
    };
    sdk->holdStarts = true;
    tovu_test::ThreadGroup sdkThread;
    sdkThread.add([sdk] { fireOnSdk(asSdk(sdk), kConnectionLost); });
    ASSERT_TRUE(sdk->startHeld.awaitEntered(kConditionLimit)) << "the handler never started the recorder";

    if (handOver) {
      sdk->heldAttachAnswer = 0;
      sdk->holdAttach = true;
    } else {
      EXPECT_EQ(destroyRecorder(b, handle), kZero);
    }
    std::atomic<bool> gone{false};
    std::thread goingThread([&] {
      DestroyTovuApiEngine(going);
      gone = true;
    });
    json destroyedByA = kZero;
    std::atomic<bool> aReturned{false};
    std::thread destroyingA;
    if (handOver) {
      EXPECT_TRUE(sdk->attachHeld.awaitEntered(kConditionLimit)) << "B's destroy never offered the recorder to A";
      destroyingA = std::thread([&] {
        destroyedByA = destroyRecorder(a, handle);
        aReturned = true;
      });
      // A's handle names nothing once its destroy has begun; the rest of it,
      // up to leaving the SDK's destroy to the hand-over, makes no wait, and
      // it returns only once that SDK destroy has been made.
      EXPECT_TRUE(
          eventually([&] { return HostFixture::callOn(a, kStopRecording, recorder(handle)).result != kZero; }));
      EXPECT_FALSE(eventually([&] { return aReturned.load(); }, kChanceToShow))
          << "A's destroy returned while its SDK destroy was left to the hand-over";
      sdk->attachHeld.open();
    }
    EXPECT_FALSE(eventually([&] { return gone.load() || aReturned.load(); }, kChanceToShow))
        << "the engine's destroy (or A's destroy by its handle) returned while a call through the recorder it "
           "destroys was in the SDK";
    EXPECT_EQ(sdk->destroys.load(), 0) << "the SDK destroyed the recorder under a call through it";
    sdk->holdStarts = false;
    sdk->startHeld.open();
    sdkThread.join();
    goingThread.join();
    if (destroyingA.joinable()) destroyingA.join();
    EXPECT_EQ(started, kZero);
    EXPECT_EQ(destroyedByA, kZero);
    EXPECT_EQ(sdk->destroys.load(), 1);
    expectNoRecorderMisused(*sdk);
    starting.body = nullptr;
    DestroyTovuApiEngine(starter);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(
    RecorderEndings, RecorderDestroyBesideAnotherEnginesCall,
    ::testing::Values(Row<MadeBy>{"TheHandOverOfTheEngineGoing", MadeBy::kTheHandOverOfTheEngineGoing},
                      Row<MadeBy>{"TheLastUsersEngineGoing", MadeBy::kTheLastUsersEngineGoing}),
    RowName());

// ---------------------------------------------------------------------------
// Many hands on one stream's recorder at once

// Over one SDK engine whose recorders end, at once and for a while:
// - two host threads, each on an engine of its own, create the recorder,
//   set a handler made for this round, start and stop, then unset or
//   destroy it, and free the handler as soon as that has returned;
// - the recorder's handler of a third engine destroys the recorder and
//   creates it again from inside its events, or destroys and creates it
//   twice over;
// - a fourth thread makes engines that use the recorder and go, destroyed
//   by the host or from inside their own recorder's event (the first few
//   give their event a while to come first);
// - the SDK delivers the recorder's events all the while.
// No call reaches a recorder the SDK ended, none is destroyed twice, no
// create outside handlers answers "0", no freed handler is called (the
// sanitizer watches the freed ones), and once every engine has gone the
// library holds no recorder.
TEST_F(RecorderEndings, ManyHandsOnOneStreamsRecorder) {
  runWithin(60, [] {
    auto* sdk = new EndingRecorderEngine();
    void* hosts[2] = {CreateTovuApiEngine(asSdk(sdk)), CreateTovuApiEngine(asSdk(sdk))};
    void* restarter = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_TRUE(hosts[0] && hosts[1] && restarter);
    std::atomic<int> none{0};
    std::atomic<int> running{3};

    // The restarter's handler.
    std::mutex restartMutex;
    std::string restartHandle = createRecorder(restarter);
    HostHandler restarting;
    std::atomic<int> restarts{0};
    restarting.body = [&](EventParam*) {
      std::lock_guard<std::mutex> lock(restartMutex);
      const int round = restarts.fetch_add(1);
      for (int twice = 0; twice < 1 + round % 2; ++twice) {
        destroyRecorder(restarter, restartHandle);
        restartHandle = createRecorder(restarter);
        if (aRecorder(restartHandle)) {
          HostFixture::callOn(restarter, kSetRecorderObserver, recorder(restartHandle), restarting.address());
        }
      }
    };
    ASSERT_TRUE(useRecorder(restarter, restartHandle, restarting));

    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        const auto end = Clock::now() + kChanceToShow;
        for (int i = 0; i < 200 && (i < 20 || Clock::now() < end); ++i) {
          std::unique_ptr<HostHandler> handler(new HostHandler());
          const std::string handle = createRecorder(hosts[t]);
          if (!aRecorder(handle)) {
            none.fetch_add(1);
            continue;
          }
          useRecorder(hosts[t], handle, *handler);
          if (i % 2 == 0) {
            HostFixture::callOn(hosts[t], kUnsetRecorderObserver, recorder(handle), handler->address());
          } else {
            destroyRecorder(hosts[t], handle);
          }
          handler.reset();
        }
        running.fetch_sub(1);
      });
    }
    threads.emplace_back([&] {
      // The going engines that give their own event a while to destroy them
      // first: a few show the hand-off as well as many.
      constexpr int kWaitingForTheirEvent = 5;
      const auto end = Clock::now() + kChanceToShow;
      for (int i = 0; i < 100 && (i < 10 || Clock::now() < end); ++i) {
        void* going = CreateTovuApiEngine(asSdk(sdk));
        HostHandler handler;
        std::atomic<bool> armed{false};
        std::atomic<bool> claimed{false};
        std::atomic<bool> handedOff{false};
        handler.body = [&](EventParam*) {
          if (!armed.load() || claimed.exchange(true)) return;
          DestroyTovuApiEngine(going);
          handedOff = true;
        };
        const std::string handle = createRecorder(going);
        if (!aRecorder(handle)) none.fetch_add(1);
        useRecorder(going, handle, handler);
        armed = true;  // the host calls the engine no more
        const bool waits = i % 3 == 0 && i / 3 < kWaitingForTheirEvent;
        eventually([&] { return claimed.load(); }, std::chrono::milliseconds(waits ? 20 : 0));
        if (!claimed.exchange(true)) {
          DestroyTovuApiEngine(going);
        } else {
          // Once the handler has handed its destroy off, the wait for it
          // covers the handler's return: the handler may go then.
          EXPECT_TRUE(eventually([&] { return handedOff.load(); }));
          AwaitTovuApiEngineDestroys();
        }
      }
      running.fetch_sub(1);
    });
    threads.emplace_back([&] {
      while (running.load() != 0) sdk->deliverRecorderState();
    });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(none.load(), 0) << "creates outside handlers that answered no recorder";
    expectNoRecorderMisused(*sdk);
    DestroyTovuApiEngine(hosts[0]);
    DestroyTovuApiEngine(hosts[1]);
    DestroyTovuApiEngine(restarter);
    AwaitTovuApiEngineDestroys();
    expectNoRecorderMisused(*sdk);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    delete sdk;
  });
}

// Over one SDK engine whose recorders end, at once and for a while (see
// EveryEndingAtOnce::run):
// - two host threads, each on an engine of its own, create the recorder,
//   set a handler made for the round, start and stop, then end their use
//   by an unset, a destroy, or a destroy and a second destroy, and take the
//   handler as freed as soon as that has returned;
// - a third host thread makes an engine that uses the recorder with a
//   handler of its own, and a handler of another engine, on another SDK
//   engine's thread, destroys it and creates the recorder through a
//   long-lived engine in the same delivery; the host takes the going
//   engine's handler as freed once AwaitTovuApiEngineDestroys has returned;
// - the SDK delivers the recorder's events all the while.
// No handler taken as freed is called again, no call reaches a recorder the
// SDK ended, none is destroyed twice, no create outside handlers answers
// "0", and once every engine has gone the library holds no recorder.
TEST_F(RecorderEndings, EveryEndingAtOnceAroundOneRecorder) {
  runWithin(120, [] {
    auto* sdk = new EndingRecorderEngine();
    auto* elsewhere = new velmo::rtc::FakeIRtcEngine();
    EveryEndingAtOnce endings(*sdk, *elsewhere);
    ASSERT_TRUE(endings.made());
    // Kept to the end, so that a late call shows in its count.
    std::mutex handlersMutex;
    std::vector<std::unique_ptr<HostHandler>> handlers;
    const int none = endings.run({[&] {
                                    std::lock_guard<std::mutex> lock(handlersMutex);
                                    handlers.emplace_back(new HostHandler());
                                    return handlers.back().get();
                                  },
                                  [](HostHandler* handler) { handler->freed = true; }});
    EXPECT_EQ(none, 0) << "creates outside handlers that answered no recorder";
    endings.destroyEngines();
    AwaitTovuApiEngineDestroys();
    endings.ofKeeper.freed = true;
    sdk->deliverRecorderState();
    int late = endings.ofKeeper.lateCalls.load();
    for (const auto& h : handlers) late += h->lateCalls.load();
    EXPECT_EQ(late, 0) << "calls of handlers after the call that ended their use had returned";
    expectNoRecorderMisused(*sdk);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    delete elsewhere;
    delete sdk;
  });
}

}  // namespace recorder_endings
}  // namespace tovu_media_objects_test
