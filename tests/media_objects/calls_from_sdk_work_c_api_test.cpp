// Calls that a host's SDK engine makes into the library from inside the
// library's own work (a handed-off destroy's SDK calls, a task of an
// engine's queue, an observer's attach or detach in its slot's turn, a
// recorder's start or destroy), as a host sees them through the exports:
// the waits for handed-off destroys and for the fake SDK engine's end
// return at once there, and so do the recorder's creates, sets, unsets and
// destroys; none of them reaches a recorder that the SDK has ended.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include "c_api_fixture.h"
#include "calling_back_sdk.h"
#include "ending_recorder_support.h"
#include "fake_rtc_engine.h"
#include "impl/api_engine_teardowns.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace calls_from_sdk_work {

using tovu_test::EndingRecorderEngine;
using tovu_test::Gate;

template <typename Kind>
class Table : public NoDestroyLeft, public ::testing::WithParamInterface<Row<Kind>> {};

class CallsFromSdkWork : public NoDestroyLeft {};

// ---------------------------------------------------------------------------
// A wait that the host's SDK engine runs inside an SDK call made for an
// engine that goes

// The SDK call that runs the wait.
enum class SdkCall { kUnregisterEventHandler, kDestroyMediaRecorder, kDestroyMediaPlayer };
// The wait it runs.
enum class Wait { kAwaitTovuApiEngineDestroys, kDestroyFakeRtcEngine };
// Who destroys the engine, and so who makes the SDK call.
enum class Destroyer {
  // The engine's own handler: the handed-off destroy makes the call for
  // what the engine holds (its handler, its recorder, its player).
  kItsOwnHandler,
  // The engine's handler destroys the recorder or the player by its handle
  // (the SDK's side goes to the engine's queue, whose thread makes the
  // call), and the call begins; then a handler of another engine destroys
  // the engine, whose destroy waits for that call. The removal of the
  // engine's handler is made by that destroy itself.
  kAnotherEnginesHandler,
  // The engine's handler destroys its recorder by its handle and then its
  // engine, as a handler that shuts a session down does.
  kItsOwnHandlerAfterItsRecorder,
};

At placeOf(SdkCall call) {
  switch (call) {
    case SdkCall::kUnregisterEventHandler:
      return At::kUnregistering;
    case SdkCall::kDestroyMediaRecorder:
      return At::kRecorderDestroy;
    case SdkCall::kDestroyMediaPlayer:
      break;
  }
  return At::kPlayerDestroy;
}

using WaitCase = std::tuple<Row<Destroyer>, Row<SdkCall>, Row<Wait>, Row<TeardownThreads>>;

class WaitInAGoingEnginesSdkCall : public NoDestroyLeft, public ::testing::WithParamInterface<WaitCase> {};

