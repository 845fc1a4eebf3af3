// How a host's use of a recorder ends (an unset, a destroy, a second
// destroy, its engine's destroy) while the recorder is created again
// elsewhere, tried from the host's side through the exports, over an SDK
// engine whose recorders really end, with the sanitizers watching: what
// each ending call waits for, which deliveries hold the SDK's destroy, and
// that no call reaches a recorder the SDK has destroyed.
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

#include "c_api_fixture.h"
#include "ending_recorder_support.h"
#include "fake_rtc_engine.h"
#include "impl/api_engine_teardowns.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace attack6 {

using tovu_test::EndingRecorderEngine;

// A host's SDK engine whose recorders end, and which counts the engine
// event handlers taken back from it: an API engine's destroy takes its own
// back once its wrappers have gone.
class CountingEngine : public EndingRecorderEngine {
 public:
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    const bool ok = EndingRecorderEngine::unregisterEventHandler(handler);
    unregistered.fetch_add(1);
    return ok;
  }
  std::atomic<int> unregistered{0};
};

// Every test leaves no engine destroy under way.
class Attack6 : public ::testing::Test {
 protected:
  void TearDown() override {
    runWithin(30, [] { AwaitTovuApiEngineDestroys(); });
  }

  // What the tests of a recorder that two engines share start from: engines
  // A and B on a host's SDK engine whose recorders end use the stream's
  // recorder, each with its handler set on it, B last (B's bridge holds the
  // recorder); engine C is on another SDK engine. Whether each step
  // answered as it should. The test destroys and frees them as it goes.
  bool shareARecorder() {
    sdk = new CountingEngine();
    elsewhere = new velmo::rtc::FakeIRtcEngine();
    a = CreateTovuApiEngine(asSdk(sdk));
    b = CreateTovuApiEngine(asSdk(sdk));
    c = CreateTovuApiEngine(asSdk(elsewhere));
    if (!a || !b || !c) return false;
    handle = shareRecorder(a, ofA, b, ofB);
    return aRecorder(handle);
  }

  CountingEngine* sdk = nullptr;
  velmo::rtc::FakeIRtcEngine* elsewhere = nullptr;
  void* a = nullptr;
  void* b = nullptr;
  void* c = nullptr;
  HostHandler ofA;
  HostHandler ofB;
  std::string handle;
};

template <typename Kind>
class Table : public Attack6, public ::testing::WithParamInterface<Row<Kind>> {};

// A handler's hold on the thread it runs on, until the test lets it go:
// what a handler that waits for the host's thread does.
class Linger {
 public:
  // In the handler: says it is there, then waits to be let go (giving up
  // after kConditionLimit).
  void stay() {
    staying_.raise();
    released_.await(kConditionLimit);
  }
  bool awaitStaying() { return staying_.await(kConditionLimit); }
  void release() { released_.raise(); }

 private:
  Signal staying_;
  Signal released_;
};

// ---------------------------------------------------------------------------
// A wrapper that a hand-over holds while its engine goes, let go while a
// handler that brought the recorder down still runs

// How the handler lets engine B's use of the recorder go.
enum class LetsBGo { kItsRecorder, kItsEngine };

class AWrapperAHandOverHoldsOutlivesItsEngine : public Table<LetsBGo> {};

