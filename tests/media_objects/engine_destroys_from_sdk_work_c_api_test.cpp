// Engine destroys that a host's SDK engine makes from inside the library's
// own work (a handed-off destroy's removal of an engine's handler, a task of
// an engine's queue, an observer's attach or detach in its slot's turn), as
// a host sees them through the exports: DestroyTovuApiEngine returns there
// without waiting for any handler, or for the work it was called from, and
// the host's AwaitTovuApiEngineDestroys afterwards returns only once the
// destroyed engine's handlers have returned; nothing of the engine is
// called after that, and the SDK sees no recorder misused.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "c_api_fixture.h"
#include "calling_back_sdk.h"
#include "ending_recorder_support.h"
#include "fake_rtc_engine.h"
#include "impl/api_engine_teardowns.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace engine_destroys_from_sdk_work {

using tovu_test::EndingRecorderEngine;

template <typename Kind>
class Table : public NoDestroyLeft, public ::testing::WithParamInterface<Row<Kind>> {};

class EnginesDestroyedFromSdkWork : public NoDestroyLeft {};

// ---------------------------------------------------------------------------
// What the host's SDK engine destroys from inside a handed-off destroy's
// removal of another engine's handler

// What the host destroys there.
enum class Victim {
  kAnEngineWithoutARecorder,  // engine B, which has no recorder
  kAnEngineUsingARecorder,    // engine B, the only user of a recorder
  kARecorderByItsHandle,      // B's recorder, by its handle
};

struct FromTheRemoval {
  Victim victim;
  At at;                  // kUnregistering: before the SDK takes A's handler back; kUnregister: after
  TeardownThreads runsA;  // who runs A's handed-off destroy: a thread of the library's, or the host's next create
};

class DestroyFromAHandedOffDestroysUnregistration : public Table<FromTheRemoval> {};

// Engine A, on the host's SDK engine, has an engine handler; engine B, on
// another SDK engine, may use a recorder alone. A handler of engine X
// destroys A (handed off) and then waits for the host: it works on until
// the host's destroy below has returned. A's destroy, on a thread of the
// library's (or, with the thread refused, in the host's next engine
// creation), takes A's handler back from the host's SDK engine, which tells
// the host; the host destroys B, or B's recorder, from there, outside
// handlers. What the host's SDK engine calls back from the library's own
// work waits for no destroy (an engine destroyed there is handed off, as
// from a handler, for no delivery), and a recorder's SDK destroy waits only
// for the deliveries of the handlers that brought it down: X's handler
// brought nothing of B's down. So the host's destroy returns while X's
// handler still works, the SDK destroys B's recorder meanwhile, and once,
// and nothing of B is called after.
TEST_P(DestroyFromAHandedOffDestroysUnregistration, WaitsForNoOtherEnginesHandler) {
  const FromTheRemoval c = GetParam().kind;
  runWithin(60, [c] {
    auto* sdkOfA = new CallingBackEngine();
    auto* sdkOfB = new EndingRecorderEngine();
    auto* elsewhere = new velmo::rtc::FakeIRtcEngine();
    void* a = CreateTovuApiEngine(asSdk(sdkOfA));
    void* b = CreateTovuApiEngine(asSdk(sdkOfB));
    void* x = CreateTovuApiEngine(asSdk(elsewhere));
    ASSERT_TRUE(a && b && x);
    HostHandler ofA;
    registerEngineHandler(a, ofA);
    const bool withARecorder = c.victim != Victim::kAnEngineWithoutARecorder;
    HostHandler ofRecorder;
    const std::string handle = withARecorder ? createRecorder(b) : "";
    if (withARecorder) {
      ASSERT_TRUE(useRecorder(b, handle, ofRecorder));
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool returned = false;
    bool handlerEnded = false;
    bool returnedWhileTheHandlerWorked = false;
    bool destroyedWhileTheHandlerWorked = false;
    sdkOfA->arm(c.at, [&] {
      if (c.victim == Victim::kARecorderByItsHandle) {
        EXPECT_EQ(destroyRecorder(b, handle), kZero);
      } else {
        DestroyTovuApiEngine(b);
        b = nullptr;
      }
      std::lock_guard<std::mutex> lock(mutex);
      returned = true;
      returnedWhileTheHandlerWorked = !handlerEnded;
      changed.notify_all();
    });
    Signal destroyedA;
    HostHandler destroying;
    destroying.body = [&](EventParam*) {
      DestroyTovuApiEngine(a);
      destroyedA.raise();
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, kConditionLimit, [&] { return returned; });
      }
      const bool destroyed =
          withARecorder && eventually([sdkOfB] { return sdkOfB->destroys.load() == 1; });
      std::lock_guard<std::mutex> lock(mutex);
      destroyedWhileTheHandlerWorked = destroyed;
      handlerEnded = true;
    };
    registerEngineHandler(x, destroying);
    if (c.runsA == TeardownThreads::kRefused) velmo::tovu::setApiEngineTeardownThreadStart(&refuseThread);
    std::thread sdkThread([elsewhere] { EXPECT_EQ(fireOnSdk(asSdk(elsewhere), kConnectionLost), TOVU_OK); });
    void* made = nullptr;
    if (c.runsA == TeardownThreads::kRefused) {
      // The host's next engine creation outside handlers runs A's destroy.
      EXPECT_TRUE(destroyedA.await(kConditionLimit));
      made = CreateTovuApiEngine(asSdk(elsewhere));
    }
    sdkThread.join();
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
    AwaitTovuApiEngineDestroys();
    ofRecorder.freed = true;
    {
      std::lock_guard<std::mutex> lock(mutex);
      EXPECT_TRUE(returned) << "A's destroy never took its handler back";
      EXPECT_TRUE(returnedWhileTheHandlerWorked)
          << "the host's destroy, made by its SDK engine from A's handed-off destroy outside handlers, returned only "
             "once X's handler, which waited for it, had given up";
      if (withARecorder) {
        EXPECT_TRUE(destroyedWhileTheHandlerWorked)
            << "the SDK's destroy of B's recorder was put off for X's handler, which did not bring it down";
      }
    }
    destroying.body = nullptr;
    DestroyTovuApiEngine(b);
    DestroyTovuApiEngine(x);
    DestroyTovuApiEngine(made);
    EXPECT_EQ(sdkOfB->destroys.load(), withARecorder ? 1 : 0);
    expectNoRecorderMisused(*sdkOfB);
    EXPECT_EQ(sdkOfB->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    EXPECT_EQ(ofRecorder.lateCalls.load(), 0);
    delete elsewhere;
    delete sdkOfB;
    delete sdkOfA;
  });
}

