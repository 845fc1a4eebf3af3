// How an engine's use ends when its destroy is handed off by a handler, made
// by the host outside handlers, or made by the host's SDK engine from inside
// the library's own destroy work: what each waits for, the few threads that
// handed-off destroys run on, the wrappers that another engine's hand-over
// still holds, and AwaitTovuApiEngineDestroys, tried from the host's side
// through the exports, over SDK engines whose recorders really end, with the
// sanitizers watching.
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
namespace attack8 {

using tovu_test::EndingRecorderEngine;
using tovu_test::Gate;

class Attack8 : public NoDestroyLeft {};

template <typename Kind>
class Table : public Attack8, public ::testing::WithParamInterface<Row<Kind>> {};

// ---------------------------------------------------------------------------
// An engine that the host's SDK engine destroys from inside another engine's
// handed-off destroy

// A host's SDK engine that, in the unregistration of an engine's handler
// (which an engine's destroy makes), destroys another API engine, `victim`,
// as a host that closes the sessions tied to the one going does. That
// destroy is made outside every handler.
class DestroyingOnUnregisterEngine : public EndingRecorderEngine {
 public:
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    void* going = victim.exchange(nullptr);
    if (going) {
      DestroyTovuApiEngine(going);
      victimGone.raise();
    }
    return EndingRecorderEngine::unregisterEventHandler(handler);
  }
  std::atomic<void*> victim{nullptr};
  Signal victimGone;
};

// What engine B, the one the host's SDK engine destroys, has.
enum class VictimHas {
  kNothing,          // no recorder
  kARecorder,        // the only use of a recorder, with a handler set on it
};

// Who runs A's handed-off destroy.
enum class RunsA {
  kATeardownThread,   // one of the library's threads
  kTheHostsCreate,    // the system refuses the thread: the host's next engine creation runs it
};

struct VictimOfAHandedOffDestroy {
  VictimHas has;
  RunsA runs;
};

class EngineDestroyedFromAHandedOffDestroy : public Table<VictimOfAHandedOffDestroy> {};