// An engine on the host's SDK engine, with a recorder (in use where a
// handler destroys it by its handle) or a player where the row's call
// needs one, goes as the row says. In the SDK call, once the engine's
// destroy has been handed off, the host's SDK engine runs a wait: on a
// thread that runs a handed-off destroy, or in a task of the engine's
// queue that such a destroy waits for, the wait acts as inside a handler
// and returns at once (it does not wait for the destroy it runs in or holds
// up). The destroy runs on the system's thread, or, with the thread
// refused, on the host's thread in its next engine creation outside
// handlers. Then AwaitTovuApiEngineDestroys returns outside handlers, the
// fake made by CreateFakeRtcEngine, destroyed inside the SDK call, is gone
// once it has, and the SDK saw no recorder misused.
TEST_P(WaitInAGoingEnginesSdkCall, ReturnsAtOnce) {
  struct {
    Destroyer destroyer;
    SdkCall call;
    Wait wait;
    TeardownThreads threads;
  } const c{std::get<0>(GetParam()).kind, std::get<1>(GetParam()).kind, std::get<2>(GetParam()).kind,
            std::get<3>(GetParam()).kind};
  runWithin(30, [&c] {
    if (c.threads == TeardownThreads::kRefused) velmo::tovu::setApiEngineTeardownThreadStart(&refuseThread);
    void* fake = c.wait == Wait::kDestroyFakeRtcEngine ? CreateFakeRtcEngine() : nullptr;
    if (fake) {
      ASSERT_TRUE(isLiveFake(fake));
    }
    auto* sdk = new CallingBackEngine();
    auto* elsewhere = new velmo::rtc::FakeIRtcEngine();
    void* engine = CreateTovuApiEngine(asSdk(sdk));
    void* x = CreateTovuApiEngine(asSdk(elsewhere));
    ASSERT_TRUE(engine && x);
    HostHandler handler;
    registerEngineHandler(engine, handler);
    HostHandler ofRecorder;
    std::string handle;
    int id = -1;
    if (c.call == SdkCall::kDestroyMediaRecorder) {
      handle = createRecorder(engine);
      ASSERT_TRUE(aRecorder(handle)) << "no recorder";
      if (c.destroyer != Destroyer::kItsOwnHandler) {
        ASSERT_TRUE(useRecorder(engine, handle, ofRecorder));
      }
    }
    if (c.call == SdkCall::kDestroyMediaPlayer) {
      id = createPlayer(engine);
      ASSERT_GE(id, 0);
    }

    // Opened once the engine's destroy has been handed off: a call on the
    // engine's queue that began before is one that the destroy waits for.
    Gate handedOff;
    std::mutex mutex;
    std::thread::id waitThread;
    std::atomic<bool> waitBegan{false};
    std::atomic<int> waitsReturned{0};
    sdk->arm(placeOf(c.call), [&] {
      {
        std::lock_guard<std::mutex> lock(mutex);
        waitThread = std::this_thread::get_id();
      }
      waitBegan = true;
      handedOff.enter(kConditionLimit);
      if (c.wait == Wait::kAwaitTovuApiEngineDestroys) {
        AwaitTovuApiEngineDestroys();
      } else {
        DestroyFakeRtcEngine();
      }
      waitsReturned.fetch_add(1);
    });
    auto destroyEngine = [engine, &handedOff] {
      DestroyTovuApiEngine(engine);
      handedOff.open();
    };
    handler.body = [&](EventParam*) {
      if (c.destroyer != Destroyer::kItsOwnHandler && c.call == SdkCall::kDestroyMediaRecorder) {
        EXPECT_EQ(destroyRecorder(engine, handle), kZero);
      }
      if (c.destroyer != Destroyer::kItsOwnHandler && c.call == SdkCall::kDestroyMediaPlayer) {
        EXPECT_EQ(HostFixture::callOn(engine, kDestroyPlayer, player(id)).result, kZero);
      }
      if (c.destroyer != Destroyer::kAnotherEnginesHandler) destroyEngine();
    };
    HostHandler ofX;
    ofX.body = [&](EventParam*) { destroyEngine(); };
    registerEngineHandler(x, ofX);

    if (c.destroyer != Destroyer::kAnotherEnginesHandler || c.call != SdkCall::kUnregisterEventHandler) {
      EXPECT_EQ(fireOnSdk(asSdk(sdk), kConnectionLost), TOVU_OK);
      EXPECT_EQ(handler.calls.load(), 1);
    }
    if (c.destroyer == Destroyer::kAnotherEnginesHandler) {
      if (c.call != SdkCall::kUnregisterEventHandler) {
        EXPECT_TRUE(handedOff.awaitEntered(kConditionLimit)) << "the SDK's destroy never began";
      }
      EXPECT_EQ(fireOnSdk(asSdk(elsewhere), kConnectionLost), TOVU_OK);
    }
    // With the thread refused, the host's next engine creation outside
    // handlers runs the destroy that found none, on a host thread.
    velmo::rtc::FakeIRtcEngine another;
    std::thread host;
    if (c.threads == TeardownThreads::kRefused) {
      host = std::thread([&another] { DestroyTovuApiEngine(CreateTovuApiEngine(asSdk(&another))); });
    }
    const std::thread::id hostThread = host.get_id();
    EXPECT_TRUE(eventually([&] { return waitsReturned.load() != 0; }))
        << "the wait inside the SDK call has not returned (began: " << waitBegan.load()
        << "): it waits for the destroy it runs in or holds up";
    if (host.joinable()) host.join();
    AwaitTovuApiEngineDestroys();
    EXPECT_TRUE(waitBegan.load()) << "the SDK call was never made";
    EXPECT_EQ(waitsReturned.load(), 1);
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (c.threads == TeardownThreads::kRefused) {
        EXPECT_EQ(waitThread, hostThread) << "the host's creation did not run the destroy";
      } else {
        EXPECT_NE(waitThread, std::this_thread::get_id()) << "the SDK call was made on the host's thread";
      }
    }
    if (fake) {
      EXPECT_FALSE(isLiveFake(fake)) << "the fake outlived the destroys under way when it was destroyed";
    }
    expectNoRecorderMisused(*sdk);
    handler.body = nullptr;
    ofX.body = nullptr;
    DestroyTovuApiEngine(x);
    delete elsewhere;
    delete sdk;
  });
}

