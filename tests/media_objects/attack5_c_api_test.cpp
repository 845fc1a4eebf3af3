// What a recorder destroyed inside a handler holds back until that handler
// returns, the recorder's create and destroy around it, the music content
// centre among plain engines, and the fake SDK engine's end, tried from the
// host's side through the exports, with the sanitizers watching.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "c_api_fixture.h"
#include "ending_recorder_support.h"
#include "fake_rtc_engine.h"
#include "teardown_support.h"
#include "tovu_log_capture.h"

namespace tovu_media_objects_test {
namespace attack5 {

using tovu_test::EndingRecorderEngine;

// Every test leaves no engine destroy under way.
class Attack5 : public ::testing::Test {
 protected:
  void TearDown() override {
    runWithin(30, [] { AwaitTovuApiEngineDestroys(); });
  }
};

template <typename Kind>
class Table : public Attack5, public ::testing::WithParamInterface<Row<Kind>> {};

// ---------------------------------------------------------------------------
// A shared slot handed over by a handler that then waits to hear it

// How the engine that holds the slot lets it go, from inside a handler of
// another engine.
enum class Lets { kItsHandlerOff, kItselfGo };

// The recorder of the engine that holds the slot.
enum class Recorder {
  kNone,
  kInUse,
  kDestroyedFirst,  // by the handler, before it lets the slot go
};

struct HandOver {
  Recorder recorder;
  Lets lets;
};

class HandOverAwaitedInAHandler : public Table<HandOver> {};

// Plain engines A and C share a host's SDK engine, whose audio encoded
// frame slot both register on (A last: A's registration holds it); A may
// have a recorder in use. A handler of a third engine, on another SDK engine,
// takes A's handler off the slot or destroys A, and then waits for C's
// handler to hear the frames the SDK streams meanwhile, as a handler that
// moves a session over waits for the other side to pick it up. The slot
// goes to C soon after, on a thread of the library's, whatever A's
// recorder.
TEST_P(HandOverAwaitedInAHandler, TheOtherEngineHearsWhileTheHandlerWaits) {
  const HandOver c = GetParam().kind;
  runWithin(60, [c] {
    auto* sdk = new EndingRecorderEngine();
    auto* elsewhere = new velmo::rtc::FakeIRtcEngine();
    void* a = CreateTovuApiEngine(asSdk(sdk));
    void* other = CreateTovuApiEngine(asSdk(sdk));
    void* mover = CreateTovuApiEngine(asSdk(elsewhere));
    ASSERT_TRUE(a && other && mover);
    HostHandler ofOther;
    HostHandler ofA;
    ASSERT_TRUE(registerEncoded(other, ofOther));
    ASSERT_TRUE(registerEncoded(a, ofA));
    HostHandler ofRecorder;
    const std::string handle = c.recorder == Recorder::kNone ? "" : createRecorder(a);
    if (c.recorder != Recorder::kNone) {
      ASSERT_TRUE(useRecorder(a, handle, ofRecorder));
    }

    bool heard = false;
    HostHandler moving;
    moving.body = [&](EventParam*) {
      if (c.recorder == Recorder::kDestroyedFirst) {
        EXPECT_EQ(destroyRecorder(a, handle), kZero);
      }
      if (c.lets == Lets::kItsHandlerOff) {
        EXPECT_EQ(HostFixture::callOn(a, kUnregisterEncoded, "{}", ofA.address()).result, kZero);
      } else {
        DestroyTovuApiEngine(a);
      }
      heard = eventually([&] { return ofOther.calls.load() != 0; }, std::chrono::seconds(3));
    };
    registerEngineHandler(mover, moving);
    {
      const FrameStream frames(asSdk(sdk), kEncodedFrame);
      ASSERT_EQ(fireOnSdk(asSdk(elsewhere), kConnectionLost), TOVU_OK);
    }
    EXPECT_TRUE(heard) << "the slot reached the other engine only once the handler waiting for it had returned";
    AwaitTovuApiEngineDestroys();
    moving.body = nullptr;
    expectNoRecorderMisused(*sdk);
    if (c.lets == Lets::kItsHandlerOff) DestroyTovuApiEngine(a);
    DestroyTovuApiEngine(other);
    DestroyTovuApiEngine(mover);
    EXPECT_EQ(sdk->alive.load(), 0);
    delete elsewhere;
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(
    Attack5, HandOverAwaitedInAHandler,
    ::testing::Values(Row<HandOver>{"HandlerOff", {Recorder::kInUse, Lets::kItsHandlerOff}},
                      Row<HandOver>{"RecorderDestroyedThenHandlerOff",
                                    {Recorder::kDestroyedFirst, Lets::kItsHandlerOff}},
                      Row<HandOver>{"EngineWithoutRecorderGoes", {Recorder::kNone, Lets::kItselfGo}},
                      Row<HandOver>{"EngineWithRecorderGoes", {Recorder::kInUse, Lets::kItselfGo}},
                      Row<HandOver>{"RecorderDestroyedThenEngineGoes", {Recorder::kDestroyedFirst, Lets::kItselfGo}}),
    RowName());

// ---------------------------------------------------------------------------
// A recorder destroyed by a handler that another handler's trigger reached

// A handler of another engine delivers A's recorder event on a thread it
// starts and joins; the recorder's handler, the outermost one of that
// thread, destroys the recorder and returns. The SDK's destroy follows soon
// after, while the outer handler still runs (it waits for the SDK's
// destroy, and gives up after a while). (Delivered on the outer handler's
// own thread, the destroy waits for the outer handler too: a create later
// in it takes the recorder back.)
TEST_F(Attack5, ADestroyInTheHandlerOfAThreadOfItsOwnFollowsItsReturn) {
  runWithin(60, [] {
    auto* sdk = new EndingRecorderEngine();
    auto* elsewhere = new velmo::rtc::FakeIRtcEngine();
    void* a = CreateTovuApiEngine(asSdk(sdk));
    void* outer = CreateTovuApiEngine(asSdk(elsewhere));
    ASSERT_TRUE(a && outer);
    HostHandler ofRecorder;
    const std::string handle = createRecorder(a);
    ASSERT_TRUE(useRecorder(a, handle, ofRecorder));
    ofRecorder.body = [&](EventParam*) {
      if (ofRecorder.calls.load() == 1) {
        EXPECT_EQ(destroyRecorder(a, handle), kZero);
      }
    };
    bool destroyedMeanwhile = false;
    HostHandler delivering;
    delivering.body = [&](EventParam*) {
      std::thread([sdk] { EXPECT_TRUE(sdk->deliverRecorderState()); }).join();
      destroyedMeanwhile = eventually([sdk] { return sdk->destroys.load() != 0; }, std::chrono::seconds(3));
    };
    registerEngineHandler(outer, delivering);
    ASSERT_EQ(fireOnSdk(asSdk(elsewhere), kConnectionLost), TOVU_OK);
    EXPECT_TRUE(destroyedMeanwhile) << "the SDK's destroy waited for the outer handler of another thread";
    drainDeferredSdkCalls(a);
    ofRecorder.body = nullptr;
    delivering.body = nullptr;
    EXPECT_EQ(sdk->destroys.load(), 1);
    expectNoRecorderMisused(*sdk);
    DestroyTovuApiEngine(a);
    DestroyTovuApiEngine(outer);
    EXPECT_EQ(sdk->alive.load(), 0);
    delete elsewhere;
    delete sdk;
  });
}

// ---------------------------------------------------------------------------
// A host's call about other objects while a handler that destroyed a
// recorder goes on

// What another handler, which has returned, left to engine A's thread, and
// what the host then calls.
enum class Left {
  kPlayerDestroyed,  // it destroyed A's player: the host destroys it again
  kNothing,          // the host creates the recorder that the working handler destroyed
};

class HostCallBesideALingeringHandler : public Table<Left> {};

// A handler of engine A destroys A's recorder and works on. Meanwhile a
// handler of another engine destroys one of A's other objects and returns,
// and the host calls about that object: the call waits at most for that
// object's destroy, whose handler has returned, and not for the handler
// that destroyed another recorder (it works on until the call returns).
TEST_P(HostCallBesideALingeringHandler, WaitsForNoUnrelatedHandler) {
  const Left left = GetParam().kind;
  runWithin(60, [left] {
    auto* sdk = new EndingRecorderEngine();
    auto* elsewhere = new velmo::rtc::FakeIRtcEngine();
    void* a = CreateTovuApiEngine(asSdk(sdk));
    void* other = CreateTovuApiEngine(asSdk(elsewhere));
    ASSERT_TRUE(a && other);
    HostHandler ofRecorder;
    const std::string handle = createRecorder(a);
    ASSERT_TRUE(useRecorder(a, handle, ofRecorder));
    const int id = createPlayer(a);

    HostHandler returning;
    returning.body = [&](EventParam*) {
      if (left == Left::kPlayerDestroyed) {
        EXPECT_EQ(HostFixture::callOn(a, kDestroyPlayer, player(id)).result, kZero);
      }
    };
    registerEngineHandler(other, returning);
    HostHandler lingering;
    registerEngineHandler(a, lingering);
    const Lingered out = hostCallWhileAHandlerLingers(
        HostCall::kWaitsForNoHandler, lingering, [&] { EXPECT_EQ(destroyRecorder(a, handle), kZero); },
        [sdk] { fireOnSdk(asSdk(sdk), kConnectionLost); },
        [&] {
          EXPECT_EQ(fireOnSdk(asSdk(elsewhere), kConnectionLost), TOVU_OK);
          return left == Left::kPlayerDestroyed
                     ? HostFixture::callOn(a, kDestroyPlayer, player(id))
                     : HostFixture::callOn(a, kCreateRecorder, R"({"info":{"channelId":"c","uid":7}})");
        });
    EXPECT_FALSE(out.handlerEndedFirst) << "the host's call waited for a handler that destroyed another recorder";
    if (left == Left::kPlayerDestroyed) {
      EXPECT_EQ(out.answer.result, json({{"result", -2}}));
    }
    if (left == Left::kNothing) {
      EXPECT_EQ(out.answer.result, json({{"result", handle}})) << "not taken back";
    }
    returning.body = nullptr;
    DestroyTovuApiEngine(a);
    DestroyTovuApiEngine(other);
    expectNoRecorderMisused(*sdk);
    EXPECT_EQ(sdk->alive.load(), 0);
    delete elsewhere;
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(Attack5, HostCallBesideALingeringHandler,
                         ::testing::Values(Row<Left>{"SecondDestroyOfAPlayer", Left::kPlayerDestroyed},
                                           Row<Left>{"CreateOfTheRecorder", Left::kNothing}),
                         RowName());

// ---------------------------------------------------------------------------
// The recorder called for from the host's SDK engine while it destroys it

// A host's SDK engine whose recorders end, and which, in its first destroy
// of a recorder, before it ends it, runs `calling` on the same thread: a
// host that tells its application of the recorder's end there, and the
// application acts on it at once.
class CallingBackEngine : public EndingRecorderEngine {
 public:
  int destroyMediaRecorder(velmo::rtc::RefPtr<velmo::rtc::IMediaRecorder> recorder) override {
    if (calling && !called.exchange(true)) calling();
    return EndingRecorderEngine::destroyMediaRecorder(std::move(recorder));
  }
  std::function<void()> calling;
  std::atomic<bool> called{false};
};

// Who destroys the recorder, and so on which thread the SDK's destroy runs.
enum class Destroyer {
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
  Destroyer destroyer;
  CallBack call;
};

// In a process of its own, with a watchdog: engine A uses the recorder and
// destroys it (or goes); the SDK's destroy calls back on its own thread.
// Ends with 0 once that call has returned (nothing there is to wait for:
// the destroy it could wait for is this thread's), with 3 when it never
// does, with 4 when the SDK saw its recorder misused.
[[noreturn]] void callFromTheSdksDestroy(FromTheSdksDestroy c) {
  std::mutex mutex;
  std::condition_variable cv;
  bool answered = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return answered; })) std::_Exit(3);
  });
  auto* sdk = new CallingBackEngine();
  void* a = CreateTovuApiEngine(asSdk(sdk));
  void* b = CreateTovuApiEngine(asSdk(sdk));
  HostHandler ofRecorder;
  const std::string handle = createRecorder(a);
  if (!useRecorder(a, handle, ofRecorder)) std::_Exit(2);
  sdk->calling = [&] {
    if (c.call == CallBack::kCreate) createRecorder(b);
    if (c.call == CallBack::kUnset)
      HostFixture::callOn(a, kUnsetRecorderObserver, recorder(handle), ofRecorder.address());
    if (c.call == CallBack::kSecondDestroy) destroyRecorder(a, handle);
    if (c.call == CallBack::kAwaitDestroys) AwaitTovuApiEngineDestroys();
    std::lock_guard<std::mutex> lock(mutex);
    answered = true;
    cv.notify_all();
  };
  HostHandler inside;
  inside.body = [&](EventParam*) {
    if (c.destroyer == Destroyer::kAHandler) destroyRecorder(a, handle);
    if (c.destroyer == Destroyer::kItsEngineInAHandler) DestroyTovuApiEngine(a);
  };
  registerEngineHandler(b, inside);
  if (c.destroyer == Destroyer::kTheHost) {
    destroyRecorder(a, handle);
  } else {
    fireOnSdk(asSdk(sdk), kConnectionLost);
  }
  watchdog.join();
  AwaitTovuApiEngineDestroys();
  if (c.destroyer != Destroyer::kItsEngineInAHandler) DestroyTovuApiEngine(a);
  inside.body = nullptr;
  DestroyTovuApiEngine(b);
  const bool clean = recordersEndedCleanly(*sdk);
  std::_Exit(clean ? 0 : 4);
}

class CalledFromTheSdksDestroy : public ::testing::TestWithParam<Row<FromTheSdksDestroy>> {};

TEST_P(CalledFromTheSdksDestroy, TheCallReturns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(callFromTheSdksDestroy(GetParam().kind), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Attack5, CalledFromTheSdksDestroy,
    ::testing::Values(
        Row<FromTheSdksDestroy>{"CreateInTheHostsDestroy", {Destroyer::kTheHost, CallBack::kCreate}},
        Row<FromTheSdksDestroy>{"CreateInAHandlersDestroy", {Destroyer::kAHandler, CallBack::kCreate}},
        Row<FromTheSdksDestroy>{"CreateInItsEnginesDestroy", {Destroyer::kItsEngineInAHandler, CallBack::kCreate}},
        Row<FromTheSdksDestroy>{"UnsetInTheHostsDestroy", {Destroyer::kTheHost, CallBack::kUnset}},
        Row<FromTheSdksDestroy>{"UnsetInAHandlersDestroy", {Destroyer::kAHandler, CallBack::kUnset}},
        Row<FromTheSdksDestroy>{"SecondDestroyInTheHostsDestroy", {Destroyer::kTheHost, CallBack::kSecondDestroy}},
        Row<FromTheSdksDestroy>{"AwaitInItsEnginesDestroy",
                                {Destroyer::kItsEngineInAHandler, CallBack::kAwaitDestroys}}),
    RowName());

// ---------------------------------------------------------------------------
// A recorder bridge that the recorder would not let go of

// Engines A and B on the host's SDK engine both create the recorder; A sets
// a handler on it and goes, while B, which set none, still uses it: the
// recorder keeps A's bridge. Its events still reach that bridge, which
// carries the recorder's handle and calls no handler; once B has destroyed
// the recorder and gone, nothing of the library holds it.
TEST_F(Attack5, BridgeKeptByTheRecorderCarriesItsHandle) {
  runWithin(30, [] {
    tovu_test::LogCapture log(1);
    auto* sdk = new EndingRecorderEngine();
    sdk->keepObservers = true;
    void* a = CreateTovuApiEngine(asSdk(sdk));
    void* b = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_TRUE(a && b);
    HostHandler handler;
    const std::string handle = createRecorder(a);
    ASSERT_EQ(createRecorder(b), handle);
    ASSERT_TRUE(useRecorder(a, handle, handler));
    DestroyTovuApiEngine(a);
    handler.freed = true;
    ASSERT_TRUE(sdk->deliverRecorderState()) << "the recorder holds no observer";
    EXPECT_EQ(handler.lateCalls.load(), 0);
    const std::string text = log.text();
    EXPECT_NE(text.find(std::string("\"nativeHandle\":\"") + handle + "\""), std::string::npos)
        << "the kept bridge's event lost the recorder's handle";
    EXPECT_EQ(destroyRecorder(b, handle), kZero);
    DestroyTovuApiEngine(b);
    EXPECT_EQ(sdk->alive.load(), 0) << "the kept bridge holds the host's recorder";
    delete sdk;
  });
}

// ---------------------------------------------------------------------------
// The music content centre of one plain engine makes no SDK call on a
// register

// A host's SDK engine whose music content centre counts the calls that
// reach it.
class CountingCentreEngine : public velmo::rtc::FakeIRtcEngine {
 public:
  class Centre : public velmo::rtc::FakeIMusicContentCenter {
   public:
    int initialize(const velmo::rtc::MusicContentCenterConfiguration& configuration) override {
      calls.fetch_add(1);
      return FakeIMusicContentCenter::initialize(configuration);
    }
    int registerEventHandler(velmo::rtc::IMusicContentCenterEventHandler* handler) override {
      calls.fetch_add(1);
      return FakeIMusicContentCenter::registerEventHandler(handler);
    }
    int unregisterEventHandler() override {
      calls.fetch_add(1);
      return FakeIMusicContentCenter::unregisterEventHandler();
    }
    std::atomic<int> calls{0};
  };

  int queryInterface(velmo::rtc::InterfaceId iid, void** inter) override {
    if (iid != velmo::rtc::MusicContentCenter || !inter) return FakeIRtcEngine::queryInterface(iid, inter);
    *inter = static_cast<velmo::rtc::IMusicContentCenter*>(&centre);
    return 0;
  }

  Centre centre;
};

// What happened on the centre before engine A was left alone on it.
enum class Before {
  kNothing,               // A alone from the start
  kAnOlderEngineWent,     // B registered before A did, then went
  kTheHoldingEngineWent,  // B registered after A did (it held the centre), then went
};

class CentreOfALoneEngine : public Table<Before> {};

// Once A is alone on the centre and its bridge is there, registering and
// unregistering its handlers, its last one among them, reaches the SDK no
// more; the centre still holds a bridge.
TEST_P(CentreOfALoneEngine, RegistersMakeNoSdkCall) {
  const Before before = GetParam().kind;
  runWithin(30, [before] {
    auto* sdk = new CountingCentreEngine();
    void* a = CreateTovuApiEngine(asSdk(sdk));
    void* b = before == Before::kNothing ? nullptr : CreateTovuApiEngine(asSdk(sdk));
    const Listener& centre = kLeavingPaths[2];
    HostHandler first;
    HostHandler ofB;
    if (before == Before::kAnOlderEngineWent) centre.listen(b, ofB);
    centre.listen(a, first);
    if (before == Before::kTheHoldingEngineWent) centre.listen(b, ofB);
    if (b) DestroyTovuApiEngine(b);
    const int settled = sdk->centre.calls.load();
    ASSERT_GT(settled, 0) << "the centre never had the engine's initialize";
    HostHandler more[2];
    for (HostHandler& h : more) {
      EXPECT_EQ(HostFixture::callOn(a, kRegisterCentreHandler, "{}", h.address()).result, kZero);
    }
    centre.takeAway(a, "{}", first);
    for (HostHandler& h : more) centre.takeAway(a, "{}", h);
    EXPECT_EQ(HostFixture::callOn(a, kRegisterCentreHandler, "{}", first.address()).result, kZero);
    EXPECT_EQ(sdk->centre.calls.load(), settled) << "calls reached the SDK's centre";
    EXPECT_NE(sdk->centre.getIMusicContentCenterEventHandler(), nullptr);
    DestroyTovuApiEngine(a);
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(Attack5, CentreOfALoneEngine,
                         ::testing::Values(Row<Before>{"FromTheStart", Before::kNothing},
                                           Row<Before>{"AfterAnOlderEngineWent", Before::kAnOlderEngineWent},
                                           Row<Before>{"AfterTheHoldingEngineWent", Before::kTheHoldingEngineWent}),
                         RowName());

// ---------------------------------------------------------------------------
// The fake SDK engine ended from inside a handler

// What the handler does after it destroyed its debug engine.
enum class Ending {
  kDestroysTheFake,         // DestroyFakeRtcEngine
  kDestroysAndMakesAFresh,  // DestroyFakeRtcEngine twice, then CreateFakeRtcEngine
};

class FakeEndedInAHandler : public Table<Ending> {};

// A debug engine with a recorder and a player in use; a handler of it,
// fired through it, destroys it and then the fake SDK engine. The fake is
// deleted once (the sanitizer watches), not while the trigger or the
// engine's destroy still use it, and is gone once AwaitTovuApiEngineDestroys
// has returned; a fresh one made meanwhile lives on until it is destroyed.
TEST_P(FakeEndedInAHandler, TheFakeGoesOnceAfterTheDestroys) {
  const Ending ending = GetParam().kind;
  runWithin(30, [ending] {
    void* fake = CreateFakeRtcEngine();
    void* engine = CreateDebugApiEngine();
    ASSERT_TRUE(fake && engine);
    HostHandler ofRecorder;
    ASSERT_TRUE(useRecorder(engine, createRecorder(engine), ofRecorder));
    createPlayer(engine);
    void* fresh = nullptr;
    HostHandler inside;
    inside.body = [&](EventParam*) {
      DestroyDebugApiEngine(engine);
      DestroyFakeRtcEngine();
      if (ending == Ending::kDestroysAndMakesAFresh) {
        DestroyFakeRtcEngine();
        fresh = CreateFakeRtcEngine();
      }
    };
    registerEngineHandler(engine, inside);
    ASSERT_EQ(fire(engine, kConnectionLost), TOVU_OK);
    AwaitTovuApiEngineDestroys();
    EXPECT_FALSE(isLiveFake(fake)) << "the fake outlived the destroys under way";
    if (fresh) {
      EXPECT_NE(fresh, fake);
      EXPECT_TRUE(isLiveFake(fresh)) << "the fake made after the destroy went with the old one";
      DestroyFakeRtcEngine();
      EXPECT_FALSE(isLiveFake(fresh));
    }
    inside.body = nullptr;
  });
}

INSTANTIATE_TEST_SUITE_P(Attack5, FakeEndedInAHandler,
                         ::testing::Values(Row<Ending>{"DestroysTheFake", Ending::kDestroysTheFake},
                                           Row<Ending>{"DestroysAndMakesAFresh", Ending::kDestroysAndMakesAFresh}),
                         RowName());

}  // namespace attack5
}  // namespace tovu_media_objects_test
