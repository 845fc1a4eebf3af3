// The host's wait beside engine destroys that a host's SDK engine makes from
// the library's own work, the host's wait when no thread starts for the
// destroys, and plain engines coming to shared slots at once while others
// go, tried from the host's side through the exports, with the sanitizers
// watching.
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
#include <tuple>
#include <utility>
#include <vector>

#include "c_api_fixture.h"
#include "ending_recorder_support.h"
#include "fake_rtc_engine.h"
#include "impl/api_engine_teardowns.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace attack13 {

class Attack13 : public NoDestroyLeft {};

template <typename Kind>
class Table : public Attack13, public ::testing::WithParamInterface<Row<Kind>> {};

// ---------------------------------------------------------------------------
// The host's wait after a destroy that its SDK engine made from the
// library's own work, while a handler of the destroyed engine still runs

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

class TheHostsWaitAfterADestroyFromTheLibrarysWork : public Attack13,
                                                     public ::testing::WithParamInterface<DestroyFromTheWork> {};

// T's handler runs on an SDK thread. Engine W's handler destroys W, or W's
// player: as the library does the SDK's side of that on one of its
// threads, W's SDK engine (the host's) destroys T. That destroy returns at
// once; the host then waits for the destroys. The header: "An engine
// created on the caller's own SDK engine ... calls that SDK engine until
// its destroy has ended: ... for a destroy made from inside a handler or
// from the library's own work, once AwaitTovuApiEngineDestroys has
// returned", and the wait "waits for those destroys' handlers still
// running on other threads". So the host's wait returns only once T's
// handler has returned, T's handler is not called again, and a slot that
// T held is C's, the newest engine still registered there.
TEST_P(TheHostsWaitAfterADestroyFromTheLibrarysWork, ReturnsOnlyOnceTheDestroyedEnginesHandlerHasReturned) {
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
    HostHandler ofT;
    Signal tRunning;
    Signal tDestroyed;
    std::mutex mutex;
    std::condition_variable changed;
    bool waitReturned = false;
    bool handlerReturned = false;
    ofT.body = [&](EventParam*) {
      if (ofT.calls.load() != 1) return;
      tRunning.raise();
      EXPECT_TRUE(tDestroyed.await(kConditionLimit));
      // The chance for a wait that does not wait for this handler to return.
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait_for(lock, kChanceToShow, [&] { return waitReturned; });
      handlerReturned = true;
    };
    where.listener.listen(t, ofT);
    const char* event = where.listener.event;
    const char* data = where.listener.data;
    tovu_test::ThreadGroup tsSdkThread;
    tsSdkThread.add([sdkOfT, event, data] { EXPECT_EQ(fireOnSdk(sdkOfT, event, data), TOVU_OK); });
    ASSERT_TRUE(tRunning.await(kConditionLimit)) << "T's handler never heard";

    auto destroyT = [&] {
      DestroyTovuApiEngine(t);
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
    bool endedFirst = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      waitReturned = true;
      endedFirst = handlerReturned;
      changed.notify_all();
    }
    EXPECT_TRUE(endedFirst) << "the host's wait returned while a handler of T, destroyed from the library's own "
                               "work, still ran";
    tsSdkThread.join();
    ofT.freed = true;
    ofC.calls = 0;
    fireOnSdk(sdkOfT, event, data);
    EXPECT_EQ(ofT.lateCalls.load(), 0) << "a handler of T was called once the host's wait had returned";
    if (where.plain) {
      EXPECT_EQ(ofC.calls.load(), 1) << "the slot is not C's, the engine still registered there";
    }
    ofW.body = nullptr;
    if (work == LibrarysWork::kAPlayerDestroyLeftToTheQueue) DestroyTovuApiEngine(w);
    if (c) DestroyTovuApiEngine(c);
    AwaitTovuApiEngineDestroys();
    hold.reset();
    ofT.body = nullptr;
    delete sdkOfW;
    delete ownSdkOfT;
  });
}