const Row<SdkCall> kSdkCalls[] = {{"UnregisterEventHandler", SdkCall::kUnregisterEventHandler},
                                  {"DestroyMediaRecorder", SdkCall::kDestroyMediaRecorder},
                                  {"DestroyMediaPlayer", SdkCall::kDestroyMediaPlayer}};
const Row<Wait> kWaits[] = {{"Awaits", Wait::kAwaitTovuApiEngineDestroys},
                            {"DestroysFake", Wait::kDestroyFakeRtcEngine}};
const Row<TeardownThreads> kSystemThread{"SystemThread", TeardownThreads::kSystems};

struct WaitCaseName {
  std::string operator()(const ::testing::TestParamInfo<WaitCase>& info) const {
    return std::string(std::get<1>(info.param).name) + std::get<2>(info.param).name + std::get<3>(info.param).name;
  }
};

INSTANTIATE_TEST_SUITE_P(
    ByItsOwnHandler, WaitInAGoingEnginesSdkCall,
    ::testing::Combine(::testing::Values(Row<Destroyer>{"ItsOwnHandler", Destroyer::kItsOwnHandler}),
                       ::testing::ValuesIn(kSdkCalls), ::testing::ValuesIn(kWaits),
                       ::testing::Values(kSystemThread, Row<TeardownThreads>{"RefusedThread", TeardownThreads::kRefused})),
    WaitCaseName());

INSTANTIATE_TEST_SUITE_P(
    ByAnotherEnginesHandler, WaitInAGoingEnginesSdkCall,
    ::testing::Combine(::testing::Values(Row<Destroyer>{"AnotherEnginesHandler", Destroyer::kAnotherEnginesHandler}),
                       ::testing::ValuesIn(kSdkCalls), ::testing::ValuesIn(kWaits), ::testing::Values(kSystemThread)),
    WaitCaseName());

INSTANTIATE_TEST_SUITE_P(
    ByItsHandlerAfterItsRecorder, WaitInAGoingEnginesSdkCall,
    ::testing::Combine(::testing::Values(Row<Destroyer>{"ItsOwnHandlerAfterItsRecorder",
                                                        Destroyer::kItsOwnHandlerAfterItsRecorder}),
                       ::testing::Values(kSdkCalls[1]), ::testing::Values(kWaits[0]),
                       ::testing::Values(kSystemThread)),
    WaitCaseName());

// ---------------------------------------------------------------------------
// The wait for handed-off destroys, made by the host's SDK engine from the
// library's recorder work while a handed-off destroy waits for a delivery

// What the host's thread calls through engine A's recorder, or on A; the
// host's SDK engine waits for the handed-off destroys from inside the SDK
// call the library makes for it.
enum class Through {
  kAStart,               // a start: a call through the recorder
  kAnAttach,             // the first set of a handler: the attach, in the slot's turn
  kTheDetachOfADestroy,  // a destroy by the handle: the detach, in the slot's turn
  // The lingering handler destroyed A's recorder, whose SDK destroy is held
  // for its delivery; the host destroys A, which makes that SDK destroy at
  // once on the host's thread, as the library's own work.
  kAHeldRecorderDestroyThatTheHostsEngineDestroyRuns,
};

At placeOf(Through through) {
  switch (through) {
    case Through::kAStart:
      return At::kStart;
    case Through::kAnAttach:
      return At::kObserverSet;
    case Through::kTheDetachOfADestroy:
      return At::kObserverCleared;
    case Through::kAHeldRecorderDestroyThatTheHostsEngineDestroyRuns:
      break;
  }
  return At::kRecorderDestroy;
}

class AwaitFromRecorderWork : public Table<Through> {};

