// The threads that run the engine destroys handlers hand off, as a host sees
// them through the exports. A destroy (or a player's destroy) that a handler
// waits for gets a thread however many threads before it wait: for their
// engines' handlers, in the attaches of their slots' hand-overs, for the
// deliveries that hold their recorders' SDK destroys, or for deliveries that
// a hand-over to another engine's bridge waits for; so does one that a
// handler the SDK runs on a destroys' thread waits for. When the system grants
// the destroys a single thread, and that one waits, the host's next create,
// destroy or wait outside handlers runs the destroy in line. Once the host's
// waits for the destroys have returned, from one thread or several at once,
// they have ended and no thread of theirs is left.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <dirent.h>
#endif

#include "c_api_fixture.h"
#include "ending_recorder_support.h"
#include "ending_recorders.h"
#include "fake_rtc_engine.h"
#include "impl/api_engine_teardowns.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace destroy_pool {

using tovu_test::EndingRecorderEngine;
using tovu_test::Gate;

class DestroyPool : public NoDestroyLeft {};

template <typename Kind>
class Table : public DestroyPool, public ::testing::WithParamInterface<Row<Kind>> {};

// A host's SDK engine that also says when the library destroys one of its
// players, and counts what the library released: the SDK's side of a
// destroy that a handler left to the library's threads. `released` is
// raised once the count is up.
class ReleasingSdk : public UnregisterSeenEngine {
 public:
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    const bool answer = UnregisterSeenEngine::unregisterEventHandler(handler);
    handlersTakenBack.fetch_add(1);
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
  std::atomic<int> handlersTakenBack{0};
  std::atomic<int> playersDestroyed{0};
};

// ---------------------------------------------------------------------------
// Work that a handler waits for, while more handlers than a pool keeps
// threads wait for their own

// What each waiting handler (a player's, on a debug engine of its own)
// hands to the library's threads before it waits: its own player's destroy
// (whose SDK side waits for this handler's delivery, on the queues'
// threads), its own engine's destroy (which waits for this handler, on the
// destroys' threads), or both (the engine's destroy then waits for the
// queue's task that waits for the handler).
enum class Blocker { kItsPlayer, kItsEngine, kItsPlayerThenItsEngine };

// What lets them go: another engine's handler destroys the player of engine
// R on the host's SDK engine (R's queue) or R itself (the destroys'
// threads); the host's SDK engine tells the waiting handlers.
enum class Releaser { kAPlayersDestroy, kAnEnginesDestroy };

struct Crowd {
  Blocker blocker;
  Releaser releaser;
  int waiting;
};

struct Waiter {
  void* engine = nullptr;
  int playerId = -1;
  HostHandler ofPlayer;
  bool engineGone = false;
};

class WorkAHandlerWaitsFor : public Table<Crowd> {};

// N handlers each hand work to the library's threads that waits for them,
// and then wait, from host threads of their own, for the host's SDK engine
// to say that R's player (or R) has gone. A handler of engine Y then
// destroys that player (or R), and waits for it too: no handler waits for
// the library, each only for work that a handler handed off. Whatever the N
// wait for, and however many they are (more than the sixteen a pool keeps
// at work, or a few), the work Y's handler hands off gets a thread, and Y
// and every one of the N hear it in time.
TEST_P(WorkAHandlerWaitsFor, GetsAThreadWhileTheOthersWaitForTheirHandlers) {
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
    // Their handlers let them go after a while of their own, should the
    // test stop before R's work is done.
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
    std::atomic<bool> yHeard{false};
    ofY.body = [&](EventParam*) {
      if (crowd.releaser == Releaser::kAPlayersDestroy) {
        EXPECT_EQ(HostFixture::callOn(r, kDestroyPlayer, player(rPlayer)).result, kZero);
      } else {
        DestroyTovuApiEngine(r);
        rGone = true;
      }
      yHeard = sdk->released.await(kConditionLimit);
    };
    registerEngineHandler(y, ofY);
    ASSERT_EQ(fire(y, kConnectionLost), TOVU_OK);
    firing.join();
    EXPECT_TRUE(yHeard.load()) << "the work Y's handler handed off found no thread while " << crowd.waiting
                               << " handlers waited for theirs";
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
    DestroyPool, WorkAHandlerWaitsFor,
    ::testing::Values(
        Row<Crowd>{"FourEnginesBehindAnEngine", {Blocker::kItsEngine, Releaser::kAnEnginesDestroy, 4}},
        Row<Crowd>{"TwentyEnginesBehindAnEngine", {Blocker::kItsEngine, Releaser::kAnEnginesDestroy, 20}},
        Row<Crowd>{"TwentyEnginesBehindAPlayer", {Blocker::kItsEngine, Releaser::kAPlayersDestroy, 20}},
        Row<Crowd>{"TwentyPlayersBehindAPlayer", {Blocker::kItsPlayer, Releaser::kAPlayersDestroy, 20}},
        Row<Crowd>{"TwentyPlayersBehindAnEngine", {Blocker::kItsPlayer, Releaser::kAnEnginesDestroy, 20}},
        Row<Crowd>{"TwentyPlayersThenEnginesBehindAPlayer",
                   {Blocker::kItsPlayerThenItsEngine, Releaser::kAPlayersDestroy, 20}},
        Row<Crowd>{"TwentyPlayersThenEnginesBehindAnEngine",
                   {Blocker::kItsPlayerThenItsEngine, Releaser::kAnEnginesDestroy, 20}}),
    RowName());

