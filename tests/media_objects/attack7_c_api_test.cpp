// Engine destroys inside and outside handlers on SDK engines that several
// engines share, the few threads that handed-off destroys run on, and the
// waits that must return at once in the library's own destroy work, tried
// from the host's side through the exports, over SDK engines whose recorders
// really end, with the sanitizers watching.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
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
namespace attack7 {

using tovu_test::EndingRecorderEngine;
using tovu_test::Gate;

// Every test leaves no engine destroy under way.
class Attack7 : public ::testing::Test {
 protected:
  void TearDown() override {
    runWithin(30, [] { AwaitTovuApiEngineDestroys(); });
  }
};

template <typename Kind>
class Table : public Attack7, public ::testing::WithParamInterface<Row<Kind>> {};

// ---------------------------------------------------------------------------
// A held recorder destroy that the host's engine destroy makes while the
// delivery of the handler that let the recorder go still runs

// How the handler lets the recorder go before the host destroys engine A.
enum class LetGoBy {
  kDestroyingItsHandle,   // it destroys the recorder by A's handle: A was its only user
  kDestroyingTheSharer,   // it destroys engine B, the other user: the host's destroy of A then lets the last use go
};

// Where, in that delivery, the recorder is created again.
enum class CreatedIn { kTheSameHandler, kALaterHandlerOfTheEvent };

struct LeaverStillDelivering {
  LetGoBy letGo;
  CreatedIn createdIn;
};

class HeldDestroyReleasedByTheHostsEngineDestroy : public Table<LeaverStillDelivering> {};

// Engine A (and B, in one row) use the stream's recorder on one SDK engine.
// A handler of engine C, on the same SDK engine, lets the recorder go from
// inside its delivery, so the SDK's destroy is held for that delivery; it
// then waits for the host's thread, which destroys A outside handlers. That
// destroy waits for A's own handlers only: it makes the held SDK destroy at
// once (held here at the SDK). A create later in the same delivery (the
// same handler, or the next handler of the event) meets that destroy begun
// elsewhere: while it runs, the create answers "0" (it cannot wait inside a
// handler); once the host's destroy has returned, the create answers a new,
// working recorder. The SDK destroys each recorder once.
TEST_P(HeldDestroyReleasedByTheHostsEngineDestroy, ACreateLaterInTheLeaversDeliveryMeetsADestroyBegunElsewhere) {
  const LeaverStillDelivering c = GetParam().kind;
  runWithin(60, [c] {
    auto* sdk = new EndingRecorderEngine();
    void* a = CreateTovuApiEngine(asSdk(sdk));
    void* b = c.letGo == LetGoBy::kDestroyingTheSharer ? CreateTovuApiEngine(asSdk(sdk)) : nullptr;
    void* creator = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_TRUE(a && creator);
    HostHandler ofA;
    HostHandler ofB;
    const std::string handle = createRecorder(a);
    if (b) {
      // B's bridge alone holds the recorder: it has no observer once B's
      // wrapper has let it go.
      ASSERT_EQ(createRecorder(b), handle);
      ASSERT_TRUE(useRecorder(b, handle, ofB));
    } else {
      ASSERT_TRUE(useRecorder(a, handle, ofA));
    }

    Signal letGo;
    Signal hostReturned;
    bool began = false;
    std::string meanwhile;
    std::string after;
    bool working = false;
    HostHandler ofCreator;
    auto createAgain = [&] {
      // The host's destroy of A makes the held SDK destroy now; it is held
      // at the SDK until this handler has created the recorder again.
      began = sdk->destroyHeld.awaitEntered(kConditionLimit);
      meanwhile = createRecorder(creator);
      sdk->holdDestroys = false;
      sdk->destroyHeld.open();
      EXPECT_TRUE(hostReturned.await(kConditionLimit)) << "the host's destroy of A waited for this handler";
      after = createRecorder(creator);
      working = useRecorder(creator, after, ofCreator);
    };
    HostHandler first;
    HostHandler second;
    registerEngineHandler(creator, first);
    if (c.createdIn == CreatedIn::kALaterHandlerOfTheEvent) {
      ASSERT_EQ(HostFixture::callOn(creator, kRegisterEngineHandler, "{}", second.address()).code, TOVU_OK);
      second.body = [&](EventParam*) { createAgain(); };
    }
    first.body = [&](EventParam*) {
      if (b) {
        DestroyTovuApiEngine(b);
        EXPECT_TRUE(eventually([sdk] { return !sdk->recorderObserved(); })) << "B's wrapper never let the recorder go";
      } else {
        EXPECT_EQ(destroyRecorder(a, handle), kZero);
      }
      letGo.raise();
      if (c.createdIn == CreatedIn::kTheSameHandler) createAgain();
    };

    sdk->holdDestroys = true;
    tovu_test::ThreadGroup sdkThread;
    sdkThread.add([sdk] { EXPECT_EQ(fireOnSdk(asSdk(sdk), kConnectionLost), TOVU_OK); });
    ASSERT_TRUE(letGo.await(kConditionLimit)) << "the handler never let the recorder go";
    DestroyTovuApiEngine(a);
    ofA.freed = true;
    hostReturned.raise();
    sdkThread.join();
    EXPECT_TRUE(began) << "the host's destroy of A did not make the held SDK destroy while the delivery ran";
    EXPECT_EQ(meanwhile, "0") << "a create that met the SDK destroying the recorder answered a recorder";
    EXPECT_TRUE(working) << "a create once that destroy had ended answered \"" << after << "\"";
    first.body = nullptr;
    second.body = nullptr;
    DestroyTovuApiEngine(creator);
    AwaitTovuApiEngineDestroys();
    EXPECT_EQ(ofA.lateCalls.load(), 0);
    expectNoRecorderMisused(*sdk);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(
    Attack7, HeldDestroyReleasedByTheHostsEngineDestroy,
    ::testing::Values(
        Row<LeaverStillDelivering>{"HandleDestroyedThenSameHandlerCreates",
                                   {LetGoBy::kDestroyingItsHandle, CreatedIn::kTheSameHandler}},
        Row<LeaverStillDelivering>{"HandleDestroyedThenLaterHandlerCreates",
                                   {LetGoBy::kDestroyingItsHandle, CreatedIn::kALaterHandlerOfTheEvent}},
        Row<LeaverStillDelivering>{"SharerDestroyedThenSameHandlerCreates",
                                   {LetGoBy::kDestroyingTheSharer, CreatedIn::kTheSameHandler}}),
    RowName());

// ---------------------------------------------------------------------------
// A slot's hand-over awaited by a handler behind destroys that wait for it

class HandOverBehindHeldDestroys : public Table<int> {};

// A handler destroys several engines, each the only user of a recorder on
// an SDK engine of its own: each of those destroys, handed off, holds the
// SDK's destroy of its recorder for the handler's delivery, and so ends
// only once the handler has returned. Then it destroys engine P, whose
// registration holds the audio encoded frame slot of another SDK engine
// that engine Q is registered on too, and waits for Q's handler to hear the
// frames that SDK engine streams meanwhile, as a handler that moves a
// session over waits for the other side to pick it up. The slot goes to Q
// on one of the library's destroy threads while the handler waits (the
// header: the engine that goes hands the slot to the newest other engine
// still registered, so that engine's handlers go on hearing), however many
// destroys ahead of P's wait for the handler's return.
TEST_P(HandOverBehindHeldDestroys, TheOtherEngineHearsWhileTheHandlerWaits) {
  const int held = GetParam().kind;
  runWithin(60, [held] {
    std::vector<std::unique_ptr<EndingRecorderEngine>> sdks;
    std::vector<void*> going;
    std::vector<std::unique_ptr<HostHandler>> ofRecorders;
    for (int i = 0; i < held; ++i) {
      sdks.emplace_back(new EndingRecorderEngine());
      going.push_back(CreateTovuApiEngine(asSdk(sdks.back().get())));
      ASSERT_NE(going.back(), nullptr);
      ofRecorders.emplace_back(new HostHandler());
      ASSERT_TRUE(useRecorder(going.back(), createRecorder(going.back()), *ofRecorders.back()));
    }
    SlotHandOver handOver;
    ASSERT_TRUE(handOver.setUp());
    const bool heard = handOver.heardWhileTheHandlerWaits([&going] {
      for (void* engine : going) DestroyTovuApiEngine(engine);
    });
    EXPECT_TRUE(heard) << "with " << held << " destroys ahead that wait for the handler's return, the slot reached "
                       << "the other engine only once the handler waiting for it had returned";
    AwaitTovuApiEngineDestroys();
    for (const auto& sdk : sdks) {
      EXPECT_EQ(sdk->destroys.load(), 1);
      expectNoRecorderMisused(*sdk);
      EXPECT_EQ(sdk->alive.load(), 0);
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Attack7, HandOverBehindHeldDestroys,
                         ::testing::Values(Row<int>{"BehindThreeHeldDestroys", 3},
                                           Row<int>{"BehindFourHeldDestroys", 4},
                                           Row<int>{"BehindSixHeldDestroys", 6}),
                         RowName());

// ---------------------------------------------------------------------------
// The wait for handed-off destroys that hold a recorder's SDK destroy for a
// delivery still under way

// Where the handler that destroys engine A runs.
enum class DestroyedIn {
  kTheOuterHandler,   // the handler of the delivery itself
  kANestedHandler,    // a handler of an event that the outer handler raised on its thread
};

class AwaitBehindAHeldRecorderDestroy : public Table<DestroyedIn> {};

// Engine A alone uses a recorder of the host's SDK engine. A handler (or a
// handler nested in it, on the same thread) destroys A and returns; the
// outer handler then works on until the test lets it go. A's destroy,
// handed off, holds the recorder's SDK destroy for that delivery. The
// host's AwaitTovuApiEngineDestroys, on a thread the handler does not wait
// for, returns only once the delivery has ended and the SDK's destroy has
// been made; the host then frees its SDK engine at once (the sanitizer
// watches for a later touch).
TEST_P(AwaitBehindAHeldRecorderDestroy, ReturnsOnceTheDeliveryEndedAndTheSdkMayGo) {
  const DestroyedIn where = GetParam().kind;
  runWithin(60, [where] {
    auto* sdk = new EndingRecorderEngine();
    auto* elsewhere = new velmo::rtc::FakeIRtcEngine();
    auto* nestedSdk = new velmo::rtc::FakeIRtcEngine();
    void* a = CreateTovuApiEngine(asSdk(sdk));
    void* outer = CreateTovuApiEngine(asSdk(elsewhere));
    void* nested = CreateTovuApiEngine(asSdk(nestedSdk));
    ASSERT_TRUE(a && outer && nested);
    HostHandler ofRecorder;
    ASSERT_TRUE(useRecorder(a, createRecorder(a), ofRecorder));

    Gate workingOn;
    Signal destroyedA;
    HostHandler inner;
    inner.body = [&](EventParam*) { DestroyTovuApiEngine(a); };
    registerEngineHandler(nested, inner);
    HostHandler delivering;
    delivering.body = [&](EventParam*) {
      if (where == DestroyedIn::kANestedHandler) {
        EXPECT_EQ(fireOnSdk(asSdk(nestedSdk), kConnectionLost), TOVU_OK);
      } else {
        DestroyTovuApiEngine(a);
      }
      destroyedA.raise();
      workingOn.pass(kConditionLimit);
    };
    registerEngineHandler(outer, delivering);
    tovu_test::ThreadGroup sdkThread;
    sdkThread.add([elsewhere] { EXPECT_EQ(fireOnSdk(asSdk(elsewhere), kConnectionLost), TOVU_OK); });
    ASSERT_TRUE(destroyedA.await(kConditionLimit));
    Signal awaited;
    std::thread waiter([&] {
      AwaitTovuApiEngineDestroys();
      awaited.raise();
    });
    const bool returnedEarly = awaited.await(kChanceToShow);
    const int destroysMeanwhile = sdk->destroys.load();
    workingOn.open();
    EXPECT_TRUE(awaited.await(kConditionLimit)) << "the wait never returned";
    waiter.join();
    sdkThread.join();
    EXPECT_FALSE(returnedEarly) << "the wait returned while the delivery that holds A's recorder destroy still ran";
    EXPECT_EQ(destroysMeanwhile, 0) << "the SDK destroyed the recorder while the delivery that let it go still ran";
    EXPECT_EQ(sdk->destroys.load(), 1);
    expectNoRecorderMisused(*sdk);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    delete sdk;
    ofRecorder.freed = true;
    delivering.body = nullptr;
    inner.body = nullptr;
    DestroyTovuApiEngine(outer);
    DestroyTovuApiEngine(nested);
    EXPECT_EQ(ofRecorder.lateCalls.load(), 0);
    delete nestedSdk;
    delete elsewhere;
  });
}

INSTANTIATE_TEST_SUITE_P(Attack7, AwaitBehindAHeldRecorderDestroy,
                         ::testing::Values(Row<DestroyedIn>{"ByTheOuterHandler", DestroyedIn::kTheOuterHandler},
                                           Row<DestroyedIn>{"ByANestedHandler", DestroyedIn::kANestedHandler}),
                         RowName());

// ---------------------------------------------------------------------------
// A create made from a handed-off destroy's call into the host's SDK engine
// while the host's own engine destroy has that recorder's SDK destroy running

// A host's SDK engine whose recorders end. In the unregistration of an
// engine's handler (which a handed-off engine destroy makes), once let
// through `proceed`, it creates the stream's recorder through engine
// `creator`, as a host that moves its recording to the engine that stays
// does; in its first destroy of a recorder it may wait for the handed-off
// destroys (AwaitTovuApiEngineDestroys), as a host that tells its
// application that engines went does.
class CreatingOnUnregisterEngine : public EndingRecorderEngine {
 public:
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    if (creator && !served.exchange(true)) {
      inUnregister = true;
      proceed.pass(kConditionLimit);
      created = createRecorder(creator);
      createReturned = true;
    }
    return FakeIRtcEngine::unregisterEventHandler(handler);
  }
  int destroyMediaRecorder(velmo::rtc::RefPtr<velmo::rtc::IMediaRecorder> recorder) override {
    if (!inRecorderDestroy.exchange(true) && awaitInDestroy) AwaitTovuApiEngineDestroys();
    return EndingRecorderEngine::destroyMediaRecorder(std::move(recorder));
  }

  void* creator = nullptr;
  bool awaitInDestroy = false;
  Gate proceed;
  std::atomic<bool> served{false};
  std::atomic<bool> inUnregister{false};
  std::atomic<bool> inRecorderDestroy{false};
  std::atomic<bool> createReturned{false};
  std::string created;
};

// In a process of its own, with a watchdog: engine C alone uses the
// recorder; a handler of another SDK engine's engine destroys engine A,
// whose handed-off destroy reaches the host's SDK engine in the
// unregistration of A's handler and waits there. The host destroys C
// outside handlers: the SDK's destroy of the recorder begins on the host's
// thread (and, with `awaitInDestroy`, waits there for A's destroy). Then the
// SDK engine, still in A's unregistration, creates the recorder through
// engine B. The library's own destroy work waits for nothing that may wait
// for it: the create returns, and so does everything else. Ends with 0
// when all returned and the create answered a working recorder (or, from
// destroy work that may not wait, "0"), with 3 when something never
// returned, with 4 when the SDK saw its recorder misused, with 5 for a
// create that answered nothing.
[[noreturn]] void createFromAHandedOffDestroy(bool awaitInDestroy) {
  Watchdog dog("a create made from a handed-off destroy, or what led to it, never returned",
               std::chrono::seconds(10));
  auto* sdk = new CreatingOnUnregisterEngine();
  auto* elsewhere = new velmo::rtc::FakeIRtcEngine();
  void* a = CreateTovuApiEngine(asSdk(sdk));
  void* b = CreateTovuApiEngine(asSdk(sdk));
  void* c = CreateTovuApiEngine(asSdk(sdk));
  void* x = CreateTovuApiEngine(asSdk(elsewhere));
  HostHandler ofA;
  registerEngineHandler(a, ofA);
  HostHandler ofC;
  const std::string handle = createRecorder(c);
  if (!useRecorder(c, handle, ofC)) std::_Exit(2);
  sdk->awaitInDestroy = awaitInDestroy;
  sdk->holdDestroys = !awaitInDestroy;
  sdk->creator = b;
  HostHandler goer;
  goer.body = [a](EventParam*) { DestroyTovuApiEngine(a); };
  registerEngineHandler(x, goer);
  fireOnSdk(asSdk(elsewhere), kConnectionLost);
  if (!eventually([sdk] { return sdk->inUnregister.load(); })) std::_Exit(6);
  std::thread host([c] { DestroyTovuApiEngine(c); });
  if (!eventually([sdk] { return sdk->inRecorderDestroy.load(); })) std::_Exit(6);
  if (!awaitInDestroy) sdk->destroyHeld.awaitEntered(kConditionLimit);
  sdk->proceed.open();
  if (!awaitInDestroy) {
    // The create meets the SDK's destroy running on the host's thread; let
    // it go on.
    eventually([sdk] { return sdk->createReturned.load(); }, kChanceToShow);
    sdk->holdDestroys = false;
    sdk->destroyHeld.open();
  }
  host.join();
  AwaitTovuApiEngineDestroys();
  dog.finish();
  const std::string created = sdk->created;
  goer.body = nullptr;
  DestroyTovuApiEngine(b);
  DestroyTovuApiEngine(x);
  const bool clean = recordersEndedCleanly(*sdk);
  if (!clean) std::_Exit(4);
  std::_Exit(created.empty() ? 5 : 0);
}

class CreateInAHandedOffDestroy : public ::testing::TestWithParam<Row<bool>> {};

TEST_P(CreateInAHandedOffDestroy, ReturnsWhileTheHostsDestroyMakesTheSdksDestroy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(createFromAHandedOffDestroy(GetParam().kind), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Attack7, CreateInAHandedOffDestroy,
                         ::testing::Values(Row<bool>{"SdkDestroyHeld", false},
                                           Row<bool>{"SdkDestroyAwaitsTheHandedOffDestroys", true}),
                         RowName());

// ---------------------------------------------------------------------------
// The wait for handed-off destroys made from a held recorder destroy that
// the host's engine destroy runs

// A host's SDK engine whose recorders end, and which, armed, waits for the
// handed-off destroys (AwaitTovuApiEngineDestroys) in its next destroy of a
// recorder, as a host that tells its application of the end does.
class AwaitingInRecorderDestroyEngine : public EndingRecorderEngine {
 public:
  int destroyMediaRecorder(velmo::rtc::RefPtr<velmo::rtc::IMediaRecorder> recorder) override {
    if (armed.exchange(false)) {
      AwaitTovuApiEngineDestroys();
      awaitReturned = true;
    }
    return EndingRecorderEngine::destroyMediaRecorder(std::move(recorder));
  }
  std::atomic<bool> armed{false};
  std::atomic<bool> awaitReturned{false};
};

// Engine A alone uses a recorder of the host's SDK engine; engine E alone
// uses one of another. A handler of engine C (on A's SDK engine) destroys
// A's recorder and engine E, and then waits for the host's thread (it works
// on until the host's destroy of A has returned): both recorders' SDK
// destroys are held for its delivery, E's by E's handed-off destroy, which
// ends only after the delivery. The host destroys A outside handlers, which
// makes A's held recorder destroy at once on the host's thread, as the
// library's own work; the host's SDK engine waits for the handed-off
// destroys from there. That wait returns at once (the header: from the
// host's SDK engine while the library's work calls it, on a host's thread
// that runs the engine's queue in its destroy outside handlers), so the
// host's destroy of A returns while the handler still works.
TEST_F(Attack7, AwaitFromAHeldRecorderDestroyThatTheHostsDestroyRunsReturnsAtOnce) {
  runWithin(60, [] {
    auto* sdk = new AwaitingInRecorderDestroyEngine();
    auto* another = new EndingRecorderEngine();
    void* a = CreateTovuApiEngine(asSdk(sdk));
    void* c = CreateTovuApiEngine(asSdk(sdk));
    void* e = CreateTovuApiEngine(asSdk(another));
    ASSERT_TRUE(a && c && e);
    HostHandler ofA;
    HostHandler ofE;
    const std::string handle = createRecorder(a);
    ASSERT_TRUE(useRecorder(a, handle, ofA));
    ASSERT_TRUE(useRecorder(e, createRecorder(e), ofE));
    HostHandler lingering;
    registerEngineHandler(c, lingering);
    sdk->armed = true;
    const Lingered out = hostCallWhileAHandlerLingers(
        HostCall::kWaitsForNoHandler, lingering,
        [&] {
          EXPECT_EQ(destroyRecorder(a, handle), kZero);
          DestroyTovuApiEngine(e);
        },
        [sdk] { fireOnSdk(asSdk(sdk), kConnectionLost); },
        [a] {
          DestroyTovuApiEngine(a);
          return Answer{TOVU_OK, json(), ""};
        });
    EXPECT_FALSE(out.handlerEndedFirst) << "the wait made from the held recorder destroy that the host's destroy of A "
                                        << "ran did not return at once";
    EXPECT_TRUE(sdk->awaitReturned.load());
    AwaitTovuApiEngineDestroys();
    EXPECT_EQ(sdk->destroys.load(), 1);
    EXPECT_EQ(another->destroys.load(), 1);
    expectNoRecorderMisused(*sdk);
    expectNoRecorderMisused(*another);
    DestroyTovuApiEngine(c);
    EXPECT_EQ(sdk->alive.load(), 0);
    EXPECT_EQ(another->alive.load(), 0);
    delete another;
    delete sdk;
  });
}

// ---------------------------------------------------------------------------
// A handed-off destroy that found no thread, run by the host's next engine
// create or destroy

// What the host calls, outside handlers, after the handler's destroy found
// no thread.
enum class NextCall { kCreatesAnEngine, kDestroysAnotherEngine };

struct RunByTheHost {
  NextCall call;
  bool usesARecorder;  // the destroyed engine was the only user of a recorder
};

class QueuedDestroyRunByTheHost : public ::testing::TestWithParam<Row<RunByTheHost>> {
 protected:
  void TearDown() override {
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
    runWithin(30, [] { AwaitTovuApiEngineDestroys(); });
  }
};

// The system refuses the threads of handed-off destroys. A handler of
// engine X destroys engine A (on another SDK engine) and then waits for the
// host's thread: it works on until the host's next call has returned.
// The host then creates an engine, or destroys another one, outside
// handlers; that call runs A's destroy, which found no thread. The header
// says what such a call waits for: "an engine's creation, but only when the
// system refused a thread to an engine destroy begun inside a handler: the
// next creation or destroy of an engine outside handlers runs that destroy,
// which waits for that engine's handlers still running", and "an engine's
// destroy made outside handlers waits for that engine's own handlers only".
// None of A's handlers runs; the handler that works on is X's, so the
// host's call returns while it still works, whether or not A's recorder's
// SDK destroy was held for that handler's delivery.
TEST_P(QueuedDestroyRunByTheHost, WaitsForNoOtherEnginesHandler) {
  const RunByTheHost c = GetParam().kind;
  runWithin(60, [c] {
    auto* sdk = new EndingRecorderEngine();
    auto* elsewhere = new velmo::rtc::FakeIRtcEngine();
    void* a = CreateTovuApiEngine(asSdk(sdk));
    void* x = CreateTovuApiEngine(asSdk(elsewhere));
    void* other = CreateTovuApiEngine(asSdk(elsewhere));
    ASSERT_TRUE(a && x && other);
    HostHandler ofA;
    if (c.usesARecorder) {
      ASSERT_TRUE(useRecorder(a, createRecorder(a), ofA));
    }
    HostHandler lingering;
    registerEngineHandler(x, lingering);
    velmo::tovu::setApiEngineTeardownThreadStart(&refuseThread);
    void* made = nullptr;
    const Lingered out = hostCallWhileAHandlerLingers(
        HostCall::kWaitsForNoHandler, lingering, [a] { DestroyTovuApiEngine(a); },
        [elsewhere] { fireOnSdk(asSdk(elsewhere), kConnectionLost); },
        [&] {
          if (c.call == NextCall::kCreatesAnEngine) {
            made = CreateTovuApiEngine(asSdk(elsewhere));
          } else {
            DestroyTovuApiEngine(other);
            other = nullptr;
          }
          return Answer{TOVU_OK, json(), ""};
        });
    EXPECT_FALSE(out.handlerEndedFirst) << "the host's engine "
                                        << (c.call == NextCall::kCreatesAnEngine ? "creation" : "destroy")
                                        << " ran the destroy that found no thread and waited for another engine's "
                                        << "handler";
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
    AwaitTovuApiEngineDestroys();
    ofA.freed = true;
    EXPECT_EQ(sdk->destroys.load(), c.usesARecorder ? 1 : 0);
    expectNoRecorderMisused(*sdk);
    EXPECT_EQ(sdk->alive.load(), 0);
    DestroyTovuApiEngine(made);
    DestroyTovuApiEngine(other);
    DestroyTovuApiEngine(x);
    delete elsewhere;
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(
    Attack7, QueuedDestroyRunByTheHost,
    ::testing::Values(Row<RunByTheHost>{"CreateWithoutRecorder", {NextCall::kCreatesAnEngine, false}},
                      Row<RunByTheHost>{"CreateAfterARecorderUser", {NextCall::kCreatesAnEngine, true}},
                      Row<RunByTheHost>{"DestroyAfterARecorderUser", {NextCall::kDestroysAnotherEngine, true}}),
    RowName());

// ---------------------------------------------------------------------------
// Engines that leave work to their own thread, made and destroyed inside a
// handler event after event

#if defined(__linux__)

// What each engine the handler makes leaves to its own thread before the
// handler destroys it.
enum class Leaves {
  kARecorderDestroyHeld,  // the SDK's destroy of a recorder, held for the delivery
  kBoth,                  // and the SDK's destroy of a player, at once
};

class EnginesLeavingWorkComingFast : public Table<Leaves> {};

// Events come one after another from a host thread that shares its core
// with another host thread that never stops working; on each, the handler
// makes an engine on the host's SDK engine, leaves work to the engine's own
// thread (which starts that thread), and destroys the engine. However far
// the destroys, handed to the library's few threads, fall behind, the
// process's threads stay within a small bound meanwhile (an engine waiting
// for its destroy must not keep a thread of its own for each), and once
// the host has awaited the destroys, the threads are back to what they
// were and every recorder has ended at the SDK.
TEST_P(EnginesLeavingWorkComingFast, KeepTheThreadsFew) {
  const Leaves leaves = GetParam().kind;
  runWithin(120, [leaves] {
    constexpr int kRounds = 1000;
    constexpr std::chrono::milliseconds kBudget(1500);
    constexpr int kFewThreads = 32;
    const int core = firstAllowedCore();
    ASSERT_GE(core, 0);
    auto* sdk = new EndingRecorderEngine();
    auto* events = new velmo::rtc::FakeIRtcEngine();
    void* host = CreateTovuApiEngine(asSdk(events));
    ASSERT_NE(host, nullptr);
    std::atomic<int> misanswered{0};
    HostHandler handler;
    handler.body = [&](EventParam*) {
      void* engine = CreateTovuApiEngine(asSdk(sdk));
      // A create here may meet the SDK's destroy of an earlier engine's
      // recorder, whose delivery has ended: it answers "0" then.
      const std::string handle = createRecorder(engine);
      if (aRecorder(handle) && destroyRecorder(engine, handle) != kZero) misanswered.fetch_add(1);
      if (leaves == Leaves::kBoth) {
        const int id = createPlayer(engine);
        if (HostFixture::callOn(engine, kDestroyPlayer, player(id)).result != kZero) misanswered.fetch_add(1);
      }
      DestroyTovuApiEngine(engine);
    };
    registerEngineHandler(host, handler);
    AwaitTovuApiEngineDestroys();
    const int threads = threadCount();
    ASSERT_GT(threads, 0);

    BusyCore shared(core);
    Peaks peaks;
    const int fired = shared.fire(kRounds, kBudget, [events] { fireOnSdk(asSdk(events), kConnectionLost); });
    const bool settled = eventually([&] { return threadCount() <= threads + 2; });
    peaks.stop();
    shared.stop();
    std::printf("%d engines made; threads %d -> peak %d\n", fired, threads, peaks.threads());
    EXPECT_EQ(shared.pinned(), 2);
    EXPECT_EQ(handler.calls.load(), fired);
    EXPECT_EQ(misanswered.load(), 0) << "destroys inside the handler that answered wrong";
    EXPECT_LE(peaks.threads(), threads + kFewThreads)
        << "threads " << threads << " before, " << peaks.threads() << " at the peak, " << fired << " engines made";
    EXPECT_TRUE(settled) << threadCount() << " threads, " << threads << " before";
    handler.body = nullptr;
    DestroyTovuApiEngine(host);
    AwaitTovuApiEngineDestroys();
    EXPECT_TRUE(eventually([&] { return threadCount() <= threads; }))
        << threadCount() << " threads, " << threads << " before";
    expectNoRecorderMisused(*sdk);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    delete sdk;
    delete events;
  });
}

INSTANTIATE_TEST_SUITE_P(Attack7, EnginesLeavingWorkComingFast,
                         ::testing::Values(Row<Leaves>{"RecorderDestroyHeld", Leaves::kARecorderDestroyHeld},
                                           Row<Leaves>{"Both", Leaves::kBoth}),
                         RowName());

#endif

}  // namespace attack7
}  // namespace tovu_media_objects_test