// Engine E alone uses a recorder of its own SDK engine. A handler of engine
// X destroys E (and, in the last row, A's recorder first) and then works on
// until the host's call has returned: E's destroy, handed off, waits for
// that handler's delivery to end (its recorder's SDK destroy is held for
// it). Meanwhile the host's thread calls through engine A's recorder (or
// destroys A), and the host's SDK engine waits for the handed-off destroys
// from inside the SDK call that the library makes for it. From the host's
// SDK engine while the library's own work calls it (an observer's attach or
// detach, a call through a recorder, a recorder's destroy that a host's
// engine destroy runs on its thread), that wait returns at once; so the
// host's call returns while X's handler works on, and each SDK destroys its
// recorder once.
TEST_P(AwaitFromRecorderWork, ReturnsAtOnce) {
  const Through through = GetParam().kind;
  runWithin(60, [through] {
    auto* sdk = new CallingBackEngine();
    auto* sdkOfE = new EndingRecorderEngine();
    auto* elsewhere = new velmo::rtc::FakeIRtcEngine();
    void* a = CreateTovuApiEngine(asSdk(sdk));
    void* e = CreateTovuApiEngine(asSdk(sdkOfE));
    void* x = CreateTovuApiEngine(asSdk(elsewhere));
    ASSERT_TRUE(a && e && x);
    HostHandler ofE;
    ASSERT_TRUE(useRecorder(e, createRecorder(e), ofE));
    HostHandler ofA;
    const std::string handle = createRecorder(a);
    ASSERT_TRUE(aRecorder(handle));
    if (through != Through::kAnAttach) {
      ASSERT_TRUE(useRecorder(a, handle, ofA));
    }
    std::atomic<bool> awaited{false};
    sdk->arm(placeOf(through), [&awaited] {
      AwaitTovuApiEngineDestroys();
      awaited = true;
    });
    HostHandler lingering;
    registerEngineHandler(x, lingering);
    const bool held = through == Through::kAHeldRecorderDestroyThatTheHostsEngineDestroyRuns;
    const Lingered out = hostCallWhileAHandlerLingers(
        HostCall::kWaitsForNoHandler, lingering,
        [&] {
          if (held) {
            EXPECT_EQ(destroyRecorder(a, handle), kZero);
          }
          DestroyTovuApiEngine(e);
        },
        [elsewhere] { fireOnSdk(asSdk(elsewhere), kConnectionLost); },
        [&] {
          switch (through) {
            case Through::kAStart:
              return startRecorder(a, handle);
            case Through::kAnAttach:
              return setObserver(a, handle, ofA);
            case Through::kTheDetachOfADestroy:
              return HostFixture::callOn(a, kDestroyRecorder, recorder(handle));
            case Through::kAHeldRecorderDestroyThatTheHostsEngineDestroyRuns:
              break;
          }
          DestroyTovuApiEngine(std::exchange(a, nullptr));
          return Answer{TOVU_OK, json(), ""};
        });
    EXPECT_TRUE(awaited.load()) << "the host's SDK engine was never called there";
    EXPECT_FALSE(out.handlerEndedFirst) << "the wait for handed-off destroys, made by the host's SDK engine from the "
                                        << "library's recorder work, waited for another engine's handler";
    if (!held) {
      EXPECT_EQ(out.answer.result, kZero);
    }
    AwaitTovuApiEngineDestroys();
    ofE.freed = true;
    EXPECT_EQ(sdkOfE->destroys.load(), 1);
    expectNoRecorderMisused(*sdkOfE);
    EXPECT_EQ(sdkOfE->alive.load(), 0);
    DestroyTovuApiEngine(a);
    DestroyTovuApiEngine(x);
    ofA.freed = true;
    EXPECT_EQ(sdk->destroys.load(), 1);
    expectNoRecorderMisused(*sdk);
    EXPECT_EQ(sdk->alive.load(), 0);
    EXPECT_EQ(ofE.lateCalls.load() + ofA.lateCalls.load(), 0);
    delete elsewhere;
    delete sdkOfE;
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(SdkCalls, AwaitFromRecorderWork,
                         ::testing::Values(Row<Through>{"AStart", Through::kAStart},
                                           Row<Through>{"AnAttach", Through::kAnAttach},
                                           Row<Through>{"TheDetachOfADestroy", Through::kTheDetachOfADestroy},
                                           Row<Through>{"AHeldRecorderDestroyThatTheHostsEngineDestroyRuns",
                                                        Through::kAHeldRecorderDestroyThatTheHostsEngineDestroyRuns}),
                         RowName());

// ---------------------------------------------------------------------------
// The recorder called for from the host's SDK engine while it destroys it

// Who destroys the recorder, and so on which thread the SDK's destroy runs.
enum class RecorderDestroyer {
  kTheHost,              // the host, outside handlers: the host's thread
  kAHandler,             // a handler: the engine's thread
  kItsEngineInAHandler,  // a handler destroys the engine: that destroy's thread
};

// What the application does there.
enum class CallBack {
  kCreate,         // creates the stream's recorder again, through another engine
  kUnset,          // unsets its handler of the recorder
  kSecondDestroy,  // destroys the recorder too
  kAwaitDestroys,  // AwaitTovuApiEngineDestroys, which returns at once there
};

struct FromTheSdksDestroy {
  RecorderDestroyer destroyer;
  CallBack call;
};

// In a process of its own, with a watchdog: engine A uses the recorder and
// destroys it (or goes); the SDK's destroy, before it ends the recorder,
// calls back on its own thread, as a host that tells its application of the
// recorder's end there, and the application acts on it at once. Ends with
// 0 once that call has returned (nothing there is to wait for: the destroy
// it could wait for is this thread's), and everything else with it, and
// the SDK saw no recorder misused.
[[noreturn]] void callFromTheSdksDestroy(FromTheSdksDestroy c) {
  Watchdog dog("a call made from the SDK's destroy of a recorder, or what led to it, never returned");
  auto* sdk = new CallingBackEngine();
  void* a = CreateTovuApiEngine(asSdk(sdk));
  void* b = CreateTovuApiEngine(asSdk(sdk));
  if (!a || !b) std::_Exit(kSetUpFailed);
  HostHandler ofRecorder;
  const std::string handle = createRecorder(a);
  if (!useRecorder(a, handle, ofRecorder)) std::_Exit(kSetUpFailed);
  Signal answered;
  sdk->arm(At::kRecorderDestroy, [&] {
    switch (c.call) {
      case CallBack::kCreate:
        createRecorder(b);
        break;
      case CallBack::kUnset:
        HostFixture::callOn(a, kUnsetRecorderObserver, recorder(handle), ofRecorder.address());
        break;
      case CallBack::kSecondDestroy:
        destroyRecorder(a, handle);
        break;
      case CallBack::kAwaitDestroys:
        AwaitTovuApiEngineDestroys();
        break;
    }
    answered.raise();
  });
  HostHandler inside;
  inside.body = [&](EventParam*) {
    if (c.destroyer == RecorderDestroyer::kAHandler) destroyRecorder(a, handle);
    if (c.destroyer == RecorderDestroyer::kItsEngineInAHandler) DestroyTovuApiEngine(a);
  };
  registerEngineHandler(b, inside);
  if (c.destroyer == RecorderDestroyer::kTheHost) {
    destroyRecorder(a, handle);
  } else {
    fireOnSdk(asSdk(sdk), kConnectionLost);
  }
  if (!answered.await(kConditionLimit)) std::_Exit(kNeverCalledBack);
  AwaitTovuApiEngineDestroys();
  if (c.destroyer != RecorderDestroyer::kItsEngineInAHandler) DestroyTovuApiEngine(a);
  inside.body = nullptr;
  DestroyTovuApiEngine(b);
  dog.finish();
  std::_Exit(recordersEndedCleanly(*sdk) ? 0 : kMisused);
}

class CalledFromTheSdksDestroy : public ::testing::TestWithParam<Row<FromTheSdksDestroy>> {};

TEST_P(CalledFromTheSdksDestroy, TheCallReturns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(callFromTheSdksDestroy(GetParam().kind), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    SdkCalls, CalledFromTheSdksDestroy,
    ::testing::Values(
        Row<FromTheSdksDestroy>{"CreateInTheHostsDestroy", {RecorderDestroyer::kTheHost, CallBack::kCreate}},
        Row<FromTheSdksDestroy>{"CreateInAHandlersDestroy", {RecorderDestroyer::kAHandler, CallBack::kCreate}},
        Row<FromTheSdksDestroy>{"CreateInItsEnginesDestroy",
                                {RecorderDestroyer::kItsEngineInAHandler, CallBack::kCreate}},
        Row<FromTheSdksDestroy>{"UnsetInTheHostsDestroy", {RecorderDestroyer::kTheHost, CallBack::kUnset}},
        Row<FromTheSdksDestroy>{"UnsetInAHandlersDestroy", {RecorderDestroyer::kAHandler, CallBack::kUnset}},
        Row<FromTheSdksDestroy>{"SecondDestroyInTheHostsDestroy",
                                {RecorderDestroyer::kTheHost, CallBack::kSecondDestroy}},
        Row<FromTheSdksDestroy>{"AwaitInItsEnginesDestroy",
                                {RecorderDestroyer::kItsEngineInAHandler, CallBack::kAwaitDestroys}}),
    RowName());

// ---------------------------------------------------------------------------
// A create made from a handed-off destroy's call into the host's SDK engine
// while the host's own engine destroy has that recorder's SDK destroy running

// Besides the common exit codes: the create answered nothing.
constexpr int kCreateAnsweredNothing = 6;

// In a process of its own, with a watchdog: engine C alone uses the
// recorder; a handler of another SDK engine's engine destroys engine A,
// whose handed-off destroy reaches the host's SDK engine in the removal of
// A's handler and waits there. The host destroys C outside handlers: the
// SDK's destroy of the recorder begins on the host's thread (and, with
// `awaitInDestroy`, waits there for A's destroy, as a host that tells its
// application that engines went does; else it is held there). Then the SDK
// engine, still in A's removal, creates the recorder through engine B, as a
// host that moves its recording to the engine that stays does. The
// library's own destroy work waits for nothing that may wait for it: the
// create returns, and so does everything else. Ends with 0 when all
// returned, the create answered a working recorder (or, from destroy work
// that may not wait, "0") and the SDK saw no recorder misused.
[[noreturn]] void createFromAHandedOffDestroy(bool awaitInDestroy) {
  Watchdog dog("a create made from a handed-off destroy, or what led to it, never returned");
  auto* sdk = new CallingBackEngine();
  auto* elsewhere = new velmo::rtc::FakeIRtcEngine();
  void* a = CreateTovuApiEngine(asSdk(sdk));
  void* b = CreateTovuApiEngine(asSdk(sdk));
  void* c = CreateTovuApiEngine(asSdk(sdk));
  void* x = CreateTovuApiEngine(asSdk(elsewhere));
  if (!a || !b || !c || !x) std::_Exit(kSetUpFailed);
  HostHandler ofA;
  registerEngineHandler(a, ofA);
  HostHandler ofC;
  const std::string handle = createRecorder(c);
  if (!useRecorder(c, handle, ofC)) std::_Exit(kSetUpFailed);
  sdk->holdDestroys = !awaitInDestroy;
  Signal inRemoval;
  Signal inRecorderDestroy;
  Gate proceed;
  std::atomic<bool> createReturned{false};
  std::string created;
  sdk->arm(At::kUnregistering, [&] {
    inRemoval.raise();
    proceed.pass(kConditionLimit);
    created = createRecorder(b);
    createReturned = true;
  });
  sdk->arm(At::kRecorderDestroy, [&] {
    inRecorderDestroy.raise();
    if (awaitInDestroy) AwaitTovuApiEngineDestroys();
  });
  HostHandler goer;
  goer.body = [a](EventParam*) { DestroyTovuApiEngine(a); };
  registerEngineHandler(x, goer);
  fireOnSdk(asSdk(elsewhere), kConnectionLost);
  if (!inRemoval.await(kConditionLimit)) std::_Exit(kNeverCalledBack);
  std::thread host([c] { DestroyTovuApiEngine(c); });
  if (!inRecorderDestroy.await(kConditionLimit)) std::_Exit(kNeverCalledBack);
  if (!awaitInDestroy) sdk->destroyHeld.awaitEntered(kConditionLimit);
  proceed.open();
  if (!awaitInDestroy) {
    // The create meets the SDK's destroy running on the host's thread; let
    // it go on.
    eventually([&] { return createReturned.load(); }, kChanceToShow);
    sdk->holdDestroys = false;
    sdk->destroyHeld.open();
  }
  host.join();
  AwaitTovuApiEngineDestroys();
  dog.finish();
  goer.body = nullptr;
  DestroyTovuApiEngine(b);
  DestroyTovuApiEngine(x);
  if (!recordersEndedCleanly(*sdk)) std::_Exit(kMisused);
  std::_Exit(created.empty() ? kCreateAnsweredNothing : 0);
}

class CreateInAHandedOffDestroy : public ::testing::TestWithParam<Row<bool>> {};

TEST_P(CreateInAHandedOffDestroy, ReturnsWhileTheHostsDestroyMakesTheSdksDestroy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(createFromAHandedOffDestroy(GetParam().kind), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(SdkCalls, CreateInAHandedOffDestroy,
                         ::testing::Values(Row<bool>{"SdkDestroyHeld", false},
                                           Row<bool>{"SdkDestroyAwaitsTheHandedOffDestroys", true}),
                         RowName());

// ---------------------------------------------------------------------------
// Recorder calls that the host's SDK engine makes from inside an observer's
// attach or detach, in the slot's turn

// Engine A alone uses the recorder. The host sets a handler on it: the
// library attaches A's bridge, and the host's SDK engine, as it takes the
// bridge, tells the host, which destroys the recorder by A's handle from
// there. The destroy answers 0 at once; made in the slot's turn, its SDK
// side follows on A's queue once that turn is over. The set, once the SDK's
// attach has returned, detaches the bridge of the wrapper that is gone
// while the recorder lives, and nothing calls the recorder after the SDK's
// destroy.
TEST_F(CallsFromSdkWork, ADestroyFromTheAttachOfItsOwnObserverLeavesNoLateCall) {
  runWithin(60, [] {
    auto* sdk = new CallingBackEngine();
    void* a = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_NE(a, nullptr);
    const std::string handle = createRecorder(a);
    ASSERT_TRUE(aRecorder(handle));
    json destroyed;
    sdk->arm(At::kObserverSet, [&] { destroyed = destroyRecorder(a, handle); });
    HostHandler first;
    const Answer set = setObserver(a, handle, first);
    first.freed = true;
    EXPECT_EQ(destroyed, kZero) << "the destroy made from the SDK's attach";
    drainDeferredSdkCalls(a);
    EXPECT_EQ(sdk->destroys.load(), 1);
    EXPECT_EQ(sdk->lateCalls.load(), 0) << "the set called the recorder that the destroy made from inside its attach "
                                         << "had ended (set answered " << set.text << ")";
    EXPECT_EQ(sdk->destroyedAgain.load(), 0);
    // A create answers a new recorder, which works and is heard.
    HostHandler second;
    const std::string again = createRecorder(a);
    EXPECT_TRUE(useRecorder(a, again, second)) << "a create afterwards answered \"" << again << "\"";
    EXPECT_TRUE(sdk->deliverRecorderState());
    EXPECT_EQ(second.calls.load(), 1);
    EXPECT_EQ(first.lateCalls.load(), 0);
    DestroyTovuApiEngine(a);
    EXPECT_EQ(sdk->destroys.load(), 2);
    expectNoRecorderMisused(*sdk);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    delete sdk;
  });
}

// Engine A alone uses the recorder. A host thread sets a handler on it: the
// library attaches A's bridge in the slot's turn, and the host's SDK engine,
// as it takes the bridge, tells the host. Meanwhile another host thread sets
// a second handler through the same handle: a call through the recorder
// already under way, which waits for that turn. From inside the attach the
// host then destroys the recorder by A's handle. A destroy made from the
// library's own work (an observer's attach) returns at once; the recorder's
// SDK destroy waits for the calls through it under way on other threads.
// Here that call waits for the turn that the destroy is made in: the
// destroy must not wait for it. Ends with 0 when both sets and the destroy
// returned and the SDK saw no misuse.
[[noreturn]] void destroyFromAnAttachWhileASetWaitsForItsTurn() {
  Watchdog dog("a destroy made from an attach waited for a set through the recorder that waits for that attach");
  auto* sdk = new CallingBackEngine();
  void* a = CreateTovuApiEngine(asSdk(sdk));
  if (!a) std::_Exit(kSetUpFailed);
  const std::string handle = createRecorder(a);
  if (!aRecorder(handle)) std::_Exit(kSetUpFailed);
  HostHandler first;
  HostHandler second;
  std::atomic<bool> secondReturned{false};
  std::atomic<bool> destroyed{false};
  std::thread other;
  sdk->arm(At::kObserverSet, [&] {
    other = std::thread([&] {
      setObserver(a, handle, second);
      secondReturned = true;
    });
    // The second set waits for this attach's turn: it cannot return
    // meanwhile, and this is its chance to be under way when the destroy
    // is made.
    eventually([&] { return secondReturned.load(); }, kChanceToShow);
    destroyRecorder(a, handle);
    destroyed = true;
  });
  setObserver(a, handle, first);
  if (other.joinable()) other.join();
  if (!destroyed.load()) std::_Exit(kNeverCalledBack);
  DestroyTovuApiEngine(a);
  dog.finish();
  std::_Exit(recordersEndedCleanly(*sdk) ? 0 : kMisused);
}

TEST(DestroyFromAnAttach, WaitsForNoSetThatWaitsForThatAttach) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(destroyFromAnAttachWhileASetWaitsForItsTurn(), ::testing::ExitedWithCode(0), "");
}

// Engine A alone uses the recorder, with a handler set on it. The host
// destroys it by A's handle: the library detaches A's bridge, and the
// host's SDK engine, as it lets the bridge go, tells the host, which
// creates the stream's recorder again through A from there and sets a new
// handler on it. The recorder's destroy is decided but not begun: the
// create takes it back and answers the same, working recorder; the SDK
// destroys nothing until A goes, and the handler freed once the destroy
// returned is not called again.
TEST_F(CallsFromSdkWork, ACreateFromTheDetachOfTheLastUseTakesTheRecorderBack) {
  runWithin(60, [] {
    auto* sdk = new CallingBackEngine();
    void* a = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_NE(a, nullptr);
    HostHandler first;
    const std::string handle = createRecorder(a);
    ASSERT_TRUE(useRecorder(a, handle, first));
    std::string again;
    json setAgain;
    HostHandler second;
    sdk->arm(At::kObserverCleared, [&] {
      again = createRecorder(a);
      setAgain = setObserver(a, again, second).result;
    });
    EXPECT_EQ(destroyRecorder(a, handle), kZero);
    first.freed = true;
    EXPECT_EQ(again, handle) << "the create made from the detach did not take the recorder back";
    EXPECT_EQ(setAgain, kZero);
    drainDeferredSdkCalls(a);
    EXPECT_TRUE(sdk->deliverRecorderState()) << "the recorder that the create took back has no observer";
    EXPECT_EQ(second.calls.load(), 1) << "the handler set from the detach is not heard";
    EXPECT_EQ(first.lateCalls.load(), 0) << "a handler was called after its recorder's destroy had returned";
    expectTakenBackUntilItsEngineGoes(*sdk, a);
    delete sdk;
  });
}

// ---------------------------------------------------------------------------
// Every way a recorder's use ends, racing every way it is created again,
// with the host's SDK engine calling back from the starts

// Over one SDK engine whose recorders end, at once and for a while, every
// ending of EveryEndingAtOnce, with each round's handler deleted as soon as
// the call that ended its use has returned (so that a later call of it, or
// one still running, is a use of freed memory that the sanitizer reports);
// besides, every start calls back from the SDK: the host creates the
// recorder through a keeper engine there (a create from the library's own
// work: it may answer "0", never waits) and destroys it again by the handle
// it got. Nothing deadlocks, no create outside handlers answers "0", no
// call reaches a recorder the SDK ended, none is destroyed twice, no
// deleted handler is touched, and once every engine has gone the library
// holds no recorder.
TEST_F(CallsFromSdkWork, EveryEndingWhileTheSdkCallsBackFromTheStarts) {
  runWithin(120, [] {
    auto* sdk = new CallingBackEngine();
    auto* elsewhere = new velmo::rtc::FakeIRtcEngine();
    void* keeper = CreateTovuApiEngine(asSdk(sdk));
    EveryEndingAtOnce endings(*sdk, *elsewhere);
    ASSERT_TRUE(keeper && endings.made());
    std::atomic<int> fromStarts{0};
    sdk->everyStart = [&] {
      const std::string handle = createRecorder(keeper);
      if (aRecorder(handle)) destroyRecorder(keeper, handle);
      fromStarts.fetch_add(1);
    };
    const int none =
        endings.run({[] { return new HostHandler(); }, [](HostHandler* handler) { delete handler; }});
    sdk->everyStart = nullptr;
    EXPECT_EQ(none, 0) << "creates outside handlers that answered no recorder";
    EXPECT_GT(fromStarts.load(), 0);
    DestroyTovuApiEngine(keeper);
    endings.destroyEngines();
    AwaitTovuApiEngineDestroys();
    sdk->deliverRecorderState();
    EXPECT_EQ(endings.ofKeeper.lateCalls.load(), 0);
    expectNoRecorderMisused(*sdk);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    delete elsewhere;
    delete sdk;
  });
}

}  // namespace calls_from_sdk_work
}  // namespace tovu_media_objects_test