// ---------------------------------------------------------------------------
// A destroy that a handler waits for, behind destroys that it handed off
// first and that wait for other engines' work

// What each destroy ahead waits for. Each kind is set up on an SDK engine
// of its own, destroyed from the waiting handler first, let go once the
// handler heard (or gave up), ended, and checked once the host's wait has
// returned.

// Engines A and B share the SDK engine's recorder, B's bridge holding its
// observer slot. B's destroy hands the slot to A's bridge, and the SDK holds
// that attach until release(), as a real one waits for the deliveries
// through the observer it replaces.
struct HeldAttach {
  EndingRecorderEngine sdk;
  void* a = nullptr;
  void* b = nullptr;
  HostHandler ofA;
  HostHandler ofB;

  bool setUp() {
    a = CreateTovuApiEngine(asSdk(&sdk));
    b = CreateTovuApiEngine(asSdk(&sdk));
    if (!a || !b || !aRecorder(shareRecorder(a, ofA, b, ofB))) return false;
    sdk.heldAttachAnswer = 0;
    sdk.holdAttach = true;
    return true;
  }
  void destroyAhead() { DestroyTovuApiEngine(b); }
  void release() { sdk.attachHeld.open(); }
  void finish() {}
  void expectEndedWell() {
    DestroyTovuApiEngine(a);
    expectNoRecorderMisused(sdk);
  }
};

// The only user of the SDK engine's recorder: its destroy, handed off, holds
// the SDK's destroy of the recorder for the delivery of the handler that
// made it, and so ends only once that handler has returned.
struct HeldRecorderDestroy {
  EndingRecorderEngine sdk;
  void* engine = nullptr;
  HostHandler ofRecorder;

  bool setUp() {
    engine = CreateTovuApiEngine(asSdk(&sdk));
    return engine && useRecorder(engine, createRecorder(engine), ofRecorder);
  }
  void destroyAhead() { DestroyTovuApiEngine(engine); }
  void release() {}
  void finish() {}
  void expectEndedWell() {
    EXPECT_EQ(sdk.destroys.load(), 1);
    expectNoRecorderMisused(sdk);
    EXPECT_EQ(sdk.alive.load(), 0);
  }
};

// Engines A and B share the SDK engine's recorder, B's bridge holding its
// observer slot, and B's handler of it, which, in a delivery of the
// recorder's event on a thread of the SDK's, takes itself off (the slot goes
// to A's bridge on B's thread, and the SDK's set waits for this very
// delivery) and then stays until release(). A's destroy waits, in the
// slot's turn, for that delivery.
struct PinnedDelivery {
  EndingRecorderEngine sdk;
  void* a = nullptr;
  void* b = nullptr;
  HostHandler ofA;
  HostHandler ofB;
  Signal handingOver;
  Gate letGo;
  std::thread delivering;