// A handler of engine X destroys engine A and then waits until engine B has
// gone. A's destroy, handed off, takes A's handler back from the host's SDK
// engine, which destroys B from there: outside every handler, so the header
// says "an engine's destroy made outside handlers waits for that engine's
// own handlers ... no other engine's handler else", and that it "makes at
// once the SDK destroys of its recorders that wait for other deliveries".
// None of B's handlers runs, so B's destroy returns while X's handler still
// waits for it (and so does the host's engine creation that runs A's
// destroy, when the system refused it a thread: it "waits for that engine's
// handlers still running", A's); B's recorder is destroyed at the SDK once.
TEST_P(EngineDestroyedFromAHandedOffDestroy, WaitsForNoOtherEnginesHandler) {
  const VictimOfAHandedOffDestroy c = GetParam().kind;
  runWithin(60, [c] {
    auto* sdkA = new DestroyingOnUnregisterEngine();
    auto* sdkB = new EndingRecorderEngine();
    auto* elsewhere = new velmo::rtc::FakeIRtcEngine();
    void* a = CreateTovuApiEngine(asSdk(sdkA));
    void* b = CreateTovuApiEngine(asSdk(sdkB));
    void* x = CreateTovuApiEngine(asSdk(elsewhere));
    ASSERT_TRUE(a && b && x);
    HostHandler ofA;
    registerEngineHandler(a, ofA);
    HostHandler ofB;
    if (c.has == VictimHas::kARecorder) {
      ASSERT_TRUE(useRecorder(b, createRecorder(b), ofB));
    }
    sdkA->victim = b;

    bool heard = false;
    Signal destroyedA;
    HostHandler destroying;
    destroying.body = [&](EventParam*) {
      DestroyTovuApiEngine(a);
      destroyedA.raise();
      heard = sdkA->victimGone.await(kConditionLimit);
    };
    registerEngineHandler(x, destroying);
    if (c.runs == RunsA::kTheHostsCreate) velmo::tovu::setApiEngineTeardownThreadStart(&refuseThread);
    std::thread sdkThread([elsewhere] { EXPECT_EQ(fireOnSdk(asSdk(elsewhere), kConnectionLost), TOVU_OK); });
    void* made = nullptr;
    if (c.runs == RunsA::kTheHostsCreate) {
      EXPECT_TRUE(destroyedA.await(kConditionLimit));
      made = CreateTovuApiEngine(asSdk(elsewhere));
    }
    sdkThread.join();
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
    EXPECT_TRUE(heard) << "B's destroy, made by the host's SDK engine outside handlers, returned only once the "
                          "handler that destroyed A had given up waiting for it";
    AwaitTovuApiEngineDestroys();
    EXPECT_TRUE(sdkA->victimGone.raised()) << "A's destroy never took its handler back";
    ofA.freed = true;
    ofB.freed = true;
    destroying.body = nullptr;
    DestroyTovuApiEngine(x);
    DestroyTovuApiEngine(made);
    EXPECT_EQ(sdkB->destroys.load(), c.has == VictimHas::kARecorder ? 1 : 0);
    expectNoRecorderMisused(*sdkB);
    EXPECT_EQ(sdkB->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    EXPECT_EQ(ofB.lateCalls.load(), 0);
    delete elsewhere;
    delete sdkB;
    delete sdkA;
  });
}

INSTANTIATE_TEST_SUITE_P(
    Attack8, EngineDestroyedFromAHandedOffDestroy,
    ::testing::Values(
        Row<VictimOfAHandedOffDestroy>{"WithoutARecorder", {VictimHas::kNothing, RunsA::kATeardownThread}},
        Row<VictimOfAHandedOffDestroy>{"WithARecorder", {VictimHas::kARecorder, RunsA::kATeardownThread}},
        Row<VictimOfAHandedOffDestroy>{"WithARecorderRunByTheHostsCreate",
                                       {VictimHas::kARecorder, RunsA::kTheHostsCreate}}),
    RowName());

// ---------------------------------------------------------------------------
// Handed-off destroys of engines whose recorder wrappers other engines'
// hand-overs hold, ahead of a destroy that a waiting handler needs

// One SDK engine whose recorder engines A and B use, B's bridge holding the
// observer slot, and B's handler of it, which, in a delivery of the
// recorder's event on a thread of the SDK's, takes itself off (the slot
// goes to A's bridge on B's thread, and the SDK's set waits for this very
// delivery) and then stays until the test lets it go.
struct PinnedPair {
  EndingRecorderEngine sdk;
  void* a = nullptr;
  void* b = nullptr;
  HostHandler ofA;
  HostHandler ofB;
  Signal handingOver;
  Gate letGo;
  std::thread delivering;

  ~PinnedPair() {
    letGo.open();
    if (delivering.joinable()) delivering.join();
  }

  bool setUp() {
    a = CreateTovuApiEngine(asSdk(&sdk));
    b = CreateTovuApiEngine(asSdk(&sdk));
    if (!a || !b) return false;
    const std::string handle = shareRecorder(a, ofA, b, ofB);
    if (!aRecorder(handle)) return false;
    velmo::rtc::IMediaRecorderObserver* const bsBridge = sdk.liveObserver();
    ofB.body = [this, handle, bsBridge](EventParam*) {
      if (ofB.calls.load() != 1) return;
      EXPECT_EQ(HostFixture::callOn(b, kUnsetRecorderObserver, recorder(handle), ofB.address()).result, kZero);
      if (eventually([&] { return sdk.liveObserver() != bsBridge; })) handingOver.raise();
      // Longer than any wait of the test's: only the test lets it go.
      letGo.pass(3 * kConditionLimit);
    };
    delivering = std::thread([this] { EXPECT_TRUE(sdk.deliverRecorderState()); });
    return handingOver.await(kConditionLimit);
  }
  // Lets B's handler go (every pair's first: each A's destroy may wait behind
  // the others), then B follows A.
  void release() { letGo.open(); }
  void tearDown() {
    if (delivering.joinable()) delivering.join();
    ofB.body = nullptr;
    AwaitTovuApiEngineDestroys();
    DestroyTovuApiEngine(b);
    ofA.freed = true;
    ofB.freed = true;
  }
};

class HandOverBehindPinnedDestroys : public Table<int> {};

// Several SDK engines each have engines A and B on a recorder, B's handler
// staying in a delivery whose end the slot's hand-over to A's bridge waits
// for (as a real SDK's set of an observer waits for the deliveries through
// the one it replaces). A handler of another engine destroys every A, then
// engine P, whose registration holds the audio encoded frame slot of an SDK
// engine that engine Q is registered on too, and waits for Q's handler to
// hear the frames streamed meanwhile. The header: the engine that goes hands
// the slot to the newest other engine still registered, "so that engine's
// handlers go on hearing"; a destroy made inside a handler follows "on one of
// the library's destroy threads". With fewer such destroys ahead of P's
// than the library has threads for them (each waits, in the slot's turn,
// for another engine's delivery), P's destroy runs on one left free: Q
// hears while the handler waits.
TEST_P(HandOverBehindPinnedDestroys, TheOtherEngineHearsWhileTheHandlerWaits) {
  const int pinned = GetParam().kind;
  runWithin(120, [pinned] {
    std::vector<std::unique_ptr<PinnedPair>> pairs;
    for (int i = 0; i < pinned; ++i) {
      pairs.emplace_back(new PinnedPair());
      ASSERT_TRUE(pairs.back()->setUp()) << "pair " << i << " never had its slot handed over";
    }
    SlotHandOver handOver;
    ASSERT_TRUE(handOver.setUp());
    const bool heard = handOver.heardWhileTheHandlerWaits([&pairs] {
      for (const auto& pair : pairs) DestroyTovuApiEngine(pair->a);
    });
    EXPECT_TRUE(heard) << "with " << pinned << " destroys ahead that wait for other engines' deliveries, the slot "
                       << "reached the other engine only once the handler waiting for it had returned";
    for (const auto& pair : pairs) pair->release();
    for (const auto& pair : pairs) pair->tearDown();
    AwaitTovuApiEngineDestroys();
    for (const auto& pair : pairs) {
      EXPECT_EQ(pair->sdk.destroys.load(), 1);
      expectNoRecorderMisused(pair->sdk);
      EXPECT_EQ(pair->sdk.alive.load(), 0);
      EXPECT_EQ(pair->ofA.lateCalls.load(), 0);
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Attack8, HandOverBehindPinnedDestroys,
                         ::testing::Values(Row<int>{"BehindOnePinnedDestroy", 1},
                                           Row<int>{"BehindThreePinnedDestroys", 3}),
                         RowName());

// ---------------------------------------------------------------------------
// Many handed-off destroys waiting for the deliveries that made them, and
// the host's wait for them

// A host's SDK engine whose recorders end, and which counts its calls that
// the library's destroy work makes (a recorder's destroy, the unregistration
// of an engine's handler) while they run: none may run once the host has
// been told that the destroys have ended.
class CountingCallsEngine : public EndingRecorderEngine {
 public:
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    const Inside in(*this);
    unregistered.fetch_add(1);
    return EndingRecorderEngine::unregisterEventHandler(handler);
  }
  int destroyMediaRecorder(velmo::rtc::RefPtr<velmo::rtc::IMediaRecorder> recorder) override {
    const Inside in(*this);
    return EndingRecorderEngine::destroyMediaRecorder(std::move(recorder));
  }
  std::atomic<int> inside{0};
  std::atomic<int> unregistered{0};

 private:
  struct Inside {
    explicit Inside(CountingCallsEngine& e) : engine(e) { engine.inside.fetch_add(1); }
    ~Inside() { engine.inside.fetch_sub(1); }
    CountingCallsEngine& engine;
  };
};

// Who runs the handed-off destroys.
enum class Runners {
  kSystemsThreads,  // the library's threads
  kRefused,         // nobody: the system refuses every thread, and the host's wait runs them
  kHeldThreads,     // threads that start only once the test lets them
};

class ManyDestroysParkedOnTheirDeliveries : public Table<Runners> {
 protected:
  void TearDown() override {
    HeldTeardownThreads::gate.open();
    HeldTeardownThreads::joinAll();
    HeldTeardownThreads::gate.reset();
    Table<Runners>::TearDown();
  }
};

// Several SDK threads each deliver an event whose handler destroys a few
// engines, each the only user of a recorder of an SDK engine of its own and
// with a handler registered, and then works on until the test lets it go:
// each destroy, handed off, holds its recorder's SDK destroy for that
// handler's delivery. The host waits for the destroys
// (AwaitTovuApiEngineDestroys) on a thread of its own, which the handlers do
// not wait for: the wait returns only once the deliveries have ended (the
// header: it waits "for the end of the deliveries whose handlers brought
// down a recorder that such a destroy destroys"), then the handlers are let
// go one after another (the destroys go on from each delivering thread as
// its delivery ends). Once the wait has returned, every recorder has been
// destroyed at the SDK once, every engine's handler has been taken back, no
// call of the library's is still in an SDK engine, and the host frees its
// SDK engines at once (the sanitizer watches for a later touch).
TEST_P(ManyDestroysParkedOnTheirDeliveries, TheHostsWaitReturnsOnceEveryDestroyHasEnded) {
  const Runners runners = GetParam().kind;
  runWithin(90, [runners] {
    constexpr int kDelivering = 3;
    constexpr int kEach = 3;
    struct Going {
      std::unique_ptr<CountingCallsEngine> sdk;
      void* engine = nullptr;
      HostHandler ofEngine;
      HostHandler ofRecorder;
    };
    struct Delivering {
      std::unique_ptr<velmo::rtc::FakeIRtcEngine> sdk;
      void* engine = nullptr;
      HostHandler handler;
      std::vector<std::unique_ptr<Going>> going;
      Signal destroyed;
      Gate letGo;
      std::thread thread;
    };
    std::vector<std::unique_ptr<Delivering>> delivering;
    for (int i = 0; i < kDelivering; ++i) {
      delivering.emplace_back(new Delivering());
      Delivering& d = *delivering.back();
      d.sdk.reset(new velmo::rtc::FakeIRtcEngine());
      d.engine = CreateTovuApiEngine(asSdk(d.sdk.get()));
      ASSERT_NE(d.engine, nullptr);
      for (int j = 0; j < kEach; ++j) {
        d.going.emplace_back(new Going());
        Going& g = *d.going.back();
        g.sdk.reset(new CountingCallsEngine());
        g.engine = CreateTovuApiEngine(asSdk(g.sdk.get()));
        ASSERT_NE(g.engine, nullptr);
        registerEngineHandler(g.engine, g.ofEngine);
        ASSERT_TRUE(useRecorder(g.engine, createRecorder(g.engine), g.ofRecorder));
      }
      d.handler.body = [&d](EventParam*) {
        for (const auto& g : d.going) DestroyTovuApiEngine(g->engine);
        d.destroyed.raise();
        d.letGo.pass(kConditionLimit);
      };
      registerEngineHandler(d.engine, d.handler);
    }
    if (runners == Runners::kRefused) velmo::tovu::setApiEngineTeardownThreadStart(&refuseThread);
    if (runners == Runners::kHeldThreads) velmo::tovu::setApiEngineTeardownThreadStart(&HeldTeardownThreads::start);
    for (const auto& d : delivering) {
      Delivering* each = d.get();
      each->thread = std::thread([each] { EXPECT_EQ(fireOnSdk(asSdk(each->sdk.get()), kConnectionLost), TOVU_OK); });
    }
    for (const auto& d : delivering) EXPECT_TRUE(d->destroyed.await(kConditionLimit));

    // What the SDK engines saw when the wait returned.
    int stillInside = 0;
    int destroys = 0;
    int unregistered = 0;
    Signal awaited;
    std::thread waiter([&] {
      AwaitTovuApiEngineDestroys();
      for (const auto& d : delivering) {
        for (const auto& g : d->going) {
          stillInside += g->sdk->inside.load();
          destroys += g->sdk->destroys.load();
          unregistered += g->sdk->unregistered.load();
        }
      }
      awaited.raise();
    });
    const bool returnedEarly = awaited.await(kChanceToShow);
    for (const auto& d : delivering) {
      d->letGo.open();
      d->thread.join();
    }
    if (runners == Runners::kHeldThreads) HeldTeardownThreads::gate.open();
    EXPECT_TRUE(awaited.await(kConditionLimit)) << "the wait never returned";
    waiter.join();
    EXPECT_FALSE(returnedEarly) << "the wait returned while the deliveries that hold the recorder destroys still ran";
    EXPECT_EQ(stillInside, 0) << "a destroy's call was still in an SDK engine when the wait returned";
    EXPECT_EQ(destroys, kDelivering * kEach) << "recorders not destroyed at the SDK when the wait returned";
    EXPECT_EQ(unregistered, kDelivering * kEach) << "engine handlers not taken back when the wait returned";
    for (const auto& d : delivering) {
      for (const auto& g : d->going) {
        expectNoRecorderMisused(*g->sdk);
        EXPECT_EQ(g->sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
        g->sdk.reset();
        g->ofRecorder.freed = true;
        g->ofEngine.freed = true;
      }
    }
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
    for (const auto& d : delivering) {
      d->handler.body = nullptr;
      DestroyTovuApiEngine(d->engine);
      for (const auto& g : d->going) {
        EXPECT_EQ(g->ofRecorder.lateCalls.load(), 0);
        EXPECT_EQ(g->ofEngine.lateCalls.load(), 0);
      }
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Attack8, ManyDestroysParkedOnTheirDeliveries,
                         ::testing::Values(Row<Runners>{"SystemsThreads", Runners::kSystemsThreads},
                                           Row<Runners>{"RefusedThreads", Runners::kRefused},
                                           Row<Runners>{"HeldThreads", Runners::kHeldThreads}),
                         RowName());

// ---------------------------------------------------------------------------
// The fake SDK engine destroyed while a handed-off destroy on it waits for a
// delivery

// Where DestroyFakeRtcEngine is called.
enum class FakeDestroyedBy {
  kTheHost,         // the host's thread, outside handlers, while the handler works on
  kTheSameHandler,  // the handler that destroyed the engine, right after
};

class FakeDestroyedBehindAParkedDestroy : public Table<FakeDestroyedBy> {};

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
  const FakeDestroyedBy by = GetParam().kind;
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
        by == FakeDestroyedBy::kTheHost ? HostCall::kWaitsForTheHandler : HostCall::kWaitsForNoHandler, lingering,
        [&] {
          DestroyTovuApiEngine(a);
          if (by == FakeDestroyedBy::kTheSameHandler) {
            DestroyFakeRtcEngine();
            liveInTheHandler = isLiveFake(fake);
          }
        },
        [elsewhere] { fireOnSdk(asSdk(elsewhere), kConnectionLost); },
        [by] {
          if (by == FakeDestroyedBy::kTheHost) DestroyFakeRtcEngine();
          return Answer{TOVU_OK, json(), ""};
        });
    if (by == FakeDestroyedBy::kTheHost) {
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

INSTANTIATE_TEST_SUITE_P(Attack8, FakeDestroyedBehindAParkedDestroy,
                         ::testing::Values(Row<FakeDestroyedBy>{"ByTheHost", FakeDestroyedBy::kTheHost},
                                           Row<FakeDestroyedBy>{"ByTheSameHandler", FakeDestroyedBy::kTheSameHandler}),
                         RowName());

// ---------------------------------------------------------------------------
// The process ending while a handed-off destroy waits for a delivery

// A host's SDK engine whose recorders end, and which says so on the error
// stream as each destroy of one returns: a process that ends shows there
// whether the destroy was made before it ended.
class TellingEngine : public EndingRecorderEngine {
 public:
  int destroyMediaRecorder(velmo::rtc::RefPtr<velmo::rtc::IMediaRecorder> recorder) override {
    const int code = EndingRecorderEngine::destroyMediaRecorder(std::move(recorder));
    std::fprintf(stderr, "the SDK destroyed a recorder\n");
    std::fflush(stderr);
    return code;
  }
};

// Raised as the process's exit begins (before the library's own ends run);
// never freed, as threads may still wait on it while the process ends.
Signal* g_exiting = nullptr;
void sayExiting() { g_exiting->raise(); }

// In a process of its own: engine A alone uses a recorder; a handler on an
// SDK thread destroys A (its recorder's SDK destroy is held for that
// handler's delivery) and works on until the process's exit has begun,
// which the host's main thread makes meanwhile. The header: "ending the
// process outside handlers, waits for the engine destroys that handlers
// began, as AwaitTovuApiEngineDestroys does", which waits for the delivery's
// end. Ends with 0 once the exit has run, having made the recorder's SDK
// destroy; 3 when it hangs.
[[noreturn]] void exitWhileADestroyWaitsForADelivery(bool refused) {
  // Never finished: the process ends first, unless it hangs.
  Watchdog dog("the process's exit, or what led to it, never ended", std::chrono::seconds(30));
  auto* sdk = new TellingEngine();
  auto* elsewhere = new velmo::rtc::FakeIRtcEngine();
  void* a = CreateTovuApiEngine(asSdk(sdk));
  void* x = CreateTovuApiEngine(asSdk(elsewhere));
  if (!a || !x) std::_Exit(2);
  auto* ofRecorder = new HostHandler();
  if (!useRecorder(a, createRecorder(a), *ofRecorder)) std::_Exit(2);
  auto* destroyed = new Signal();
  g_exiting = new Signal();
  auto* destroying = new HostHandler();
  destroying->body = [a, destroyed](EventParam*) {
    DestroyTovuApiEngine(a);
    destroyed->raise();
    g_exiting->await(kConditionLimit);
  };
  registerEngineHandler(x, *destroying);
  if (refused) velmo::tovu::setApiEngineTeardownThreadStart(&refuseThread);
  std::thread([elsewhere] { fireOnSdk(asSdk(elsewhere), kConnectionLost); }).detach();
  if (!destroyed->await(kConditionLimit)) std::_Exit(2);
  // Runs first as the process ends: registered after the library's own ends.
  std::atexit(&sayExiting);
  std::exit(0);
}

class ExitWhileADestroyWaitsForADelivery : public ::testing::TestWithParam<Row<bool>> {};

TEST_P(ExitWhileADestroyWaitsForADelivery, TheDestroyEndsFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitWhileADestroyWaitsForADelivery(GetParam().kind), ::testing::ExitedWithCode(0),
              "the SDK destroyed a recorder");
}

INSTANTIATE_TEST_SUITE_P(Attack8, ExitWhileADestroyWaitsForADelivery,
                         ::testing::Values(Row<bool>{"SystemsThreads", false}, Row<bool>{"RefusedThreads", true}),
                         RowName());

// ---------------------------------------------------------------------------
// An engine that the host's SDK engine destroys from inside the library's
// own work for that engine

// A host's SDK engine whose recorders end and which, armed, destroys an API
// engine in its next destroy of a player, as a host that closes a session
// once its last player has gone does.
class DestroyingOnPlayerDestroyEngine : public EndingRecorderEngine {
 public:
  int destroyMediaPlayer(velmo::rtc::RefPtr<velmo::rtc::IMediaPlayer> player) override {
    const int code = EndingRecorderEngine::destroyMediaPlayer(std::move(player));
    if (void* going = victim.exchange(nullptr)) {
      DestroyTovuApiEngine(going);
      victimGone.raise();
    }
    return code;
  }
  std::atomic<void*> victim{nullptr};
  Signal victimGone;
};

// Where the host's SDK engine destroys engine A from.
enum class DestroyedFrom {
  kItsQueuesTask,        // the SDK's destroy of A's player, which A's handler left to A's thread
  kAnAttachOfItsBridge,  // the SDK's set of A's recorder bridge, which B's unset hands the slot to
  kAHandedOffDestroysAttach,  // the same set, which B's destroy, handed off by a handler, hands the slot to
};

// In a process of its own, with a limit: the host's SDK engine destroys API
// engine A, outside every handler, from inside an SDK call that the library
// makes for A (no call of the host's into A is under way). The header: called
// outside handlers, DestroyTovuApiEngine "returns once the engine's handlers
// have returned". Ends with 0 when the destroy, and the host's call that led
// to it, returned and the SDK saw nothing misused; 3 when something never
// returned; 4 when the SDK saw its recorder misused.
[[noreturn]] void destroyFromTheEnginesOwnWork(DestroyedFrom from) {
  // Never finished: the process ends first, unless it hangs.
  Watchdog dog("an engine's destroy made from the library's own work, or what led to it, never returned",
               std::chrono::seconds(20));
  auto* sdk = new DestroyingOnPlayerDestroyEngine();
  void* a = CreateTovuApiEngine(asSdk(sdk));
  void* b = CreateTovuApiEngine(asSdk(sdk));
  if (!a || !b) std::_Exit(2);
  static HostHandler ofA;
  static HostHandler ofB;
  if (from == DestroyedFrom::kItsQueuesTask) {
    const int id = createPlayer(a);
    ofA.body = [a, id](EventParam*) { HostFixture::callOn(a, kDestroyPlayer, player(id)); };
    registerEngineHandler(a, ofA);
    sdk->victim = a;
    fireOnSdk(asSdk(sdk), kConnectionLost);
    if (!sdk->victimGone.await(kConditionLimit)) std::_Exit(Watchdog::kDeadlocked);
  } else {
    const std::string handle = shareRecorder(a, ofA, b, ofB);
    if (!aRecorder(handle)) std::_Exit(2);
    auto* gone = new Signal();
    sdk->armAttach([a, gone] {
      DestroyTovuApiEngine(a);
      gone->raise();
    });
    // B's bridge holds the slot; with its last handler off (or B gone), the
    // slot goes to A's bridge.
    if (from == DestroyedFrom::kAnAttachOfItsBridge) {
      HostFixture::callOn(b, kUnsetRecorderObserver, recorder(handle), ofB.address());
      if (!gone->raised()) std::_Exit(5);
    } else {
      auto* elsewhere = new velmo::rtc::FakeIRtcEngine();
      void* x = CreateTovuApiEngine(asSdk(elsewhere));
      static HostHandler destroyingB;
      destroyingB.body = [b](EventParam*) { DestroyTovuApiEngine(b); };
      registerEngineHandler(x, destroyingB);
      fireOnSdk(asSdk(elsewhere), kConnectionLost);
      b = nullptr;
      if (!gone->await(kConditionLimit)) std::_Exit(Watchdog::kDeadlocked);
    }
  }
  AwaitTovuApiEngineDestroys();
  DestroyTovuApiEngine(b);
  const bool clean = recordersEndedCleanly(*sdk);
  delete sdk;
  std::_Exit(clean ? 0 : 4);
}

class EngineDestroyedByTheSdkFromItsOwnWork : public ::testing::TestWithParam<Row<DestroyedFrom>> {};

TEST_P(EngineDestroyedByTheSdkFromItsOwnWork, ReturnsAndLeavesNothingRunning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(destroyFromTheEnginesOwnWork(GetParam().kind), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Attack8, EngineDestroyedByTheSdkFromItsOwnWork,
    ::testing::Values(Row<DestroyedFrom>{"FromATaskOfItsQueue", DestroyedFrom::kItsQueuesTask},
                      Row<DestroyedFrom>{"FromTheAttachOfItsBridge", DestroyedFrom::kAnAttachOfItsBridge},
                      Row<DestroyedFrom>{"FromTheAttachOfItsBridgeInAHandedOffDestroy",
                                         DestroyedFrom::kAHandedOffDestroysAttach}),
    RowName());

}  // namespace attack8
}  // namespace tovu_media_objects_test