// Plain engines A and B use the stream's recorder, each with a handler set
// on it, B last (B's bridge holds the recorder). A handler of a third
// engine destroys B's recorder (B's side goes to B's thread), or B itself
// (handed off), and stays. B's bridge lets the recorder go: the slot is
// offered to A's bridge, whose attach the SDK holds. Meanwhile the host
// destroys A, outside handlers; then the SDK refuses the attach, and the
// hand-over lets A's wrapper go, the recorder's last user, while the
// handler that let B go is still in its delivery. That last user's leave
// decides the recorder's destroy, held for that delivery: the SDK destroys
// the recorder once, whatever engine's queue A's wrapper knew has gone,
// and nothing of the library touches what went with A.
TEST_P(AWrapperAHandOverHoldsOutlivesItsEngine, TheRecorderIsDestroyedOnce) {
  const LetsBGo lets = GetParam().kind;
  runWithin(30, [this, lets] {
    ASSERT_TRUE(shareARecorder());
    HostHandler ofBsEngine;
    // B's destroy takes this back from the SDK once B's wrappers have gone.
    registerEngineHandler(b, ofBsEngine);

    Linger linger;
    HostHandler letting;
    letting.body = [&](EventParam*) {
      if (lets == LetsBGo::kItsRecorder) {
        EXPECT_EQ(destroyRecorder(b, handle), kZero);
      } else {
        DestroyTovuApiEngine(b);
      }
      linger.stay();
    };
    registerEngineHandler(c, letting);
    sdk->holdAttach = true;
    std::thread sdkThread([this] { fireOnSdk(asSdk(elsewhere), kConnectionLost); });
    EXPECT_TRUE(linger.awaitStaying()) << "the handler never ran";
    EXPECT_TRUE(sdk->attachHeld.awaitEntered(kConditionLimit)) << "B's going never offered the recorder to A";
    const int unregisteredBefore = sdk->unregistered.load();
    // Were A's destroy to wait for the hand-over, it returns once the SDK
    // has answered the attach.
    std::atomic<bool> aGone{false};
    std::thread host([this, &aGone] {
      DestroyTovuApiEngine(a);
      aGone = true;
    });
    eventually([&] { return aGone.load(); }, kChanceToShow);
    sdk->attachHeld.open();
    host.join();
    ofA.freed = true;
    // The hand-over's turn ends, and A's wrapper with it, while the handler
    // still runs.
    if (lets == LetsBGo::kItsRecorder) {
      drainDeferredSdkCalls(b);
    } else {
      EXPECT_TRUE(eventually([&] { return sdk->unregistered.load() > unregisteredBefore; }))
          << "B's destroy never ended";
    }
    linger.release();
    sdkThread.join();
    AwaitTovuApiEngineDestroys();
    if (lets == LetsBGo::kItsRecorder) DestroyTovuApiEngine(b);
    letting.body = nullptr;
    DestroyTovuApiEngine(c);
    EXPECT_EQ(sdk->destroys.load(), 1) << "the SDK's destroy of the recorder was lost";
    expectNoRecorderMisused(*sdk);
    EXPECT_EQ(ofA.lateCalls.load(), 0);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    delete elsewhere;
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(Attack6, AWrapperAHandOverHoldsOutlivesItsEngine,
                         ::testing::Values(Row<LetsBGo>{"ItsRecorderDestroyed", LetsBGo::kItsRecorder},
                                           Row<LetsBGo>{"ItsEngineDestroyed", LetsBGo::kItsEngine}),
                         RowName());


// Engines A and B use the recorder, each with a handler set on it, B last.
// The host destroys B's recorder: B's bridge lets the recorder go, and the
// slot is offered to A's bridge, whose attach the SDK holds. Meanwhile a
// handler of engine C destroys A (handed off), and stays: A's use of the
// recorder, the last, ends by that handler's hand, so the recorder's SDK
// destroy waits for the handler's delivery, whenever the hand-over lets
// A's wrapper go. Later in that delivery the handler creates the recorder
// through B: the create takes it back and answers a working recorder.
TEST_F(Attack6, AnEngineAHandlerDestroysWhileAHandOverHoldsItsWrapperHoldsTheDestroyForThatHandler) {
  runWithin(60, [this] {
    ASSERT_TRUE(shareARecorder());

    sdk->holdAttach = true;
    std::thread host([&] { EXPECT_EQ(destroyRecorder(b, handle), kZero); });
    EXPECT_TRUE(sdk->attachHeld.awaitEntered(kConditionLimit)) << "B's destroy never offered the recorder to A";

    Linger linger;
    bool began = false;
    std::string again;
    bool working = false;
    HostHandler ofBAgain;
    HostHandler letting;
    letting.body = [&](EventParam*) {
      DestroyTovuApiEngine(a);
      linger.stay();
      began = sdk->destroyHeld.awaitEntered(std::chrono::milliseconds(0));
      again = createRecorder(b);
      sdk->holdDestroys = false;
      sdk->destroyHeld.open();
      working = useRecorder(b, again, ofBAgain);
    };
    registerEngineHandler(c, letting);
    sdk->holdDestroys = true;
    std::thread sdkThread([this] { fireOnSdk(asSdk(elsewhere), kConnectionLost); });
    EXPECT_TRUE(linger.awaitStaying()) << "the handler never ran";
    // A's destroy ends (or waits for the hand-over); then the SDK refuses
    // the attach, and the hand-over lets A's wrapper go.
    std::atomic<bool> awaited{false};
    std::thread awaiting([&awaited] {
      AwaitTovuApiEngineDestroys();
      awaited = true;
    });
    eventually([&] { return awaited.load(); }, kChanceToShow);
    sdk->attachHeld.open();
    // Were the SDK's destroy not held for the handler, it would begin now.
    sdk->destroyHeld.awaitEntered(kChanceToShow);
    linger.release();
    sdkThread.join();
    host.join();
    awaiting.join();
    EXPECT_FALSE(began) << "the SDK began destroying the recorder while the handler that destroyed its last user's "
                           "engine still ran";
    EXPECT_TRUE(working) << "the create later in that handler answered \"" << again << "\"";
    letting.body = nullptr;
    AwaitTovuApiEngineDestroys();
    drainDeferredSdkCalls(b);
    expectNoRecorderMisused(*sdk);
    DestroyTovuApiEngine(b);
    DestroyTovuApiEngine(c);
    expectNoRecorderMisused(*sdk);
    EXPECT_EQ(ofA.lateCalls.load(), 0);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    delete elsewhere;
    delete sdk;
  });
}

// ---------------------------------------------------------------------------
// A destroy held for a handler's delivery, and the creates that meet it

// Who creates the recorder again while the handler that destroyed it, its
// only user's, still runs; and whether the host then destroys it too.
enum class Creator {
  kTheHost,                 // the host's thread, outside handlers
  kAHandlerOnAnotherThread,  // a handler of another engine, on another SDK thread
  kTheHostThenDestroys,     // the host creates it, then destroys it by its handle
};

class HeldForALeaversDelivery : public Table<Creator> {};

// A handler of engine C destroys engine A's recorder (A its only user) and
// stays: the SDK's destroy is held for that handler's delivery. Meanwhile
// the recorder is created again through A by the creator: the create takes
// it back at once (it waits for no handler) and answers a working
// recorder, the same one. When the host then destroys it again, that is a
// life of its own, which the staying handler did not bring down: the SDK's
// destroy is made at once, while the handler still runs, and the handler,
// creating the recorder later in its delivery, gets a new, working one.
TEST_P(HeldForALeaversDelivery, ACreateElsewhereTakesTheRecorderBack) {
  const Creator creator = GetParam().kind;
  runWithin(60, [creator] {
    auto* sdk = new EndingRecorderEngine();
    auto* ofC = new velmo::rtc::FakeIRtcEngine();
    auto* ofE = new velmo::rtc::FakeIRtcEngine();
    void* a = CreateTovuApiEngine(asSdk(sdk));
    void* c = CreateTovuApiEngine(asSdk(ofC));
    void* e = CreateTovuApiEngine(asSdk(ofE));
    ASSERT_TRUE(a && c && e);
    HostHandler ofRecorder;
    const std::string handle = createRecorder(a);
    ASSERT_TRUE(useRecorder(a, handle, ofRecorder));

    Linger linger;
    std::string lateCreate;
    HostHandler leaving;
    leaving.body = [&](EventParam*) {
      EXPECT_EQ(destroyRecorder(a, handle), kZero);
      linger.stay();
      if (creator == Creator::kTheHostThenDestroys) lateCreate = createRecorder(a);
    };
    registerEngineHandler(c, leaving);
    std::string again;
    HostHandler creating;
    creating.body = [&](EventParam*) { again = createRecorder(a); };
    registerEngineHandler(e, creating);

    std::thread sdkThread([ofC] { fireOnSdk(asSdk(ofC), kConnectionLost); });
    EXPECT_TRUE(linger.awaitStaying()) << "the handler never ran";
    // The recorder's destroy was decided inside that delivery: not made.
    EXPECT_FALSE(eventually([sdk] { return sdk->destroys.load() != 0; }, kChanceToShow))
        << "the SDK destroyed the recorder while the handler that let it go still ran";
    if (creator == Creator::kAHandlerOnAnotherThread) {
      std::thread([ofE] { fireOnSdk(asSdk(ofE), kConnectionLost); }).join();
    } else {
      again = createRecorder(a);
    }
    EXPECT_EQ(again, handle) << "the create did not take the recorder back";
    HostHandler second;
    EXPECT_TRUE(useRecorder(a, again, second)) << "the create answered \"" << again << "\"";
    if (creator == Creator::kTheHostThenDestroys) {
      EXPECT_EQ(destroyRecorder(a, again), kZero);
      EXPECT_EQ(sdk->destroys.load(), 1) << "a destroy of a later life waited for the handler of an earlier one";
    }
    linger.release();
    sdkThread.join();
    drainDeferredSdkCalls(a);
    if (creator == Creator::kTheHostThenDestroys) {
      HostHandler third;
      EXPECT_TRUE(useRecorder(a, lateCreate, third)) << "the create in the handler answered \"" << lateCreate << "\"";
    } else {
      EXPECT_EQ(sdk->destroys.load(), 0) << "the SDK destroyed a recorder that a create took back";
    }
    leaving.body = nullptr;
    creating.body = nullptr;
    expectNoRecorderMisused(*sdk);
    DestroyTovuApiEngine(a);
    EXPECT_EQ(sdk->destroys.load(), creator == Creator::kTheHostThenDestroys ? 2 : 1);
    expectNoRecorderMisused(*sdk);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    DestroyTovuApiEngine(c);
    DestroyTovuApiEngine(e);
    delete ofE;
    delete ofC;
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(Attack6, HeldForALeaversDelivery,
                         ::testing::Values(Row<Creator>{"TheHostCreates", Creator::kTheHost},
                                           Row<Creator>{"AHandlerOnAnotherThreadCreates",
                                                        Creator::kAHandlerOnAnotherThread},
                                           Row<Creator>{"TheHostCreatesThenDestroys", Creator::kTheHostThenDestroys}),
                         RowName());

// ---------------------------------------------------------------------------
// Two handlers on two SDK threads bring one recorder down

// Engines A and B use the recorder. A handler on one SDK thread destroys
// A's use of it and stays; a handler on another SDK thread destroys B's
// use, the last, and returns. The SDK's destroy waits for the staying
// handler's delivery too: later in it, a create through A takes the
// recorder back and answers a working one.
TEST_F(Attack6, TwoLeaversOnTwoThreadsBothHoldTheDestroy) {
  runWithin(60, [this] {
    ASSERT_TRUE(shareARecorder());
    auto* second = new velmo::rtc::FakeIRtcEngine();
    void* c2 = CreateTovuApiEngine(asSdk(second));
    ASSERT_NE(c2, nullptr);

    Linger linger;
    bool began = false;
    std::string again;
    bool working = false;
    HostHandler staying;
    staying.body = [&](EventParam*) {
      EXPECT_EQ(destroyRecorder(a, handle), kZero);
      linger.stay();
      // The SDK's destroy, were it to begin now, would be held there.
      began = sdk->destroyHeld.awaitEntered(kChanceToShow);
      again = createRecorder(a);
      sdk->holdDestroys = false;
      sdk->destroyHeld.open();
      working = useRecorder(a, again, ofA);
    };
    registerEngineHandler(c, staying);
    HostHandler returning;
    returning.body = [&](EventParam*) { EXPECT_EQ(destroyRecorder(b, handle), kZero); };
    registerEngineHandler(c2, returning);

    sdk->holdDestroys = true;
    std::thread stayingThread([this] { fireOnSdk(asSdk(elsewhere), kConnectionLost); });
    EXPECT_TRUE(linger.awaitStaying()) << "the first handler never ran";
    std::thread([second] { fireOnSdk(asSdk(second), kConnectionLost); }).join();
    linger.release();
    stayingThread.join();
    drainDeferredSdkCalls(a);
    drainDeferredSdkCalls(b);
    staying.body = nullptr;
    returning.body = nullptr;
    EXPECT_FALSE(began) << "the SDK began destroying the recorder while a handler that let it go still ran";
    EXPECT_TRUE(working) << "the create answered \"" << again << "\"";
    EXPECT_EQ(sdk->destroys.load(), 0);
    expectNoRecorderMisused(*sdk);
    DestroyTovuApiEngine(a);
    DestroyTovuApiEngine(b);
    EXPECT_EQ(sdk->destroys.load(), 1);
    expectNoRecorderMisused(*sdk);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    DestroyTovuApiEngine(c);
    DestroyTovuApiEngine(c2);
    delete second;
    delete elsewhere;
    delete sdk;
  });
}

// ---------------------------------------------------------------------------
// A call in the SDK through one engine's wrapper, and the recorder's last
// use ending elsewhere

// Who ends the recorder's last use, engine A's, once B's use has ended.
enum class Ender {
  kHostByHandle,       // the host destroys A's recorder
  kHostByEngine,       // the host destroys A
  kHandlerByHandle,    // a handler destroys A's recorder
  kHandlerByEngine,    // a handler destroys A (handed off)
};

class ACallInTheSdkHoldsTheDestroy : public Table<Ender> {};

// Engines A and B use the recorder. A host thread starts it through B's
// handle, and the start is held in the SDK. Then B's use ends (the host
// destroys B's recorder: the start goes on) and A's, the last, by the
// ender. The SDK's destroy waits for the start: it is not made while the
// start is held, and once the start has returned it is made, once; a stop
// through B's handle answers -2, and nothing reaches an ended recorder.
TEST_P(ACallInTheSdkHoldsTheDestroy, TheSdkDestroyFollowsTheCall) {
  const Ender ender = GetParam().kind;
  const bool inHandler = ender == Ender::kHandlerByHandle || ender == Ender::kHandlerByEngine;
  const bool byEngine = ender == Ender::kHostByEngine || ender == Ender::kHandlerByEngine;
  runWithin(60, [this, inHandler, byEngine] {
    ASSERT_TRUE(shareARecorder());

    sdk->holdStarts = true;
    Answer started{};
    std::thread caller([&] {
      started = startRecorder(b, handle);
    });
    EXPECT_TRUE(sdk->startHeld.awaitEntered(kConditionLimit)) << "the start never reached the SDK";
    EXPECT_EQ(destroyRecorder(b, handle), kZero);
    auto endA = [this, byEngine] {
      if (byEngine) {
        DestroyTovuApiEngine(a);
      } else {
        EXPECT_EQ(destroyRecorder(a, handle), kZero);
      }
    };
    std::atomic<bool> endReturned{false};
    HostHandler ending;
    ending.body = [&](EventParam*) { endA(); };
    registerEngineHandler(c, ending);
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
    caller.join();
    host.join();
    EXPECT_FALSE(endedMeanwhile) << "the recorder's destroy did not wait for a start through it in the SDK";
    EXPECT_EQ(started.result, kZero);
    if (!byEngine) drainDeferredSdkCalls(a);
    AwaitTovuApiEngineDestroys();
    EXPECT_TRUE(eventually([this] { return sdk->destroys.load() == 1; })) << "the SDK never destroyed the recorder";
    EXPECT_EQ(HostFixture::callOn(b, kStopRecording, recorder(handle)).result, kNoSuchRecorder);
    ending.body = nullptr;
    if (!byEngine) DestroyTovuApiEngine(a);
    DestroyTovuApiEngine(b);
    DestroyTovuApiEngine(c);
    EXPECT_EQ(sdk->destroys.load(), 1);
    expectNoRecorderMisused(*sdk);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    delete elsewhere;
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(Attack6, ACallInTheSdkHoldsTheDestroy,
                         ::testing::Values(Row<Ender>{"HostDestroysTheRecorder", Ender::kHostByHandle},
                                           Row<Ender>{"HostDestroysTheEngine", Ender::kHostByEngine},
                                           Row<Ender>{"HandlerDestroysTheRecorder", Ender::kHandlerByHandle},
                                           Row<Ender>{"HandlerDestroysTheEngine", Ender::kHandlerByEngine}),
                         RowName());

// ---------------------------------------------------------------------------
// A handed-off engine destroy that the host's thread runs, the system
// having refused it a thread

// What the engine that a handler destroys has.
enum class Has { kNoRecorder, kARecorder };

class RefusedDestroyRunByTheHost : public Table<Has> {
 protected:
  // The system's threads again for the tests that follow, however this one
  // ended.
  void TearDown() override {
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
    Table<Has>::TearDown();
  }
};

// Engine A (with a recorder in use, or none) is destroyed by a handler of
// engine C, which then waits for the host's thread, as a handler that
// hands work to a UI thread does. The system refuses the destroy a thread,
// so the host's next engine creation outside handlers runs it. That
// creation waits for A's handlers still running only: it returns while the
// handler of C works on, whatever A had.
TEST_P(RefusedDestroyRunByTheHost, WaitsForNoOtherEnginesHandler) {
  const Has has = GetParam().kind;
  runWithin(60, [has] {
    velmo::tovu::setApiEngineTeardownThreadStart(&refuseThread);
    auto* sdk = new EndingRecorderEngine();
    auto* elsewhere = new velmo::rtc::FakeIRtcEngine();
    auto* third = new velmo::rtc::FakeIRtcEngine();
    void* a = CreateTovuApiEngine(asSdk(sdk));
    void* c = CreateTovuApiEngine(asSdk(elsewhere));
    ASSERT_TRUE(a && c);
    HostHandler ofRecorder;
    if (has == Has::kARecorder) {
      ASSERT_TRUE(useRecorder(a, createRecorder(a), ofRecorder));
    }
    HostHandler waiting;
    registerEngineHandler(c, waiting);
    void* made = nullptr;
    const Lingered out = hostCallWhileAHandlerLingers(
        HostCall::kWaitsForNoHandler, waiting, [a] { DestroyTovuApiEngine(a); },
        [elsewhere] { fireOnSdk(asSdk(elsewhere), kConnectionLost); },
        [&made, third] {
          made = CreateTovuApiEngine(asSdk(third));
          return Answer{TOVU_OK, json(), ""};
        });
    EXPECT_FALSE(out.handlerEndedFirst) << "the host's engine creation waited for a handler of another engine";
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
    AwaitTovuApiEngineDestroys();
    DestroyTovuApiEngine(made);
    DestroyTovuApiEngine(c);
    EXPECT_EQ(sdk->destroys.load(), has == Has::kARecorder ? 1 : 0);
    expectNoRecorderMisused(*sdk);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    delete third;
    delete elsewhere;
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(Attack6, RefusedDestroyRunByTheHost,
                         ::testing::Values(Row<Has>{"WithoutARecorder", Has::kNoRecorder},
                                           Row<Has>{"WithARecorder", Has::kARecorder}),
                         RowName());

// ---------------------------------------------------------------------------
// One SDK event heard by the handlers of two engines on one SDK engine

// A host's SDK engine whose recorders end, and which, as a real SDK does,
// keeps every engine event handler registered with it and calls each in
// turn, in the order they registered, for one event. A handler is taken
// back only once no call of it runs on another thread.
class FanOutEngine : public EndingRecorderEngine {
 public:
  bool registerEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_.push_back(handler);
    return EndingRecorderEngine::registerEventHandler(handler);
  }
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    std::unique_lock<std::mutex> lock(mutex_);
    handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), handler), handlers_.end());
    const std::thread::id self = std::this_thread::get_id();
    changed_.wait(lock, [&] { return delivering_ == std::thread::id() || delivering_ == self; });
    return EndingRecorderEngine::unregisterEventHandler(handler);
  }
  // The connection is lost: every registered handler hears it, one after
  // another, on the calling thread.
  void loseConnection() {
    std::vector<velmo::rtc::IRtcEngineEventHandler*> handlers;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return delivering_ == std::thread::id(); });
      delivering_ = std::this_thread::get_id();
      handlers = handlers_;
    }
    for (velmo::rtc::IRtcEngineEventHandler* h : handlers) h->onConnectionLost();
    std::lock_guard<std::mutex> lock(mutex_);
    delivering_ = std::thread::id();
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<velmo::rtc::IRtcEngineEventHandler*> handlers_;
  std::thread::id delivering_;
};

// Engines A and B on one SDK engine each register a handler; the SDK's
// thread calls A's, then B's, for one event. A's handler destroys A's
// recorder (A its only user); B's creates the stream's recorder through B.
// The library cannot see the SDK's loop over its handlers: each engine's
// handlers of the event make a delivery of their own, and the recorder's
// SDK destroy waits for the end of A's only. So B's create meets a destroy
// begun elsewhere: while it runs, it answers "0" (inside a handler it
// cannot wait); once it has ended, a new, working recorder. The SDK
// destroys each recorder once.
TEST_F(Attack6, HandlersOfTwoEnginesHearingOneSdkEventMakeADeliveryEach) {
  runWithin(60, [] {
    auto* sdk = new FanOutEngine();
    void* a = CreateTovuApiEngine(asSdk(sdk));
    void* b = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_TRUE(a && b);
    HostHandler ofRecorder;
    const std::string handle = createRecorder(a);
    ASSERT_TRUE(useRecorder(a, handle, ofRecorder));
    HostHandler destroying;
    HostHandler creating;
    registerEngineHandler(a, destroying);
    registerEngineHandler(b, creating);
    bool began = false;
    bool ended = false;
    std::string meanwhile;
    std::string after;
    bool working = false;
    destroying.body = [&](EventParam*) { EXPECT_EQ(destroyRecorder(a, handle), kZero); };
    creating.body = [&](EventParam*) {
      began = sdk->destroyHeld.awaitEntered(kConditionLimit);
      meanwhile = createRecorder(b);
      sdk->holdDestroys = false;
      sdk->destroyHeld.open();
      ended = eventually([sdk] { return sdk->alive.load() == 0; });
      after = createRecorder(b);
      working = useRecorder(b, after, ofRecorder);
    };
    sdk->holdDestroys = true;
    std::thread([sdk] { sdk->loseConnection(); }).join();
    drainDeferredSdkCalls(a);
    drainDeferredSdkCalls(b);
    destroying.body = nullptr;
    creating.body = nullptr;
    EXPECT_EQ(destroying.calls.load(), 1);
    EXPECT_EQ(creating.calls.load(), 1);
    EXPECT_TRUE(began) << "the SDK's destroy did not begin once A's delivery had ended";
    EXPECT_EQ(meanwhile, "0") << "a create that met the SDK destroying the recorder answered a recorder";
    EXPECT_TRUE(ended) << "the SDK's destroy never ended";
    EXPECT_TRUE(working) << "a create once that destroy had ended answered \"" << after << "\"";
    expectNoRecorderMisused(*sdk);
    DestroyTovuApiEngine(a);
    DestroyTovuApiEngine(b);
    expectNoRecorderMisused(*sdk);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    delete sdk;
  });
}

// ---------------------------------------------------------------------------
// The recorder of a live stream created again while its handler runs

// Engine A's handler X of the recorder runs on the SDK's thread when the
// host creates the stream's recorder again through A: the same handle,
// whose handlers set before are off once the creation has returned. The
// creation returns only once X has returned, so the host may free X then;
// X is never called again.
TEST_F(Attack6, ACreateAgainReturnsOnceTheHandlersItTookOffHaveReturned) {
  runWithin(60, [] {
    auto* sdk = new EndingRecorderEngine();
    void* a = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_NE(a, nullptr);
    auto* x = new HostHandler();
    const std::string handle = createRecorder(a);
    ASSERT_TRUE(useRecorder(a, handle, *x));
    const Lingered out = hostCallWhileAHandlerLingers(
        HostCall::kWaitsForTheHandler, *x, [] {}, [sdk] { sdk->deliverRecorderState(); },
        [a] { return HostFixture::callOn(a, kCreateRecorder, R"({"info":{"channelId":"c","uid":7}})"); });
    EXPECT_EQ(out.answer.result, json({{"result", handle}}));
    EXPECT_TRUE(out.handlerEndedFirst) << "the create returned while a handler it took off still ran";
    delete x;
    EXPECT_TRUE(sdk->deliverRecorderState()) << "the recorder lost its observer";
    drainDeferredSdkCalls(a);
    expectNoRecorderMisused(*sdk);
    DestroyTovuApiEngine(a);
    EXPECT_EQ(sdk->alive.load(), 0);
    delete sdk;
  });
}

// ---------------------------------------------------------------------------
// Every way of ending at once, around one stream's recorder

// Over one SDK engine whose recorders end, at once and for a while:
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
TEST_F(Attack6, EveryEndingAtOnceAroundOneRecorder) {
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

}  // namespace attack6
}  // namespace tovu_media_objects_test