  ~PinnedDelivery() {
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
  void destroyAhead() { DestroyTovuApiEngine(a); }
  // Every pair's B handler goes first (each A's destroy may wait behind the
  // others); then B follows A.
  void release() { letGo.open(); }
  void finish() {
    if (delivering.joinable()) delivering.join();
    ofB.body = nullptr;
    AwaitTovuApiEngineDestroys();
    DestroyTovuApiEngine(b);
    ofA.freed = true;
    ofB.freed = true;
  }
  void expectEndedWell() {
    EXPECT_EQ(sdk.destroys.load(), 1);
    expectNoRecorderMisused(sdk);
    EXPECT_EQ(sdk.alive.load(), 0);
    EXPECT_EQ(ofA.lateCalls.load(), 0);
  }
};

// Engine D on a host's SDK engine, with a handler there, and a debug engine
// fired on a host's thread, whose handler runs `first`, destroys D and waits
// until that SDK engine has taken D's handler back: the last step of D's
// destroy that a host sees. The engines go with the object, once the
// destroys have been awaited.
class HandlerTakenBack {
 public:
  HandlerTakenBack() = default;
  HandlerTakenBack(const HandlerTakenBack&) = delete;
  HandlerTakenBack& operator=(const HandlerTakenBack&) = delete;
  ~HandlerTakenBack() {
    if (!moved_) DestroyTovuApiEngine(d_);
    if (host_) DestroyDebugApiEngine(host_);
    delete sdk_;
  }

  bool setUp() {
    d_ = CreateTovuApiEngine(asSdk(sdk_));
    host_ = CreateDebugApiEngine();
    if (!d_ || !host_) return false;
    registerEngineHandler(d_, ofD_);
    return true;
  }

  // Whether D's handler was taken back while the handler waited.
  bool heardWhileTheHandlerWaits(const std::function<void()>& first) {
    bool heard = false;
    ofHost_.body = [&](EventParam*) {
      first();
      DestroyTovuApiEngine(d_);
      moved_ = true;
      heard = sdk_->unregistered.await(kConditionLimit);
    };
    registerEngineHandler(host_, ofHost_);
    std::thread firing([this] { fire(host_, kConnectionLost); });
    firing.join();
    ofHost_.body = nullptr;
    return heard;
  }