INSTANTIATE_TEST_SUITE_P(
    SdkWork, DestroyFromAHandedOffDestroysUnregistration,
    ::testing::Values(
        Row<FromTheRemoval>{"EngineWithoutARecorderBeforeTheRemoval",
                            {Victim::kAnEngineWithoutARecorder, At::kUnregistering, TeardownThreads::kSystems}},
        Row<FromTheRemoval>{"EngineUsingARecorderBeforeTheRemoval",
                            {Victim::kAnEngineUsingARecorder, At::kUnregistering, TeardownThreads::kSystems}},
        Row<FromTheRemoval>{"EngineUsingARecorderBeforeTheRemovalRunByTheHostsCreate",
                            {Victim::kAnEngineUsingARecorder, At::kUnregistering, TeardownThreads::kRefused}},
        Row<FromTheRemoval>{"EngineUsingARecorderAfterTheRemoval",
                            {Victim::kAnEngineUsingARecorder, At::kUnregister, TeardownThreads::kSystems}},
        Row<FromTheRemoval>{"RecorderByItsHandleAfterTheRemoval",
                            {Victim::kARecorderByItsHandle, At::kUnregister, TeardownThreads::kSystems}}),
    RowName());

// ---------------------------------------------------------------------------
// A destroy that the host's SDK engine makes from inside the library's own
// work while a handler of the engine it destroys runs on another thread,
// and the host's wait afterwards

// A handler of engine T, which the host's SDK engine destroys from the
// library's work while the handler runs. In its first call it says so,
// works on until the SDK's calls have returned (or kConditionLimit has
// passed), and then gives the host's wait for the destroys its chance to
// return before the handler does (kChanceToShow).
class HandlerOfAGoingEngine {
 public:
  HandlerOfAGoingEngine() {
    handler.body = [this](EventParam*) {
      if (handler.calls.load() != 1) return;
      running.raise();
      std::unique_lock<std::mutex> lock(mutex_);
      returnedWhileItRan_ = changed_.wait_for(lock, kConditionLimit, [this] { return sdkCallsReturned_; });
      changed_.wait_for(lock, kChanceToShow, [this] { return hostWaitReturned_; });
      handlerReturned_ = true;
    };
  }
  ~HandlerOfAGoingEngine() { handler.body = nullptr; }
  HandlerOfAGoingEngine(const HandlerOfAGoingEngine&) = delete;
  HandlerOfAGoingEngine& operator=(const HandlerOfAGoingEngine&) = delete;