INSTANTIATE_TEST_SUITE_P(
    Attack13, TheHostsWaitAfterADestroyFromTheLibrarysWork,
    ::testing::Combine(::testing::ValuesIn(kWhereTListens),
                       ::testing::Values(LibrarysWork::kAHandedOffDestroysUnregistration,
                                         LibrarysWork::kAPlayerDestroyLeftToTheQueue)),
    [](const ::testing::TestParamInfo<DestroyFromTheWork>& info) {
      return std::string(std::get<0>(info.param).listener.name) +
             (std::get<1>(info.param) == LibrarysWork::kAHandedOffDestroysUnregistration ? "HandedOffDestroy"
                                                                                         : "PlayerDestroyLeft");
    });

// A host's SDK engine that destroys the next engine of a list each time the
// library destroys one of its players (on the thread the library makes that
// call on), and once the list is empty, the engine `last` if set.
class DestroyingSdk : public velmo::rtc::FakeIRtcEngine {
 public:
  int destroyMediaPlayer(velmo::rtc::RefPtr<velmo::rtc::IMediaPlayer> player) override {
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
    return velmo::rtc::FakeIRtcEngine::destroyMediaPlayer(std::move(player));
  }

  std::mutex mutex;
  std::vector<void*> engines;
  void* last = nullptr;
  std::atomic<int> destroyed{0};
};