 private:
  UnregisterSeenEngine* const sdk_ = new UnregisterSeenEngine();
  void* d_ = nullptr;
  void* host_ = nullptr;
  bool moved_ = false;
  HostHandler ofD_;
  HostHandler ofHost_;
};

enum class Ahead { kHeldAttaches, kHeldRecorderDestroys, kPinnedDeliveries };

// How the waiting handler hears the destroy it waits for: D's handler taken
// back from its SDK engine (HandlerTakenBack), or engine Q hearing the
// frames of a slot that P's destroy hands over to it (SlotHandOver), as a
// handler that moves a session over waits for the other side to pick it up.
enum class Hears { kAnUnregister, kASlotHandOver };

struct Behind {
  Ahead ahead;
  int count;
  Hears hears;
};

// The destroys ahead of kind `Item`, and the one the handler waits for
// behind them, heard through `Hearing`.
template <typename Item, typename Hearing>
void handOffBehind(const Behind& row, const char* theyWaitFor) {
  std::vector<std::unique_ptr<Item>> ahead;
  for (int i = 0; i < row.count; ++i) {
    ahead.emplace_back(new Item());
    ASSERT_TRUE(ahead.back()->setUp()) << "destroy " << i << " ahead could not be set up";
  }
  Hearing hearing;
  ASSERT_TRUE(hearing.setUp());
  const bool heard = hearing.heardWhileTheHandlerWaits([&ahead] {
    for (const auto& item : ahead) item->destroyAhead();
  });
  EXPECT_TRUE(heard) << "with " << row.count << " destroys ahead that wait " << theyWaitFor
                     << ", the destroy the handler waited for found no thread while it waited";
  for (const auto& item : ahead) item->release();
  for (const auto& item : ahead) item->finish();
  AwaitTovuApiEngineDestroys();
  for (const auto& item : ahead) item->expectEndedWell();
}

template <typename Item>
void handOffBehind(const Behind& row, const char* theyWaitFor) {
  if (row.hears == Hears::kASlotHandOver) {
    handOffBehind<Item, SlotHandOver>(row, theyWaitFor);
  } else {
    handOffBehind<Item, HandlerTakenBack>(row, theyWaitFor);
  }
}

class ADestroyBehindWaitingOnes : public Table<Behind> {};

// A handler destroys engines whose destroys, handed off, each wait for
// another engine's work: an attach the SDK holds in a slot's hand-over, the
// end of this very handler's delivery (which holds their recorders' SDK
// destroys), or a delivery on another thread that the hand-over to another
// engine's bridge waits for. Then it hands off one more destroy and waits to
// hear it done. The header: "a handler may wait for a destroy it handed off,
// whatever the destroys before it wait for"; a slot goes to the newest other
// engine still registered, "so that engine's handlers go on hearing". That
// destroy gets a thread, however many wait ahead of it (more than the pool
// keeps at work among them), and the handler hears it while it waits.
TEST_P(ADestroyBehindWaitingOnes, GetsAThread) {
  const Behind row = GetParam().kind;
  runWithin(120, [row] {
    switch (row.ahead) {
      case Ahead::kHeldAttaches:
        handOffBehind<HeldAttach>(row, "in the SDK's attaches of their hand-overs");
        break;
      case Ahead::kHeldRecorderDestroys:
        handOffBehind<HeldRecorderDestroy>(row, "for the handler's return");
        break;
      case Ahead::kPinnedDeliveries:
        handOffBehind<PinnedDelivery>(row, "for other engines' deliveries");
        break;
    }
  });
}

INSTANTIATE_TEST_SUITE_P(
    DestroyPool, ADestroyBehindWaitingOnes,
    ::testing::Values(
        Row<Behind>{"FiveHeldAttachesAheadOfAnUnregister", {Ahead::kHeldAttaches, 5, Hears::kAnUnregister}},
        Row<Behind>{"FiveHeldAttachesAheadOfASlotHandOver", {Ahead::kHeldAttaches, 5, Hears::kASlotHandOver}},
        Row<Behind>{"ThreeHeldRecorderDestroysAheadOfASlotHandOver",
                    {Ahead::kHeldRecorderDestroys, 3, Hears::kASlotHandOver}},
        Row<Behind>{"FourHeldRecorderDestroysAheadOfASlotHandOver",
                    {Ahead::kHeldRecorderDestroys, 4, Hears::kASlotHandOver}},
        Row<Behind>{"SixHeldRecorderDestroysAheadOfASlotHandOver",
                    {Ahead::kHeldRecorderDestroys, 6, Hears::kASlotHandOver}},
        Row<Behind>{"SixHeldRecorderDestroysAheadOfAnUnregister",
                    {Ahead::kHeldRecorderDestroys, 6, Hears::kAnUnregister}},
        Row<Behind>{"OnePinnedDeliveryAheadOfASlotHandOver", {Ahead::kPinnedDeliveries, 1, Hears::kASlotHandOver}},
        Row<Behind>{"ThreePinnedDeliveriesAheadOfASlotHandOver",
                    {Ahead::kPinnedDeliveries, 3, Hears::kASlotHandOver}},
        Row<Behind>{"ThreePinnedDeliveriesAheadOfAnUnregister",
                    {Ahead::kPinnedDeliveries, 3, Hears::kAnUnregister}}),
    RowName());

// ---------------------------------------------------------------------------
// A destroy in line while the only thread of the destroys waits for a
// handler, and the system refuses one more

// Who hands V's destroy off: another engine's handler, before the host's
// next call; or the waiting handler itself, as the host's wait runs.
enum class HandsVOff { kAnotherHandler, kTheWaitingHandler };

// What the host does outside handlers once V's destroy is in line.
enum class HostsNext { kCreate, kDestroy, kAwait };

struct NoMoreThreads {
  HandsVOff handsOff;
  HostsNext next;
};

class TheOnlyThreadWaitsAndNoMoreStart : public Table<NoMoreThreads> {};

// Whether the line of handed-off destroys empties within the limit: those
// in it went to threads (taken off the line, not ended).
bool lineEmpties() {
  return eventually([] { return velmo::tovu::takeApiEngineTeardownLinePeak() == 0; });
}

// The system grants the destroys one thread and refuses the rest. W's
// handler destroys W: W's destroy goes to that thread, where it waits for
// this very handler. The handler then waits to hear that engine V has gone,
// as a handler waits for the other side of a session to go: V's destroy is
// handed off by another engine's handler, or by W's own, once W's destroy
// has left the line, and no thread will take it but the one that waits for
// W's handler. The header: the next creation or destroy of an engine outside
// handlers runs a destroy that the system refused a thread; a destroy that
// waits for a handler still running "does not hold up the destroys handed
// off after it"; AwaitTovuApiEngineDestroys runs the queued ones itself
// when no thread will take them. So V's handler is taken back from its SDK
// engine by the time the host's next call has returned, and the host's wait
// runs V's destroy while W's handler still waits to hear it (whether the
// wait began before V's destroy was handed off or after).
TEST_P(TheOnlyThreadWaitsAndNoMoreStart, TheHostsNextCallRunsTheDestroyInLine) {
  const NoMoreThreads row = GetParam().kind;
  runWithin(90, [row] {
    AwaitTovuApiEngineDestroys();
    // The steered start counts its threads alive: an earlier test's may
    // still be on its way out.
    ASSERT_TRUE(eventually([] { return SteeredTeardownStarts::live() == 0; }));
    auto* sdkOfW = new velmo::rtc::FakeIRtcEngine();
    auto* sdkOfV = new ReleasingSdk();
    void* w = CreateTovuApiEngine(asSdk(sdkOfW));
    void* v = CreateTovuApiEngine(asSdk(sdkOfV));
    void* x = CreateDebugApiEngine();
    void* spare = CreateTovuApiEngine(nullptr);
    ASSERT_TRUE(w && v && x && spare);
    HostHandler ofV;
    registerEngineHandler(v, ofV);

    Signal wHandedOff;
    std::atomic<bool> wsDestroyLeftTheLine{true};
    std::atomic<bool> heard{false};
    HostHandler ofW;
    ofW.body = [&](EventParam*) {
      if (ofW.calls.load() != 1) return;
      DestroyTovuApiEngine(w);
      wHandedOff.raise();
      if (row.handsOff == HandsVOff::kTheWaitingHandler) {
        wsDestroyLeftTheLine = lineEmpties();
        DestroyTovuApiEngine(v);
      }
      heard = sdkOfV->released.await(kConditionLimit);
    };
    registerEngineHandler(w, ofW);
    SteeredTeardownStarts::use(SteeredTeardownStarts::Start::kRun, 1, SteeredTeardownStarts::Start::kRefuse);
    tovu_test::ThreadGroup firingW;
    firingW.add([sdkOfW] { EXPECT_EQ(fireOnSdk(asSdk(sdkOfW), kConnectionLost), TOVU_OK); });
    ASSERT_TRUE(wHandedOff.await(kConditionLimit));

    HostHandler ofX;
    ofX.body = [v](EventParam*) { DestroyTovuApiEngine(v); };
    if (row.handsOff == HandsVOff::kAnotherHandler) {
      ASSERT_TRUE(lineEmpties()) << "W's destroy got no thread";
      registerEngineHandler(x, ofX);
      std::thread firingX([x] { fire(x, kConnectionLost); });
      firingX.join();
    }

    const auto began = Clock::now();
    switch (row.next) {
      case HostsNext::kCreate:
        DestroyTovuApiEngine(std::exchange(spare, CreateTovuApiEngine(nullptr)));
        break;
      case HostsNext::kDestroy:
        DestroyTovuApiEngine(std::exchange(spare, nullptr));
        break;
      case HostsNext::kAwait:
        AwaitTovuApiEngineDestroys();
        EXPECT_TRUE(heard.load()) << "the host's wait let W's handler give up after "
                                  << std::chrono::duration_cast<std::chrono::milliseconds>(kConditionLimit).count()
                                  << " ms before it ran V's destroy; the wait took "
                                  << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count()
                                  << " ms";
        break;
    }
    EXPECT_EQ(sdkOfV->handlersTakenBack.load(), 1)
        << "the host's call returned with V's destroy still in line (its handler not taken back)";
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
    // Whatever the outcome, W's handler is let go now.
    sdkOfV->released.raise();
    firingW.join();
    EXPECT_TRUE(wsDestroyLeftTheLine.load()) << "W's destroy got no thread";
    AwaitTovuApiEngineDestroys();
    EXPECT_EQ(sdkOfV->handlersTakenBack.load(), 1);
    EXPECT_EQ(ofV.calls.load(), 0);
    ofW.body = nullptr;
    ofX.body = nullptr;
    DestroyDebugApiEngine(x);
    DestroyTovuApiEngine(spare);
    delete sdkOfW;
    delete sdkOfV;
  });
}

INSTANTIATE_TEST_SUITE_P(
    DestroyPool, TheOnlyThreadWaitsAndNoMoreStart,
    ::testing::Values(
        Row<NoMoreThreads>{"CreateOnceAnotherHandlerHandedItOff", {HandsVOff::kAnotherHandler, HostsNext::kCreate}},
        Row<NoMoreThreads>{"DestroyOnceAnotherHandlerHandedItOff", {HandsVOff::kAnotherHandler, HostsNext::kDestroy}},
        Row<NoMoreThreads>{"AwaitOnceAnotherHandlerHandedItOff", {HandsVOff::kAnotherHandler, HostsNext::kAwait}},
        Row<NoMoreThreads>{"AwaitAsTheWaitingHandlerHandsItOff",
                           {HandsVOff::kTheWaitingHandler, HostsNext::kAwait}}),
    RowName());

// ---------------------------------------------------------------------------
// The host's waits: each returns once the destroys have ended, and no thread
// of theirs is in the library then

#if defined(__linux__)

// The ids of the process's threads but those the system is ending: a
// joined thread may still be listed a moment, in the kernel's part of its
// exit (flag PF_EXITING, or its entry gone before it is read), past the
// last of the program's code.
std::set<std::string> threadIdsNotExiting() {
  constexpr unsigned long kExiting = 0x4;  // PF_EXITING
  std::set<std::string> ids;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return ids;
  for (dirent* e = readdir(tasks); e; e = readdir(tasks)) {
    const std::string id = e->d_name;
    if (id[0] == '.') continue;
    // The flags: the seventh field past the name (none once it has gone).
    std::istringstream past(threadStatPastName(id));
    std::string skipped;
    for (int field = 0; field < 6; ++field) past >> skipped;
    unsigned long flags = 0;
    if (past >> flags && (flags & kExiting) == 0) ids.insert(id);
  }
  closedir(tasks);
  return ids;
}

// What the handler lets go first, left to an engine's queue: its own
// engine's recorder (whose SDK destroy that engine's destroy then holds for
// the handler's delivery: the destroy gives its thread back and takes
// another later), or the player of engine D.
enum class LetGoFirst { kItsRecorder, kDsPlayer };

struct Waits {
  LetGoFirst first;
  int waiters;  // host threads that wait at once
  int rounds;
  bool moreHandedOff;  // handler threads on the side make and destroy engines
};

class TheHostsWaitsForTheDestroys : public Table<Waits> {};

// Round after round, the handler of a debug engine lets go of what is left
// to an engine's queue, then destroys its own engine, engine D (made on a
// host's SDK engine of the round, with a handler and a player there), and a
// few other engines; then host threads wait for the destroys, several at
// once in some rows. Each wait returns, and by then D's handler has been
// taken back and its player destroyed, on the round's SDK engine, which the
// host then frees (under the sanitizers, a destroy that still used it
// shows). Once AwaitTovuApiEngineDestroys has returned, every thread of
// the destroys' pool has been joined (a host may unload the library then),
// but those that run destroys handed off since. So with no
// handlers handing off more destroys meanwhile, none of the round's
// destroys' threads is left: every thread that came up since the first of
// them was handed off has ended, or is being ended by the system, a joined
// thread that it may list a moment longer. A thread of the engines' queues,
// which came up for the work left first, may still be leaving the queue of
// an engine gone; that is not one of the destroys' threads.
TEST_P(TheHostsWaitsForTheDestroys, EachReturnsOnceTheyHaveEndedAndLeavesNoThreadOfTheirs) {
  const Waits row = GetParam().kind;
  runWithin(120, [row] {
    constexpr int kOthers = 3;
    AwaitTovuApiEngineDestroys();
    tovu_test::ThreadGroup more;
    if (row.moreHandedOff) {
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
    for (int round = 0; round < row.rounds; ++round) {
      auto* sdk = new ReleasingSdk();
      void* d = CreateTovuApiEngine(asSdk(sdk));
      void* host = CreateDebugApiEngine();
      ASSERT_TRUE(d && host);
      HostHandler ofD;
      registerEngineHandler(d, ofD);
      const int id = createPlayer(d);
      const std::string handle = row.first == LetGoFirst::kItsRecorder ? createRecorder(host) : "";
      ASSERT_TRUE(row.first != LetGoFirst::kItsRecorder || !handle.empty());
      std::vector<void*> others;
      for (int i = 0; i < kOthers; ++i) others.push_back(CreateDebugApiEngine());
      HostHandler handler;
      std::set<std::string> beforeTheDestroys;
      handler.body = [&](EventParam*) {
        if (handler.calls.load() != 1) return;
        if (row.first == LetGoFirst::kItsRecorder) {
          HostFixture::callOn(host, kDestroyRecorder, recorder(handle));
        } else {
          HostFixture::callOn(d, kDestroyPlayer, player(id));
        }
        if (!row.moreHandedOff) beforeTheDestroys = threadIdsNotExiting();
        DestroyDebugApiEngine(host);
        DestroyTovuApiEngine(d);
        for (void* other : others) DestroyDebugApiEngine(other);
      };
      registerEngineHandler(host, handler);
      // The SDK's thread, which the host joins before it waits.
      std::thread sdkThread([host] { fire(host, kConnectionLost); });
      sdkThread.join();
      std::atomic<int> sawItGone{0};
      std::vector<std::thread> waiters;
      for (int i = 0; i < row.waiters; ++i) {
        waiters.emplace_back([&] {
          AwaitTovuApiEngineDestroys();
          sawItGone.fetch_add(sdk->handlersTakenBack.load() == 1 && sdk->playersDestroyed.load() == 1 ? 1 : 0);
        });
      }
      for (std::thread& t : waiters) t.join();
      EXPECT_EQ(sawItGone.load(), row.waiters) << "round " << round << ": a wait returned before D's destroy had ended";
      if (!row.moreHandedOff) {
        ASSERT_FALSE(beforeTheDestroys.empty());
        for (const std::string& thread : threadIdsNotExiting()) {
          ASSERT_EQ(beforeTheDestroys.count(thread), 1u)
              << "round " << round << ": thread " << thread
              << ", which came up after the round's destroys were handed off, outlived the host's waits";
        }
      }
      handler.body = nullptr;
      delete sdk;
    }
    more.stop();
    AwaitTovuApiEngineDestroys();
  });
}

INSTANTIATE_TEST_SUITE_P(
    DestroyPool, TheHostsWaitsForTheDestroys,
    ::testing::Values(Row<Waits>{"OneAfterAHandlerLetItsRecorderGo", {LetGoFirst::kItsRecorder, 1, 40, false}},
                      Row<Waits>{"ThreeAtOnceAfterAHandlerLetAPlayerGo", {LetGoFirst::kDsPlayer, 3, 30, false}},
                      Row<Waits>{"ThreeAtOnceWhileHandlersHandOffMore", {LetGoFirst::kDsPlayer, 3, 10, true}}),
    RowName());

// ---------------------------------------------------------------------------
// Handlers that the SDK delivers on the destroys' threads

// A host's SDK engine that, as the library takes an engine's handler back
// from it (a handed-off destroy's step, on a thread of the destroys), fires
// `spawner`'s event on that very thread, as an SDK may deliver from inside
// its calls, and then says the handler has been taken back.
class DeliveringSdk : public velmo::rtc::FakeIRtcEngine {
 public:
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    if (spawner) fire(spawner, kConnectionLost);
    const bool answer = velmo::rtc::FakeIRtcEngine::unregisterEventHandler(handler);
    removed.raise();
    return answer;
  }
  void* spawner = nullptr;
  Signal removed;
};

// An engine made on a DeliveringSdk of its own, with an engine handler
// registered there (so that its destroy takes it back).
struct OnItsOwnSdk {
  DeliveringSdk sdk;
  HostHandler registered;  // never hears: nothing fires its SDK engine but the test
  void* engine = nullptr;
  OnItsOwnSdk() {
    engine = CreateTovuApiEngine(asSdk(&sdk));
    registerEngineHandler(engine, registered);
  }
};

struct Delivered {
  // Destroys beside them that wait for their engines' own handlers, which
  // wait for the delivered handlers to return.
  int waitingBeside;
  // Handlers the SDK delivers on the destroys' threads, each waiting for a
  // destroy it handed off.
  int delivered;
};

class HandlersDeliveredOnTheDestroysThreads : public Table<Delivered> {};

// Engines G1..Gn on SDK engines that each, as G's handler is taken back,
// deliver an event of debug engine Sj on that thread; Sj's handler
// destroys engine Fj (handed off: the library's work calls it) and waits
// until Fj's handler has been taken back. Beside them, W handlers destroy
// their own engines (destroys that wait for them) and wait until every
// delivered handler has returned. A host's handler destroys G1..Gn once the W
// handlers wait. The pool's first threads (a few: four, one for each of
// those destroys) take them together; the threads that run the delivered
// handlers are held by them, and the others wait for handlers. A handler
// may wait for a destroy it handed off, whatever the destroys before it
// wait for: each Fj gets a thread, the pool having twelve more to start
// before its sixteen, and every delivered handler hears.
TEST_P(HandlersDeliveredOnTheDestroysThreads, EachHearsTheDestroyItHandedOff) {
  const Delivered rows = GetParam().kind;
  runWithin(120, [rows] {
    std::vector<std::unique_ptr<OnItsOwnSdk>> going;      // G
    std::vector<std::unique_ptr<OnItsOwnSdk>> handedOff;  // F
    std::vector<void*> spawners;                          // S
    std::vector<std::unique_ptr<HostHandler>> delivered;
    std::atomic<int> heard{0};
    std::atomic<int> deliveredReturned{0};
    Signal allReturned;
    for (int j = 0; j < rows.delivered; ++j) {
      going.emplace_back(new OnItsOwnSdk());
      handedOff.emplace_back(new OnItsOwnSdk());
      ASSERT_NE(going.back()->engine, nullptr);
      ASSERT_NE(handedOff.back()->engine, nullptr);
      spawners.push_back(CreateDebugApiEngine());
      delivered.emplace_back(new HostHandler());
      OnItsOwnSdk* const f = handedOff.back().get();
      delivered.back()->body = [&, f](EventParam*) {
        DestroyTovuApiEngine(f->engine);
        if (f->sdk.removed.await(kConditionLimit)) heard.fetch_add(1);
        if (deliveredReturned.fetch_add(1) + 1 == rows.delivered) allReturned.raise();
      };
      registerEngineHandler(spawners.back(), *delivered.back());
      going.back()->sdk.spawner = spawners.back();
    }
    std::vector<void*> waitingEngines;
    std::vector<std::unique_ptr<HostHandler>> waiting;
    std::atomic<int> inTheirWait{0};
    std::atomic<int> waitingReturned{0};
    for (int k = 0; k < rows.waitingBeside; ++k) {
      waitingEngines.push_back(CreateDebugApiEngine());
      waiting.emplace_back(new HostHandler());
      void* const engine = waitingEngines.back();
      waiting.back()->body = [&, engine](EventParam*) {
        DestroyDebugApiEngine(engine);
        inTheirWait.fetch_add(1);
        allReturned.await(3 * kConditionLimit);
        waitingReturned.fetch_add(1);
      };
      registerEngineHandler(engine, *waiting.back());
    }
    void* host = CreateDebugApiEngine();
    HostHandler destroying;
    destroying.body = [&](EventParam*) {
      for (auto& g : going) DestroyTovuApiEngine(g->engine);
    };
    registerEngineHandler(host, destroying);
    // The pool's first threads start once every destroy is in line, one
    // for each of those destroys (a few); the threads after them start at
    // once.
    const int first = rows.waitingBeside + rows.delivered;
    SteeredTeardownStarts::use(SteeredTeardownStarts::Start::kHold, first, SteeredTeardownStarts::Start::kRun);
    {
      tovu_test::ThreadGroup firing;
      for (void* engine : waitingEngines) firing.add([engine] { fire(engine, kConnectionLost); });
      EXPECT_TRUE(eventually([&] { return inTheirWait.load() == rows.waitingBeside; }));
      fire(host, kConnectionLost);
      EXPECT_TRUE(eventually([&] { return SteeredTeardownStarts::started() == first; }));
      SteeredTeardownStarts::open();
      EXPECT_TRUE(eventually([&] { return deliveredReturned.load() == rows.delivered; }, 3 * kConditionLimit));
      firing.join();
    }
    EXPECT_EQ(heard.load(), rows.delivered) << "delivered handlers never heard of the destroys they handed off";
    AwaitTovuApiEngineDestroys();
    EXPECT_TRUE(eventually(
        [&] {
          AwaitTovuApiEngineDestroys();
          for (auto& f : handedOff) {
            if (!f->sdk.removed.raised()) return false;
          }
          return waitingReturned.load() == rows.waitingBeside;
        },
        3 * kConditionLimit));
    destroying.body = nullptr;
    for (auto& d : delivered) d->body = nullptr;
    for (auto& w : waiting) w->body = nullptr;
    DestroyDebugApiEngine(host);
    for (void* s : spawners) DestroyDebugApiEngine(s);
  });
}

INSTANTIATE_TEST_SUITE_P(DestroyPool, HandlersDeliveredOnTheDestroysThreads,
                         ::testing::Values(Row<Delivered>{"OneBesideThreeDestroysWaitingForTheirHandlers", {3, 1}},
                                           Row<Delivered>{"FourSideBySide", {0, 4}}),
                         RowName());

#endif

}  // namespace destroy_pool
}  // namespace tovu_media_objects_test