  // The SDK's calls made from the library's work have returned.
  void sdkCallsReturned() {
    std::lock_guard<std::mutex> lock(mutex_);
    sdkCallsReturned_ = true;
    changed_.notify_all();
  }
  // The host's wait has returned; whether the handler had returned before.
  bool hostWaitReturned() {
    std::lock_guard<std::mutex> lock(mutex_);
    hostWaitReturned_ = true;
    changed_.notify_all();
    return handlerReturned_;
  }
  // Whether the SDK's calls returned while the handler ran.
  bool sdkCallsReturnedWhileItRan() {
    std::lock_guard<std::mutex> lock(mutex_);
    return returnedWhileItRan_;
  }

  HostHandler handler;
  Signal running;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool sdkCallsReturned_ = false;
  bool hostWaitReturned_ = false;
  bool returnedWhileItRan_ = false;
  bool handlerReturned_ = false;
};

// What the library is doing when the host's SDK engine destroys the engine.
enum class LibrarysWork {
  kAHandedOffDestroysUnregistration,  // W's handler destroyed W
  kAPlayerDestroyLeftToTheQueue,      // W's handler destroyed W's player
};

// Where the destroyed engine T's handler listens: on T's own SDK engine
// (T's engine handler, T's player), or, for a plain engine T, on a slot
// that it shares with plain engine C, registered there before T.
struct WhereTListens {
  Listener listener;
  bool plain;
};

const WhereTListens kWhereTListens[] = {
    {{"EngineHandler",
      [](void* engine, HostHandler& handler) {
        registerEngineHandler(engine, handler);
        return std::string("{}");
      },
      nullptr, kConnectionLost, "{}"},
     false},
    {{"PlayerSource",
      [](void* engine, HostHandler& handler) {
        const std::string target = player(createPlayer(engine));
        EXPECT_EQ(HostFixture::callOn(engine, kRegisterSource, target, handler.address()).result, kZero);
        return target;
      },
      nullptr, kCompleted, "{}"},
     false},
    {kSharedSlots[0], true},
    {kSharedSlots[1], true},
    {kSharedSlots[2], true},
    {kSharedSlots[3], true},
    {kSharedSlots[4], true},
};

using DestroyFromTheWork = std::tuple<WhereTListens, LibrarysWork>;

// T's own engine handler and player each with both works; each shared slot
// with one of them, the two taking turns, so that each work still hands a
// shared slot over.
const DestroyFromTheWork kDestroysFromTheWork[] = {
    {kWhereTListens[0], LibrarysWork::kAHandedOffDestroysUnregistration},
    {kWhereTListens[0], LibrarysWork::kAPlayerDestroyLeftToTheQueue},
    {kWhereTListens[1], LibrarysWork::kAHandedOffDestroysUnregistration},
    {kWhereTListens[1], LibrarysWork::kAPlayerDestroyLeftToTheQueue},
    {kWhereTListens[2], LibrarysWork::kAHandedOffDestroysUnregistration},
    {kWhereTListens[3], LibrarysWork::kAPlayerDestroyLeftToTheQueue},
    {kWhereTListens[4], LibrarysWork::kAHandedOffDestroysUnregistration},
    {kWhereTListens[5], LibrarysWork::kAPlayerDestroyLeftToTheQueue},
    {kWhereTListens[6], LibrarysWork::kAHandedOffDestroysUnregistration},
};

class DestroyFromTheLibrarysWork : public NoDestroyLeft, public ::testing::WithParamInterface<DestroyFromTheWork> {};

