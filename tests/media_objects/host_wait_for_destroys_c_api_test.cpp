// The host's AwaitTovuApiEngineDestroys, outside handlers: it returns only
// once the engine destroys that handlers handed off before it began have
// ended, together with the deliveries that hold their recorders' SDK
// destroys (no call of those destroys is still in an SDK engine then, so the
// host may free its SDK engines at once). It waits for no destroy handed off
// after it began, also when it runs the line of destroys itself.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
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
namespace host_wait_for_destroys {

using tovu_test::EndingRecorderEngine;
using tovu_test::Gate;

// Every test puts the system's thread start back, lets threads it held go,
// and leaves no engine destroy under way.
class HostWait : public NoDestroyLeft {
 protected:
  void TearDown() override {
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
    HeldTeardownThreads::gate.open();
    HeldTeardownThreads::joinAll();
    NoDestroyLeft::TearDown();
    HeldTeardownThreads::gate.reset();
  }
};

template <typename Kind>
class Table : public HostWait, public ::testing::WithParamInterface<Row<Kind>> {};

// ---------------------------------------------------------------------------
// Destroys that hold their recorders' SDK destroys for the deliveries that
// handed them off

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

// Where, in a delivery, the handler that destroys the engines runs.
enum class DestroyedIn {
  kTheOuterHandler,  // the handler of the delivery itself
  kANestedHandler,   // a handler of an event that the outer handler raised on its thread
};

// Who runs the handed-off destroys.
enum class Runners {
  kSystemsThreads,  // the library's threads
  kRefused,         // nobody: the system refuses every thread, and the host's wait runs them
  kHeldThreads,     // threads that start only once the test lets them
};

struct Parked {
  int deliveries;  // SDK threads delivering at once
  int each;        // engines each delivery's handler destroys
  DestroyedIn in;
  Runners runners;
};

class HostsWaitBehindHeldRecorderDestroys : public Table<Parked> {};

// SDK threads each deliver an event whose handler (or a handler nested in
// it, on the same thread) destroys engines, each the only user of a
// recorder of an SDK engine of its own and with a handler registered; the
// outer handler then works on until the test lets it go. Each destroy,
// handed off, holds its recorder's SDK destroy for that delivery. The host
// waits for the destroys (AwaitTovuApiEngineDestroys) on a thread of its
// own, which the handlers do not wait for: the wait returns only once the
// deliveries have ended (it waits "for the end of the deliveries whose
// handlers brought down a recorder that such a destroy destroys", as the
// header says), and the SDK destroys no recorder while they run. Then the
// handlers are let go one after another (the destroys go on from each
// delivering thread as its delivery ends). Once the wait has returned,
// every recorder has been destroyed at the SDK once, every engine's handler
// has been taken back, no call of the library's is still in an SDK engine,
// and the host frees its SDK engines at once (the sanitizer watches for a
// later touch).
TEST_P(HostsWaitBehindHeldRecorderDestroys, ReturnsOnceTheDeliveriesEndedAndTheSdkMayGo) {
  const Parked c = GetParam().kind;
  runWithin(90, [&c] {
    struct Going {
      std::unique_ptr<CountingCallsEngine> sdk;
      void* engine = nullptr;
      HostHandler ofEngine;
      HostHandler ofRecorder;
    };
    struct Delivering {
      std::unique_ptr<velmo::rtc::FakeIRtcEngine> sdk;
      std::unique_ptr<velmo::rtc::FakeIRtcEngine> nestedSdk;
      void* engine = nullptr;
      void* nested = nullptr;
      HostHandler handler;
      HostHandler inner;
      std::vector<std::unique_ptr<Going>> going;
      Signal destroyed;
      Gate letGo;
      std::thread thread;
    };
    std::vector<std::unique_ptr<Delivering>> delivering;
    for (int i = 0; i < c.deliveries; ++i) {
      delivering.emplace_back(new Delivering());
      Delivering& d = *delivering.back();
      d.sdk.reset(new velmo::rtc::FakeIRtcEngine());
      d.nestedSdk.reset(new velmo::rtc::FakeIRtcEngine());
      d.engine = CreateTovuApiEngine(asSdk(d.sdk.get()));
      d.nested = CreateTovuApiEngine(asSdk(d.nestedSdk.get()));
      ASSERT_TRUE(d.engine && d.nested);
      for (int j = 0; j < c.each; ++j) {
        d.going.emplace_back(new Going());
        Going& g = *d.going.back();
        g.sdk.reset(new CountingCallsEngine());
        g.engine = CreateTovuApiEngine(asSdk(g.sdk.get()));
        ASSERT_NE(g.engine, nullptr);
        registerEngineHandler(g.engine, g.ofEngine);
        ASSERT_TRUE(useRecorder(g.engine, createRecorder(g.engine), g.ofRecorder));
      }
      d.inner.body = [&d](EventParam*) {
        for (const auto& g : d.going) DestroyTovuApiEngine(g->engine);
      };
      registerEngineHandler(d.nested, d.inner);
      d.handler.body = [&d, &c](EventParam*) {
        if (c.in == DestroyedIn::kANestedHandler) {
          EXPECT_EQ(fireOnSdk(asSdk(d.nestedSdk.get()), kConnectionLost), TOVU_OK);
        } else {
          for (const auto& g : d.going) DestroyTovuApiEngine(g->engine);
        }
        d.destroyed.raise();
        d.letGo.pass(kConditionLimit);
      };
      registerEngineHandler(d.engine, d.handler);
    }
    if (c.runners == Runners::kRefused) velmo::tovu::setApiEngineTeardownThreadStart(&refuseThread);
    if (c.runners == Runners::kHeldThreads) {
      velmo::tovu::setApiEngineTeardownThreadStart(&HeldTeardownThreads::start);
    }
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
    int destroysMeanwhile = 0;
    for (const auto& d : delivering) {
      for (const auto& g : d->going) destroysMeanwhile += g->sdk->destroys.load();
    }
    for (const auto& d : delivering) {
      d->letGo.open();
      d->thread.join();
    }
    if (c.runners == Runners::kHeldThreads) HeldTeardownThreads::gate.open();
    EXPECT_TRUE(awaited.await(kConditionLimit)) << "the wait never returned";
    waiter.join();
    EXPECT_FALSE(returnedEarly) << "the wait returned while the deliveries that hold the recorder destroys still ran";
    EXPECT_EQ(destroysMeanwhile, 0) << "the SDK destroyed a recorder while the delivery that let it go still ran";
    EXPECT_EQ(stillInside, 0) << "a destroy's call was still in an SDK engine when the wait returned";
    EXPECT_EQ(destroys, c.deliveries * c.each) << "recorders not destroyed at the SDK when the wait returned";
    EXPECT_EQ(unregistered, c.deliveries * c.each) << "engine handlers not taken back when the wait returned";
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
      d->inner.body = nullptr;
      DestroyTovuApiEngine(d->engine);
      DestroyTovuApiEngine(d->nested);
      for (const auto& g : d->going) {
        EXPECT_EQ(g->ofRecorder.lateCalls.load(), 0);
        EXPECT_EQ(g->ofEngine.lateCalls.load(), 0);
      }
    }
  });
}