// Engine W, on a host's SDK engine, has as many players as there are
// engines T, each on an SDK engine of its own that an SDK thread fires
// events on all the while; T's handlers work on a little in each call. W's
// handler destroys W's players: as the library destroys each at the SDK,
// the host's SDK engine destroys one T (the last of them, W itself, as W's
// handler still runs). The host then waits for the destroys. Every T's
// destroy returned at once; once the host's wait has returned, no handler
// of a T, nor W's, is called, and none still runs.
TEST_F(Attack13, ManyEnginesDestroyedFromTheLibrarysWorkWhileTheirHandlersRun) {
  runWithin(60, [] {
    constexpr int kEngines = 6;
    auto* sdkOfW = new DestroyingSdk();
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
      return std::all_of(ofT.begin(), ofT.end(), [](const std::unique_ptr<HostHandler>& h) { return h->calls.load() > 0; });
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
// that attach, E's SDK engine destroys T and waits for the destroys. The
// header: called "from the host's SDK engine while the library's own work
// calls it (... an observer's attach or detach ...)", both return at once;
// the host's own wait afterwards returns only once T's handler has
// returned, and the set answers 0.
TEST_F(Attack13, TheSdksDestroyAndWaitInsideAnAttachReturnAtOnce) {
  runWithin(60, [] {
    auto* sdkOfE = new tovu_test::EndingRecorderEngine();
    auto* sdkOfT = new velmo::rtc::FakeIRtcEngine();
    void* e = CreateTovuApiEngine(asSdk(sdkOfE));
    void* t = CreateTovuApiEngine(asSdk(sdkOfT));
    ASSERT_TRUE(e && t);
    std::mutex mutex;
    std::condition_variable changed;
    bool callsReturned = false;
    bool hostWaitReturned = false;
    bool returnedWhileItRan = false;
    bool handlerReturned = false;
    Signal tRunning;
    HostHandler ofT;
    ofT.body = [&](EventParam*) {
      if (ofT.calls.load() != 1) return;
      tRunning.raise();
      std::unique_lock<std::mutex> lock(mutex);
      returnedWhileItRan = changed.wait_for(lock, kConditionLimit, [&] { return callsReturned; });
      // The chance for the host's wait to return before this handler does.
      changed.wait_for(lock, kChanceToShow, [&] { return hostWaitReturned; });
      handlerReturned = true;
    };
    registerEngineHandler(t, ofT);
    tovu_test::ThreadGroup tsSdkThread;
    tsSdkThread.add([sdkOfT] { EXPECT_EQ(fireOnSdk(asSdk(sdkOfT), kConnectionLost), TOVU_OK); });
    ASSERT_TRUE(tRunning.await(kConditionLimit));

    HostHandler ofRecorder;
    const std::string handle = createRecorder(e);
    ASSERT_FALSE(handle.empty());
    Signal attached;
    sdkOfE->armAttach([&] {
      DestroyTovuApiEngine(t);
      AwaitTovuApiEngineDestroys();
      {
        std::lock_guard<std::mutex> lock(mutex);
        callsReturned = true;
        changed.notify_all();
      }
      attached.raise();
    });
    EXPECT_EQ(HostFixture::callOn(e, kSetRecorderObserver, recorder(handle), ofRecorder.address()).result, kZero);
    EXPECT_TRUE(attached.raised()) << "the SDK never attached E's observer";
    AwaitTovuApiEngineDestroys();
    bool endedFirst = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      hostWaitReturned = true;
      endedFirst = handlerReturned;
      changed.notify_all();
    }
    tsSdkThread.join();
    EXPECT_TRUE(returnedWhileItRan) << "the destroy or the wait made by the SDK inside an attach waited for T's handler";
    EXPECT_TRUE(endedFirst) << "the host's wait returned while T's handler still ran";
    ofT.freed = true;
    fireOnSdk(asSdk(sdkOfT), kConnectionLost);
    EXPECT_EQ(ofT.lateCalls.load(), 0);
    DestroyTovuApiEngine(e);
    ofT.body = nullptr;
    delete sdkOfE;
    delete sdkOfT;
  });
}

// ---------------------------------------------------------------------------
// The host's wait, running the line itself, for a destroy that waits for the
// end of the delivery that made it, beside a destroy handed off after the
// wait began

// The system refuses the destroys' threads. Engine W, on a host's SDK
// engine, uses the stream's recorder with a handler on it; W's engine
// handler destroys W and then works on a while: the SDK's destroy of W's
// recorder waits for that delivery's end, and so does the rest of W's
// destroy. The host waits for the destroys, and runs W's destroy itself. As
// that destroy takes W's handler back from the SDK, the host's SDK engine
// destroys engine V, whose handler works on, on another thread, until the
// host's wait has returned. The header: the wait "returns once every
// destroy that a handler began before it was called has ended ... and for
// the end of the deliveries whose handlers brought down a recorder that
// such a destroy destroys". So the wait returns only once W's handler has
// returned, and without waiting for V's handler: V's destroy came after
// the wait began (the host's next wait covers it).
TEST_F(Attack13, TheHostsWaitRunsTheDestroyHeldForItsDeliveryButNotOneHandedOffAfterIt) {
  runWithin(60, [] {
    auto* sdkOfW = new ArmedSdkEngine();
    auto* sdkOfV = new velmo::rtc::FakeIRtcEngine();
    void* w = CreateTovuApiEngine(asSdk(sdkOfW));
    void* v = CreateTovuApiEngine(asSdk(sdkOfV));
    ASSERT_TRUE(w && v);
    HostHandler ofRecorder;
    const std::string target = listenToTheRecorder(w, ofRecorder);
    ASSERT_NE(target, recorder(""));

    std::mutex mutex;
    std::condition_variable changed;
    bool waitReturned = false;
    bool wReturned = false;
    bool vReturnedFirst = false;
    Signal vRunning;
    HostHandler ofV;
    ofV.body = [&](EventParam*) {
      if (ofV.calls.load() != 1) return;
      vRunning.raise();
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait_for(lock, kConditionLimit, [&] { return waitReturned; });
      vReturnedFirst = !waitReturned;
    };
    registerEngineHandler(v, ofV);

    Signal wHandedOff;
    HostHandler ofW;
    ofW.body = [&](EventParam*) {
      if (ofW.calls.load() != 1) return;
      DestroyTovuApiEngine(w);
      wHandedOff.raise();
      // The chance for a wait that does not wait for this delivery to return.
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait_for(lock, kChanceToShow, [&] { return waitReturned; });
      wReturned = true;
    };
    registerEngineHandler(w, ofW);

    velmo::tovu::setApiEngineTeardownThreadStart(&refuseThread);
    std::thread vsSdkThread;
    Signal vDestroyed;
    sdkOfW->arm(sdkOfW->onUnregister, [&] {
      vsSdkThread = std::thread([sdkOfV] { EXPECT_EQ(fireOnSdk(asSdk(sdkOfV), kConnectionLost), TOVU_OK); });
      EXPECT_TRUE(vRunning.await(kConditionLimit));
      DestroyTovuApiEngine(v);
      vDestroyed.raise();
    });
    std::thread wsSdkThread([sdkOfW] { EXPECT_EQ(fireOnSdk(asSdk(sdkOfW), kConnectionLost), TOVU_OK); });
    EXPECT_TRUE(wHandedOff.await(kConditionLimit)) << "W's handler never heard";
    AwaitTovuApiEngineDestroys();
    bool wDone = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      waitReturned = true;
      wDone = wReturned;
      changed.notify_all();
    }
    wsSdkThread.join();
    EXPECT_TRUE(wDone) << "the host's wait returned before W's delivery, which W's destroy waits for, had ended";
    EXPECT_TRUE(vDestroyed.raised()) << "the host's wait ended before W's destroy took W's handler back";
    if (vsSdkThread.joinable()) vsSdkThread.join();
    EXPECT_FALSE(vReturnedFirst) << "the host's wait ran V's destroy, handed off after it began, and waited for V's "
                                    "handler";
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
    AwaitTovuApiEngineDestroys();
    ofRecorder.freed = true;
    ofV.freed = true;
    ofW.freed = true;
    fireOnSdk(asSdk(sdkOfW), kRecorderState, kRecorderStateData);
    fireOnSdk(asSdk(sdkOfW), kConnectionLost);
    fireOnSdk(asSdk(sdkOfV), kConnectionLost);
    EXPECT_EQ(ofRecorder.lateCalls.load() + ofV.lateCalls.load() + ofW.lateCalls.load(), 0);
    ofV.body = nullptr;
    ofW.body = nullptr;
    delete sdkOfW;
    delete sdkOfV;
  });
}

// ---------------------------------------------------------------------------
// The host's wait while the one destroy thread that started waits for a
// handler that waits for a destroy it handed off, to which the system
// refused a thread

// A start of the destroys' threads that the system grants once and then
// refuses; the granted thread is the test's own, joined at the end.
struct OneThreadThenNone {
  static inline std::mutex mutex;
  static inline std::vector<std::thread> threads;
  static inline int granted = 0;

  static bool start(void* (*entry)(void*), void* arg) {
    std::lock_guard<std::mutex> lock(mutex);
    if (granted != 0) return false;
    ++granted;
    threads.emplace_back([entry, arg] { entry(arg); });
    return true;
  }
  static void reset() {
    std::vector<std::thread> started;
    {
      std::lock_guard<std::mutex> lock(mutex);
      started.swap(threads);
      granted = 0;
    }
    for (std::thread& t : started) t.join();
  }
};

// W's engine handler destroys W: W's destroy gets the one thread the system
// grants, where it waits for W's handler. The host waits for the destroys.
// Meanwhile W's handler destroys engine V and waits for that destroy to
// reach V's SDK engine (its handler taken back), as a handler waits for
// the other side of a session to go; the system refuses V's destroy a
// thread. The header: "A destroy that waits for a handler still running
// ... does not hold up the destroys handed off after it: a handler may
// wait for a destroy it handed off, whatever the destroys before it wait
// for", and with no thread granted, a host's call outside handlers runs
// the destroy in line. So V's destroy runs (on the waiting host's thread,
// the only one left) and the host's wait returns, without W's handler
// giving its wait up.
TEST_F(Attack13, TheHostsWaitWhileTheOnlyThreadWaitsForAHandlerThatWaitsForItsHandedOffDestroy) {
  runWithin(60, [] {
    auto* sdkOfW = new velmo::rtc::FakeIRtcEngine();
    auto* sdkOfV = new ArmedSdkEngine();
    void* w = CreateTovuApiEngine(asSdk(sdkOfW));
    void* v = CreateTovuApiEngine(asSdk(sdkOfV));
    ASSERT_TRUE(w && v);
    HostHandler ofV;
    registerEngineHandler(v, ofV);
    Signal vTakenBack;
    sdkOfV->arm(sdkOfV->onUnregister, [&] { vTakenBack.raise(); });
    Signal wHandedOff;
    std::atomic<bool> heardVGo{false};
    HostHandler ofW;
    ofW.body = [&](EventParam*) {
      if (ofW.calls.load() != 1) return;
      DestroyTovuApiEngine(w);
      wHandedOff.raise();
      // W's destroy has its thread, waiting for this handler, by now.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      DestroyTovuApiEngine(v);
      heardVGo = vTakenBack.await(kConditionLimit);
    };
    registerEngineHandler(w, ofW);
    OneThreadThenNone::reset();
    velmo::tovu::setApiEngineTeardownThreadStart(&OneThreadThenNone::start);
    std::thread wsSdkThread([sdkOfW] { EXPECT_EQ(fireOnSdk(asSdk(sdkOfW), kConnectionLost), TOVU_OK); });
    EXPECT_TRUE(wHandedOff.await(kConditionLimit));
    const auto began = Clock::now();
    AwaitTovuApiEngineDestroys();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    wsSdkThread.join();
    EXPECT_TRUE(heardVGo.load()) << "W's handler waited " << kConditionLimit.count()
                                 << " s for the destroy it handed off, and gave up; the host's wait took "
                                 << took.count() << " ms";
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
    AwaitTovuApiEngineDestroys();
    OneThreadThenNone::reset();
    ofW.body = nullptr;
    delete sdkOfW;
    delete sdkOfV;
  });
}

// ---------------------------------------------------------------------------
// The process ended outside handlers while the host's SDK engine destroys
// engines from the destroys that the exit waits for

// In a process of its own: engine W, on a host's SDK engine, is destroyed by
// its handler; engine U's handler runs on a thread of U's SDK engine and
// works on a while. The host ends the process with exit(0) from its main
// thread: the exit waits for W's destroy, and as that destroy takes W's
// handler back, W's SDK engine destroys U. The header: ending the process
// outside handlers "waits for the engine destroys that handlers began, as
// AwaitTovuApiEngineDestroys does". Ends with 0 once the exit ran through
// (U's destroy, begun within the exit's wait, going on or not); anything
// else when it crashes, 3 when it hangs.
[[noreturn]] void exitWhileTheSdkDestroysFromTheExitsWait() {
  Watchdog dog("the process's exit never ended", std::chrono::seconds(20));
  auto* sdkOfW = new ArmedSdkEngine();
  auto* sdkOfU = new velmo::rtc::FakeIRtcEngine();
  void* w = CreateTovuApiEngine(asSdk(sdkOfW));
  void* u = CreateTovuApiEngine(asSdk(sdkOfU));
  if (!w || !u) std::_Exit(2);
  auto* ofU = new HostHandler();
  auto* uRunning = new Signal();
  ofU->body = [ofU, uRunning](EventParam*) {
    if (ofU->calls.load() != 1) return;
    uRunning->raise();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  };
  registerEngineHandler(u, *ofU);
  std::thread([sdkOfU] { fireOnSdk(asSdk(sdkOfU), kConnectionLost); }).detach();
  if (!uRunning->await(kConditionLimit)) std::_Exit(2);
  sdkOfW->arm(sdkOfW->onUnregister, [u] { DestroyTovuApiEngine(u); });
  auto* ofW = new HostHandler();
  ofW->body = [w](EventParam*) { DestroyTovuApiEngine(w); };
  registerEngineHandler(w, *ofW);
  std::thread wsSdkThread([sdkOfW] { fireOnSdk(asSdk(sdkOfW), kConnectionLost); });
  wsSdkThread.join();
  std::exit(0);
}

TEST(Attack13Exit, WhileTheSdkDestroysAnEngineFromTheExitsWait) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitWhileTheSdkDestroysFromTheExitsWait(), ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// Plain engines that come to a shared slot at once, while handlers of
// engines there take themselves off from inside and engines go

// How a round's engine goes.
enum class Goes {
  kByTheHost,                // its thread destroys it
  kByItsHandler,             // its handler, in its first call, unless its thread came first
  kByItsHandlerNoThread,     // the same, the system refusing the destroys' threads
};

using ComingAtOnce = std::tuple<Listener, Goes>;

class ComingAtOnceToASharedSlot : public Attack13, public ::testing::WithParamInterface<ComingAtOnce> {};

// Rounds of four host threads, each with a plain engine of its own on the
// shared SDK engine: they meet, then listen to the slot at the same moment
// (for the music content centre: initialize and register at once). Two SDK
// threads fire the slot's event all the while; a handler, in its first
// call, takes itself off from inside (a settle left to its engine's queue,
// which may wait for the slot's turn that another engine's hand-over holds)
// or destroys its engine (as the row says), and works on a little. Then
// each thread destroys its engine unless its handler did; the host marks a
// handler freed once that destroy has returned, the others once its wait
// for the destroys, at the end, has returned. Every round ends (the waits
// for the slot's turn give up as the bridges close, and end as the turns
// end), and no handler is called once marked freed.
TEST_P(ComingAtOnceToASharedSlot, EveryRoundEndsAndNoFreedHandlerIsCalled) {
  const Listener& path = std::get<0>(GetParam());
  const Goes goes = std::get<1>(GetParam());
  runWithin(120, [&path, goes] {
    SdkEngineHold hold;
    void* sdk = hold.sdk();
    ASSERT_NE(sdk, nullptr);
    if (goes == Goes::kByItsHandlerNoThread) velmo::tovu::setApiEngineTeardownThreadStart(&refuseThread);
    constexpr int kThreads = 4;
    constexpr int kRounds = 60;
    std::atomic<int> running{kThreads};
    std::mutex handlersMutex;
    std::vector<std::unique_ptr<HostHandler>> handlers;
    std::vector<std::thread> threads;
    const auto end = Clock::now() + kChanceToShow + kChanceToShow;
    std::vector<std::unique_ptr<Meeting>> meetings;
    for (int r = 0; r < kRounds; ++r) meetings.emplace_back(new Meeting(kThreads));
    std::atomic<bool> timeUp{false};
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int r = 0; r < kRounds; ++r) {
          meetings[static_cast<size_t>(r)]->arrive();
          // Every thread meets at every round; once the time is up, they
          // meet for nothing.
          if (r >= 8 && (timeUp.load() || Clock::now() > end)) {
            timeUp = true;
            continue;
          }
          void* engine = CreateTovuApiEngine(nullptr);
          if (!engine) continue;
          HostHandler* h = nullptr;
          {
            std::lock_guard<std::mutex> lock(handlersMutex);
            handlers.emplace_back(new HostHandler());
            h = handlers.back().get();
          }
          // What the handler calls the engine with, and whether the engine
          // is going: no call into it starts once its destroy is near.
          struct Use {
            std::mutex mutex;
            std::string target;
            bool going = false;
          };
          auto use = std::make_shared<Use>();
          const bool acts = (r + t) % 2 == 0;
          h->body = [h, engine, &path, use, acts, goes](EventParam*) {
            if (h->calls.load() != 1) return;
            if (acts) {
              std::lock_guard<std::mutex> lock(use->mutex);
              if (!use->going && !use->target.empty()) {
                if (goes == Goes::kByTheHost) {
                  path.takeAway(engine, use->target, *h);
                } else {
                  use->going = true;
                  DestroyTovuApiEngine(engine);
                }
              }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
          };
          const std::string named = path.listen(engine, *h);
          {
            std::lock_guard<std::mutex> lock(use->mutex);
            use->target = named;
          }
          // The newest registration holds the slot: one of the round's hears.
          fireOnSdk(sdk, path.event, path.data);
          bool mine = false;
          {
            std::lock_guard<std::mutex> lock(use->mutex);
            mine = !use->going;
            use->going = true;
          }
          if (mine) {
            DestroyTovuApiEngine(engine);
            h->freed = true;
          }
        }
        running.fetch_sub(1);
      });
    }
    for (int d = 0; d < 2; ++d) {
      threads.emplace_back([&] {
        while (running.load() != 0) fireOnSdk(sdk, path.event, path.data);
      });
    }
    for (std::thread& th : threads) th.join();
    AwaitTovuApiEngineDestroys();
    for (const auto& h : handlers) h->freed = true;
    fireOnSdk(sdk, path.event, path.data);
    int late = 0;
    int calls = 0;
    for (const auto& h : handlers) {
      late += h->lateCalls.load();
      calls += h->calls.load();
    }
    EXPECT_GT(calls, 0);
    EXPECT_EQ(late, 0) << "handlers were called after their engine's destroy, or the host's wait, had returned";
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
  });
}

INSTANTIATE_TEST_SUITE_P(Attack13, ComingAtOnceToASharedSlot,
                         ::testing::Combine(::testing::ValuesIn(kSharedSlots),
                                            ::testing::Values(Goes::kByTheHost, Goes::kByItsHandler,
                                                              Goes::kByItsHandlerNoThread)),
                         [](const ::testing::TestParamInfo<ComingAtOnce>& info) {
                           const Goes goes = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param).name) +
                                  (goes == Goes::kByTheHost      ? "ByTheHost"
                                   : goes == Goes::kByItsHandler ? "ByItsHandler"
                                                                 : "ByItsHandlerNoThread");
                         });

}  // namespace attack13
}  // namespace tovu_media_objects_test