// T's handler runs on an SDK thread. Engine W's handler destroys W, or W's
// player: as the library does the SDK's side of that on one of its
// threads, W's SDK engine (the host's) destroys T. That destroy returns at
// once, while T's handler still runs (called from the host's SDK engine
// while the library's own work calls it, it waits for no handler; the rest
// follows on a destroy thread of the library's). The host then waits for
// the destroys: an engine created on the host's own SDK engine calls it
// until its destroy has ended, and for a destroy made from the library's
// own work that is once AwaitTovuApiEngineDestroys has returned, which
// waits for the destroyed engine's handlers still running on other threads.
// So the host's wait returns only once T's handler has returned, T's
// handler is not called again, and a slot that T held is C's, the newest
// engine still registered there.
TEST_P(DestroyFromTheLibrarysWork, ReturnsAtOnceAndTheHostsWaitCoversItsHandler) {
  const WhereTListens& where = std::get<0>(GetParam());
  const LibrarysWork work = std::get<1>(GetParam());
  runWithin(60, [&where, work] {
    std::unique_ptr<SdkEngineHold> hold;
    auto* sdkOfW = new ArmedSdkEngine();
    auto* ownSdkOfT = new velmo::rtc::FakeIRtcEngine();
    void* sdkOfT = asSdk(ownSdkOfT);
    void* c = nullptr;
    HostHandler ofC;
    if (where.plain) {
      hold.reset(new SdkEngineHold());
      sdkOfT = hold->sdk();
      ASSERT_NE(sdkOfT, nullptr);
      c = CreateTovuApiEngine(nullptr);
      ASSERT_NE(c, nullptr);
      where.listener.listen(c, ofC);
    }
    void* w = CreateTovuApiEngine(asSdk(sdkOfW));
    void* t = CreateTovuApiEngine(where.plain ? nullptr : sdkOfT);
    ASSERT_TRUE(w && t);
    HandlerOfAGoingEngine ofT;
    where.listener.listen(t, ofT.handler);
    const char* event = where.listener.event;
    const char* data = where.listener.data;
    tovu_test::ThreadGroup tsSdkThread;
    tsSdkThread.add([sdkOfT, event, data] { EXPECT_EQ(fireOnSdk(sdkOfT, event, data), TOVU_OK); });
    ASSERT_TRUE(ofT.running.await(kConditionLimit)) << "T's handler never heard";

    Signal tDestroyed;
    auto destroyT = [&] {
      DestroyTovuApiEngine(t);
      ofT.sdkCallsReturned();
      tDestroyed.raise();
    };
    HostHandler ofW;
    registerEngineHandler(w, ofW);
    int playerOfW = -1;
    if (work == LibrarysWork::kAPlayerDestroyLeftToTheQueue) {
      playerOfW = createPlayer(w);
      sdkOfW->arm(sdkOfW->onPlayerDestroy, destroyT);
      ofW.body = [w, &playerOfW](EventParam*) { HostFixture::callOn(w, kDestroyPlayer, player(playerOfW)); };
    } else {
      sdkOfW->arm(sdkOfW->onUnregister, destroyT);
      ofW.body = [w](EventParam*) { DestroyTovuApiEngine(w); };
    }
    std::thread wsSdkThread([sdkOfW] { EXPECT_EQ(fireOnSdk(asSdk(sdkOfW), kConnectionLost), TOVU_OK); });
    wsSdkThread.join();
    ASSERT_TRUE(tDestroyed.await(kConditionLimit)) << "the host's SDK engine never destroyed T";

    AwaitTovuApiEngineDestroys();
    EXPECT_TRUE(ofT.hostWaitReturned()) << "the host's wait returned while a handler of T, destroyed from the "
                                           "library's own work, still ran";
    tsSdkThread.join();
    EXPECT_TRUE(ofT.sdkCallsReturnedWhileItRan())
        << "the destroy made by the host's SDK engine from the library's own work waited for T's handler";
    ofT.handler.freed = true;
    ofC.calls = 0;
    fireOnSdk(sdkOfT, event, data);
    EXPECT_EQ(ofT.handler.lateCalls.load(), 0) << "a handler of T was called once the host's wait had returned";
    if (where.plain) {
      EXPECT_EQ(ofC.calls.load(), 1) << "the slot is not C's, the engine still registered there";
    }
    ofW.body = nullptr;
    if (work == LibrarysWork::kAPlayerDestroyLeftToTheQueue) DestroyTovuApiEngine(w);
    if (c) DestroyTovuApiEngine(c);
    AwaitTovuApiEngineDestroys();
    hold.reset();
    delete sdkOfW;
    delete ownSdkOfT;
  });
}

INSTANTIATE_TEST_SUITE_P(SdkWork, DestroyFromTheLibrarysWork, ::testing::ValuesIn(kDestroysFromTheWork),
                         [](const ::testing::TestParamInfo<DestroyFromTheWork>& info) {
                           return std::string(std::get<0>(info.param).listener.name) +
                                  (std::get<1>(info.param) == LibrarysWork::kAHandedOffDestroysUnregistration
                                       ? "HandedOffDestroy"
                                       : "PlayerDestroyLeft");
                         });

// ---------------------------------------------------------------------------
// Many engines that a host's SDK engine destroys from the library's work on
// both pools' threads

// A host's SDK engine that, each time the library destroys one of its
// players or takes an engine's handler back from it (on the thread the
// library makes that call on), may make a player of engine `side` and
// destroy it, may wait for the handed-off destroys (which returns at once
// there), and destroys the next engine of its list, and once the list is
// empty the engine `last` if set.
class ListDestroyingSdk : public velmo::rtc::FakeIRtcEngine {
 public:
  int destroyMediaPlayer(velmo::rtc::RefPtr<velmo::rtc::IMediaPlayer> player) override {
    callBack();
    return velmo::rtc::FakeIRtcEngine::destroyMediaPlayer(std::move(player));
  }
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    callBack();
    return velmo::rtc::FakeIRtcEngine::unregisterEventHandler(handler);
  }

  // Set while none of its calls can run.
  void* side = nullptr;
  bool awaits = false;

  std::mutex mutex;  // guards engines and last
  std::vector<void*> engines;
  void* last = nullptr;
  std::atomic<int> calledBack{0};
  std::atomic<int> destroyed{0};  // engines of the list, and `last`, destroyed

 private:
  void callBack() {
    if (side) HostFixture::callOn(side, kDestroyPlayer, player(createPlayer(side)));
    if (awaits) AwaitTovuApiEngineDestroys();
    void* next = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!engines.empty()) {
        next = engines.back();
        engines.pop_back();
      } else {
        std::swap(next, last);
      }
    }
    if (next) {
      DestroyTovuApiEngine(next);
      destroyed.fetch_add(1);
    }
    calledBack.fetch_add(1);
  }
};