INSTANTIATE_TEST_SUITE_P(
    HostWait, HostsWaitBehindHeldRecorderDestroys,
    ::testing::Values(
        Row<Parked>{"OneByTheOuterHandler", {1, 1, DestroyedIn::kTheOuterHandler, Runners::kSystemsThreads}},
        Row<Parked>{"OneByANestedHandler", {1, 1, DestroyedIn::kANestedHandler, Runners::kSystemsThreads}},
        Row<Parked>{"ThreeEachOnThreeDeliveriesSystemsThreads",
                    {3, 3, DestroyedIn::kTheOuterHandler, Runners::kSystemsThreads}},
        Row<Parked>{"ThreeEachOnThreeDeliveriesRefusedThreads", {3, 3, DestroyedIn::kTheOuterHandler, Runners::kRefused}},
        Row<Parked>{"ThreeEachOnThreeDeliveriesHeldThreads",
                    {3, 3, DestroyedIn::kTheOuterHandler, Runners::kHeldThreads}}),
    RowName());

// ---------------------------------------------------------------------------
// The host's wait running the line itself, beside a destroy handed off after
// it began

// A handler that, on its first call, runs `first` and then waits until the
// test says the call it watches has returned (or kConditionLimit has
// passed); it tells whether that call returned while it still waited.
class LingeringHandler {
 public:
  explicit LingeringHandler(std::function<void()> first = nullptr) : first_(std::move(first)) {
    handler.body = [this](EventParam*) {
      if (handler.calls.load() != 1) return;
      if (first_) first_();
      running.raise();
      returnedMeanwhile_ = returned_.await(kConditionLimit);
    };
  }
  ~LingeringHandler() { handler.body = nullptr; }

  // The watched call has returned.
  void callReturned() { returned_.raise(); }
  bool returnedWhileItWaited() const { return returnedMeanwhile_.load(); }

  HostHandler handler;
  Signal running;

 private:
  std::function<void()> first_;
  Signal returned_;
  std::atomic<bool> returnedMeanwhile_{false};
};

// Who destroys engine L, whose handler runs once the host's wait has begun.
enum class LDestroyedBy {
  kItsOwnHandler,          // L's handler destroys L, and lingers
  kTheHostsSdkEngine,      // W's SDK engine, as W's destroy takes W's handler back, while L's handler lingers
};

struct LineRun {
  bool wUsesARecorder;  // W's recorder's SDK destroy, and so W's destroy, wait for W's delivery
  LDestroyedBy lDestroyedBy;
};

class TheHostsWaitRunningTheLine : public Table<LineRun> {};

// The system refuses the destroys' threads. Engine W is on a host's SDK
// engine (in one row W uses the stream's recorder with a handler on it). W's
// engine handler destroys W: that destroy waits in line. With a recorder,
// the handler then works on a while: the SDK's destroy of W's recorder
// waits for that delivery's end, and so does the rest of W's destroy. The
// host waits for the destroys, and runs W's destroy itself. As that destroy
// takes W's handler back, the host's SDK engine fires engine L's event on a
// thread of its own; L's handler destroys L (handed off after the host's
// wait began: in line behind nothing, and no thread takes it), or the SDK
// engine destroys L there while L's handler runs. L's handler works on
// until the host's wait has returned. The header: AwaitTovuApiEngineDestroys
// "returns once every destroy that a handler began before it was called has
// ended ... and for the end of the deliveries whose handlers brought down a
// recorder that such a destroy destroys". So the wait returns only once W's
// handler has returned, and without waiting for L's handler: L's destroy
// came after the wait began (the host's next wait covers it). No handler is
// called once the destroys have ended.
TEST_P(TheHostsWaitRunningTheLine, LeavesADestroyHandedOffAfterItBegan) {
  const LineRun c = GetParam().kind;
  runWithin(60, [&c] {
    auto* sdkOfW = new ArmedSdkEngine();
    auto* sdkOfL = new velmo::rtc::FakeIRtcEngine();
    void* w = CreateTovuApiEngine(asSdk(sdkOfW));
    void* l = CreateTovuApiEngine(asSdk(sdkOfL));
    ASSERT_TRUE(w && l);
    HostHandler ofRecorder;
    if (c.wUsesARecorder) {
      ASSERT_NE(listenToTheRecorder(w, ofRecorder), recorder(""));
    }

    Signal lDestroyed;
    LingeringHandler ofL([&] {
      if (c.lDestroyedBy != LDestroyedBy::kItsOwnHandler) return;
      DestroyTovuApiEngine(l);
      lDestroyed.raise();
    });
    registerEngineHandler(l, ofL.handler);

    std::mutex mutex;
    std::condition_variable changed;
    bool waitReturned = false;
    bool wReturned = false;
    Signal wHandedOff;
    HostHandler ofW;
    ofW.body = [&](EventParam*) {
      if (ofW.calls.load() != 1) return;
      DestroyTovuApiEngine(w);
      wHandedOff.raise();
      std::unique_lock<std::mutex> lock(mutex);
      // The chance for a wait that does not wait for this delivery to return.
      if (c.wUsesARecorder) changed.wait_for(lock, kChanceToShow, [&] { return waitReturned; });
      wReturned = true;
    };
    registerEngineHandler(w, ofW);

    velmo::tovu::setApiEngineTeardownThreadStart(&refuseThread);
    std::thread lsSdkThread;
    sdkOfW->arm(sdkOfW->onUnregister, [&] {
      lsSdkThread = std::thread([sdkOfL] { EXPECT_EQ(fireOnSdk(asSdk(sdkOfL), kConnectionLost), TOVU_OK); });
      EXPECT_TRUE(ofL.running.await(kConditionLimit));
      if (c.lDestroyedBy == LDestroyedBy::kTheHostsSdkEngine) {
        DestroyTovuApiEngine(l);
        lDestroyed.raise();
      }
    });
    std::thread wsSdkThread([sdkOfW] { EXPECT_EQ(fireOnSdk(asSdk(sdkOfW), kConnectionLost), TOVU_OK); });
    EXPECT_TRUE(wHandedOff.await(kConditionLimit)) << "W's handler never heard";
    AwaitTovuApiEngineDestroys();
    ofL.callReturned();
    bool wDone = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      waitReturned = true;
      wDone = wReturned;
      changed.notify_all();
    }
    wsSdkThread.join();
    EXPECT_TRUE(wDone) << "the host's wait returned before W's delivery, which W's destroy waits for, had ended";
    EXPECT_TRUE(lDestroyed.raised()) << "the host's wait ended before W's destroy took W's handler back";
    ASSERT_TRUE(lsSdkThread.joinable()) << "W's destroy never took W's handler back";
    lsSdkThread.join();
    EXPECT_TRUE(ofL.returnedWhileItWaited())
        << "the host's wait ran L's destroy, handed off after it began, and waited for L's handler";
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
    AwaitTovuApiEngineDestroys();
    ofRecorder.freed = true;
    ofL.handler.freed = true;
    ofW.freed = true;
    fireOnSdk(asSdk(sdkOfW), kRecorderState, kRecorderStateData);
    fireOnSdk(asSdk(sdkOfW), kConnectionLost);
    fireOnSdk(asSdk(sdkOfL), kConnectionLost);
    EXPECT_EQ(ofRecorder.lateCalls.load() + ofL.handler.lateCalls.load() + ofW.lateCalls.load(), 0);
    ofW.body = nullptr;
    delete sdkOfW;
    delete sdkOfL;
  });
}

INSTANTIATE_TEST_SUITE_P(
    HostWait, TheHostsWaitRunningTheLine,
    ::testing::Values(Row<LineRun>{"WithoutARecorder", {false, LDestroyedBy::kItsOwnHandler}},
                      Row<LineRun>{"WsRecorderHeldForItsDelivery", {true, LDestroyedBy::kTheHostsSdkEngine}}),
    RowName());

}  // namespace host_wait_for_destroys
}  // namespace tovu_media_objects_test