// Engines on such an SDK engine, which makes a player of a side engine and
// waits for the destroys in each call back: a handler of another engine
// destroys the players of all of them and then half of the engines; what
// the SDK engine calls back with (on the queues' threads and the destroys'
// threads) destroys the other half. The host's waits return, every engine
// has gone (its handler taken back), and nothing is left running.
TEST_F(EnginesDestroyedFromSdkWork, AnSdkCallingBackFromBothPoolsThreads) {
  runWithin(60, [] {
    constexpr int kEngines = 24;
    auto* sdk = new ListDestroyingSdk();
    void* side = CreateTovuApiEngine(nullptr);
    ASSERT_NE(side, nullptr);
    sdk->side = side;
    sdk->awaits = true;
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
        sdk->engines.assign(engines.begin() + kEngines / 2, engines.end());
      }
      for (int i = 0; i < kEngines / 2; ++i) DestroyTovuApiEngine(engines[i]);
    };
    registerEngineHandler(x, destroying);
    std::thread firing([x] { fire(x, kConnectionLost); });
    firing.join();
    AwaitTovuApiEngineDestroys();
    // The SDK engine destroys the second half as those destroys run, after
    // the host's wait began: the next wait covers them.
    EXPECT_TRUE(eventually([&] { return sdk->destroyed.load() == kEngines - kEngines / 2; }))
        << kEngines - kEngines / 2 - sdk->destroyed.load() << " engines left that the SDK engine never reached";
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

// Engine W, on a host's SDK engine, has as many players as there are
// engines T, each on an SDK engine of its own that an SDK thread fires
// events on all the while; T's handlers work on a little in each call. W's
// handler destroys W's players: as the library destroys each at the SDK,
// the host's SDK engine destroys one T (the last of them, W itself, as W's
// handler still runs). The host then waits for the destroys. Every T's
// destroy returned at once; once the host's wait has returned, no handler
// of a T, nor W's, is called, and none still runs.
TEST_F(EnginesDestroyedFromSdkWork, ManyWhileTheirHandlersRun) {
  runWithin(60, [] {
    constexpr int kEngines = 6;
    auto* sdkOfW = new ListDestroyingSdk();
    void* w = CreateTovuApiEngine(asSdk(sdkOfW));
    ASSERT_NE(w, nullptr);
    std::vector<velmo::rtc::FakeIRtcEngine*> sdks;
    std::vector<std::unique_ptr<HostHandler>> ofT;
    std::atomic<int> running{0};
    std::vector<int> players;
    for (int i = 0; i < kEngines; ++i) {
      sdks.push_back(new velmo::rtc::FakeIRtcEngine());
      void* t = CreateTovuApiEngine(asSdk(sdks.back()));
      ASSERT_NE(t, nullptr);
      ofT.emplace_back(new HostHandler());
      HostHandler* h = ofT.back().get();
      h->body = [&running](EventParam*) {
        running.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        running.fetch_sub(1);
      };
      registerEngineHandler(t, *h);
      sdkOfW->engines.push_back(t);
      players.push_back(createPlayer(w));
    }
    players.push_back(createPlayer(w));
    sdkOfW->last = w;
    std::vector<std::unique_ptr<FrameStream>> streams;
    for (auto* sdk : sdks) streams.emplace_back(new FrameStream(asSdk(sdk), kConnectionLost));
    ASSERT_TRUE(eventually([&] {
      return std::all_of(ofT.begin(), ofT.end(),
                         [](const std::unique_ptr<HostHandler>& h) { return h->calls.load() > 0; });
    }));
    HostHandler ofW;
    std::atomic<bool> wDone{false};
    ofW.body = [&](EventParam*) {
      if (ofW.calls.load() != 1) return;
      for (int id : players) HostFixture::callOn(w, kDestroyPlayer, player(id));
      // Works on while the library destroys the players at the SDK.
      eventually([&] { return sdkOfW->destroyed.load() == kEngines + 1; });
      wDone = true;
    };
    registerEngineHandler(w, ofW);
    std::thread wsSdkThread([sdkOfW] { EXPECT_EQ(fireOnSdk(asSdk(sdkOfW), kConnectionLost), TOVU_OK); });
    wsSdkThread.join();
    EXPECT_TRUE(wDone.load());
    ASSERT_TRUE(eventually([&] { return sdkOfW->destroyed.load() == kEngines + 1; }))
        << "the host's SDK engine never destroyed every engine";
    AwaitTovuApiEngineDestroys();
    for (auto& h : ofT) h->freed = true;
    ofW.freed = true;
    EXPECT_EQ(running.load(), 0) << "a handler of an engine destroyed from the library's own work ran on after the "
                                    "host's wait had returned";
    // The streams fire on a while yet.
    for (auto* sdk : sdks) fireOnSdk(asSdk(sdk), kConnectionLost);
    streams.clear();
    fireOnSdk(asSdk(sdkOfW), kConnectionLost);
    int late = ofW.lateCalls.load();
    for (auto& h : ofT) late += h->lateCalls.load();
    EXPECT_EQ(late, 0) << "handlers were called after the host's wait had returned";
    for (auto& h : ofT) h->body = nullptr;
    ofW.body = nullptr;
    for (auto* sdk : sdks) delete sdk;
    delete sdkOfW;
  });
}

// Engine T's handler runs on an SDK thread of T's SDK engine, and works on
// until the calls below have returned. The host sets an observer on the
// recorder of engine E (on a host's SDK engine whose recorders end): in
// that attach, E's SDK engine destroys T and waits for the destroys. Called
// from the host's SDK engine while the library's own work calls it (an
// observer's attach), both return at once; the host's own wait afterwards
// returns only once T's handler has returned, and the set answers 0.
TEST_F(EnginesDestroyedFromSdkWork, ADestroyAndWaitInsideAnAttachReturnAtOnce) {
  runWithin(60, [] {
    auto* sdkOfE = new EndingRecorderEngine();
    auto* sdkOfT = new velmo::rtc::FakeIRtcEngine();
    void* e = CreateTovuApiEngine(asSdk(sdkOfE));
    void* t = CreateTovuApiEngine(asSdk(sdkOfT));
    ASSERT_TRUE(e && t);
    HandlerOfAGoingEngine ofT;
    registerEngineHandler(t, ofT.handler);
    tovu_test::ThreadGroup tsSdkThread;
    tsSdkThread.add([sdkOfT] { EXPECT_EQ(fireOnSdk(asSdk(sdkOfT), kConnectionLost), TOVU_OK); });
    ASSERT_TRUE(ofT.running.await(kConditionLimit));

    HostHandler ofRecorder;
    const std::string handle = createRecorder(e);
    ASSERT_FALSE(handle.empty());
    Signal attached;
    sdkOfE->armAttach([&] {
      DestroyTovuApiEngine(t);
      AwaitTovuApiEngineDestroys();
      ofT.sdkCallsReturned();
      attached.raise();
    });
    EXPECT_EQ(HostFixture::callOn(e, kSetRecorderObserver, recorder(handle), ofRecorder.address()).result, kZero);
    EXPECT_TRUE(attached.raised()) << "the SDK never attached E's observer";
    AwaitTovuApiEngineDestroys();
    const bool endedFirst = ofT.hostWaitReturned();
    tsSdkThread.join();
    EXPECT_TRUE(ofT.sdkCallsReturnedWhileItRan())
        << "the destroy or the wait made by the SDK inside an attach waited for T's handler";
    EXPECT_TRUE(endedFirst) << "the host's wait returned while T's handler still ran";
    ofT.handler.freed = true;
    fireOnSdk(asSdk(sdkOfT), kConnectionLost);
    EXPECT_EQ(ofT.handler.lateCalls.load(), 0);
    DestroyTovuApiEngine(e);
    delete sdkOfE;
    delete sdkOfT;
  });
}

// ---------------------------------------------------------------------------
// An engine that the host's SDK engine destroys from inside the library's
// own work for that engine, in a process of its own

// Each case below runs in a process of its own, with a watchdog. The host's
// SDK engine destroys an API engine, outside every handler, from inside an
// SDK call that the library makes for that very engine (no call of the
// host's into it is under way): called outside handlers, the destroy
// returns once the engine's handlers have returned, and waits for nothing
// else, the work it was called from among it (were it to, it would wait
// for itself). The case ends with 0 when the destroy, and the host's call
// that led to it, returned and the SDK saw no recorder misused.

// Where the host's SDK engine destroys engine A from.
enum class DestroyedFrom {
  // The SDK's destroy of A's player, which A's handler left to A's queue.
  kItsQueuesTask,
  // The SDK's set of A's recorder bridge, to which B's unset hands the
  // recorder's observer slot (engines A and B use the stream's recorder, B
  // last: B's bridge holds the slot).
  kAnAttachOfItsBridge,
  // The same set, to which B's destroy, handed off by a handler of engine
  // X, hands the slot.
  kAHandedOffDestroysAttach,
};

[[noreturn]] void destroyFromTheEnginesOwnWork(DestroyedFrom from) {
  // Never finished: the process ends first, unless it hangs.
  Watchdog dog("an engine's destroy made from the library's own work, or what led to it, never returned",
               std::chrono::seconds(20));
  auto* sdk = new CallingBackEngine();
  void* a = CreateTovuApiEngine(asSdk(sdk));
  void* b = CreateTovuApiEngine(asSdk(sdk));
  if (!a || !b) std::_Exit(kSetUpFailed);
  static HostHandler ofA;
  static HostHandler ofB;
  auto* gone = new Signal();
  auto destroyA = [a, gone] {
    DestroyTovuApiEngine(a);
    gone->raise();
  };
  if (from == DestroyedFrom::kItsQueuesTask) {
    const int id = createPlayer(a);
    ofA.body = [a, id](EventParam*) { HostFixture::callOn(a, kDestroyPlayer, player(id)); };
    registerEngineHandler(a, ofA);
    sdk->arm(At::kPlayerDestroy, destroyA);
    fireOnSdk(asSdk(sdk), kConnectionLost);
    if (!gone->await(kConditionLimit)) std::_Exit(Watchdog::kDeadlocked);
  } else {
    const std::string handle = shareRecorder(a, ofA, b, ofB);
    if (!aRecorder(handle)) std::_Exit(kSetUpFailed);
    sdk->armAttach(destroyA);
    if (from == DestroyedFrom::kAnAttachOfItsBridge) {
      HostFixture::callOn(b, kUnsetRecorderObserver, recorder(handle), ofB.address());
      if (!gone->raised()) std::_Exit(kNeverCalledBack);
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
  std::_Exit(clean ? 0 : kMisused);
}

// Engine A alone uses the recorder, with a handler set on it. A handler of
// engine X destroys A's recorder by its handle: the SDK's side of it goes
// to A's queue, whose thread detaches A's bridge. The host's SDK engine, as
// it lets the bridge go, destroys A.
[[noreturn]] void destroyFromTheDetachLeftToItsQueue() {
  Watchdog dog("A's destroy, made from a task of A's own queue, waited for that task");
  auto* sdk = new CallingBackEngine();
  auto* elsewhere = new velmo::rtc::FakeIRtcEngine();
  void* a = CreateTovuApiEngine(asSdk(sdk));
  void* x = CreateTovuApiEngine(asSdk(elsewhere));
  if (!a || !x) std::_Exit(kSetUpFailed);
  HostHandler ofRecorder;
  const std::string handle = createRecorder(a);
  if (!useRecorder(a, handle, ofRecorder)) std::_Exit(kSetUpFailed);
  Signal aDestroyed;
  sdk->arm(At::kObserverCleared, [&] {
    DestroyTovuApiEngine(a);
    aDestroyed.raise();
  });
  HostHandler destroying;
  destroying.body = [&](EventParam*) { destroyRecorder(a, handle); };
  registerEngineHandler(x, destroying);
  fireOnSdk(asSdk(elsewhere), kConnectionLost);
  if (!aDestroyed.await(kConditionLimit)) std::_Exit(Watchdog::kDeadlocked);
  destroying.body = nullptr;
  DestroyTovuApiEngine(x);
  // A's destroy, made from the library's own work, went on a destroy thread.
  AwaitTovuApiEngineDestroys();
  dog.finish();
  const bool clean = recordersEndedCleanly(*sdk) && ofRecorder.lateCalls.load() == 0;
  std::_Exit(clean ? 0 : kMisused);
}

// How engine A's use of the recorder ends, handing the slot to B's bridge.
enum class ALetsGo {
  kUnsetsItsLastHandler,  // the bridge yields to B's, which has a handler
  kDestroysItsHandle,     // A's wrapper lets go: the slot goes to B's
  kIsDestroyed,           // the host destroys A outside handlers
  // B's last handler left first, so B's bridge takes the slot from nobody:
  // A's wrapper lets go, the hand-over looks at B's and passes it over,
  // and A's bridge is detached.
  kDestroysItsHandleAfterBsHandlerLeft,
};

// Engines A and B use the stream's recorder, each with a handler set on it,
// A last (A's bridge holds the recorder). A's use of it ends as `how` says:
// the library hands the recorder's observer slot over to B's bridge, in the
// slot's turn (or, in the last case, looks at B's, passes it over and
// detaches A's). The host's SDK engine, as it takes B's bridge (or lets A's
// go), destroys engine B: nothing calls B any more. What the host's SDK
// engine calls back from the library's own work (an observer's attach)
// waits for no destroy, and an engine's destroy outside handlers waits for
// its own handlers and for its wrappers that a hand-over elsewhere holds.
// The hand-over here is on the very thread of B's destroy: were B's destroy
// to wait for it, it would wait for itself.
[[noreturn]] void handOverAnsweredByDestroyingTheTaker(ALetsGo how) {
  Watchdog dog("B's destroy, made from the hand-over's SDK call, waited for the hand-over it was made in");
  auto* sdk = new CallingBackEngine();
  void* a = CreateTovuApiEngine(asSdk(sdk));
  void* b = CreateTovuApiEngine(asSdk(sdk));
  if (!a || !b) std::_Exit(kSetUpFailed);
  HostHandler ofA;
  HostHandler ofB;
  const std::string handle = createRecorder(a);
  if (!aRecorder(handle) || createRecorder(b) != handle) std::_Exit(kSetUpFailed);
  if (setObserver(b, handle, ofB).result != kZero || setObserver(a, handle, ofA).result != kZero) {
    std::_Exit(kSetUpFailed);
  }
  const bool bLeft = how == ALetsGo::kDestroysItsHandleAfterBsHandlerLeft;
  if (bLeft && HostFixture::callOn(b, kUnsetRecorderObserver, recorder(handle), ofB.address()).result != kZero) {
    std::_Exit(kSetUpFailed);
  }
  std::atomic<bool> bDestroyed{false};
  sdk->arm(bLeft ? At::kObserverCleared : At::kObserverSet, [&] {
    DestroyTovuApiEngine(b);
    bDestroyed = true;
  });
  switch (how) {
    case ALetsGo::kUnsetsItsLastHandler:
      HostFixture::callOn(a, kUnsetRecorderObserver, recorder(handle), ofA.address());
      break;
    case ALetsGo::kDestroysItsHandle:
    case ALetsGo::kDestroysItsHandleAfterBsHandlerLeft:
      destroyRecorder(a, handle);
      break;
    case ALetsGo::kIsDestroyed:
      DestroyTovuApiEngine(a);
      a = nullptr;
      break;
  }
  if (!bDestroyed.load()) std::_Exit(kNeverCalledBack);
  DestroyTovuApiEngine(a);
  AwaitTovuApiEngineDestroys();
  dog.finish();
  std::_Exit(recordersEndedCleanly(*sdk) ? 0 : kMisused);
}

using Scenario = void (*)();

class EngineDestroyedByTheSdkFromItsOwnWork : public ::testing::TestWithParam<Row<Scenario>> {};

TEST_P(EngineDestroyedByTheSdkFromItsOwnWork, ReturnsAndLeavesNothingRunning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(GetParam().kind(), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    SdkWork, EngineDestroyedByTheSdkFromItsOwnWork,
    ::testing::Values(
        Row<Scenario>{"FromATaskOfItsQueue", [] { destroyFromTheEnginesOwnWork(DestroyedFrom::kItsQueuesTask); }},
        Row<Scenario>{"FromTheDetachLeftToItsQueue", &destroyFromTheDetachLeftToItsQueue},
        Row<Scenario>{"FromTheAttachOfItsBridge",
                      [] { destroyFromTheEnginesOwnWork(DestroyedFrom::kAnAttachOfItsBridge); }},
        Row<Scenario>{"FromTheAttachOfItsBridgeInAHandedOffDestroy",
                      [] { destroyFromTheEnginesOwnWork(DestroyedFrom::kAHandedOffDestroysAttach); }},
        Row<Scenario>{"FromTheHandOverToItsBridgeOnTheHoldersUnset",
                      [] { handOverAnsweredByDestroyingTheTaker(ALetsGo::kUnsetsItsLastHandler); }},
        Row<Scenario>{"FromTheHandOverToItsBridgeOnTheHoldersHandleDestroy",
                      [] { handOverAnsweredByDestroyingTheTaker(ALetsGo::kDestroysItsHandle); }},
        Row<Scenario>{"FromTheHandOverToItsBridgeOnTheHoldersDestroy",
                      [] { handOverAnsweredByDestroyingTheTaker(ALetsGo::kIsDestroyed); }},
        Row<Scenario>{"FromTheHoldersDetachAfterItsOwnHandlerLeft",
                      [] { handOverAnsweredByDestroyingTheTaker(ALetsGo::kDestroysItsHandleAfterBsHandlerLeft); }}),
    RowName());

}  // namespace engine_destroys_from_sdk_work
}  // namespace tovu_media_objects_test
