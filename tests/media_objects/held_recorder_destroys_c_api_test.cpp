// When a handler ends a recorder's last use, the SDK's destroy of it is
// held for that handler's delivery: for every delivery that brought the
// recorder down, on any thread, and for no other (a delivery of a thread of
// its own, or of another engine's handlers of the same SDK event). Until
// then a create, later in that delivery or anywhere else, takes the
// recorder back and answers a working one; the host's destroy of an engine
// makes a held destroy at once. A second destroy by the handle made once
// the delivery has ended returns only once the SDK's destroy has been made
// (whichever of the engine's queue and the delivery's end came first); one
// made while the delivery is under way waits for neither. Over SDK engines
// whose recorders really end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "c_api_fixture.h"
#include "ending_recorder_support.h"
#include "fake_rtc_engine.h"
#include "teardown_support.h"
#include "test_deferred_calls.h"

namespace tovu_media_objects_test {
namespace held_recorder_destroys {

using tovu_test::EndingRecorderEngine;
using velmo::tovu::rtc::DeferredSdkCalls;

// Every test leaves no engine destroy under way.
class HeldRecorderDestroys : public ::testing::Test {
 protected:
  void TearDown() override {
    runWithin(30, [] { AwaitTovuApiEngineDestroys(); });
  }
};

template <typename Kind>
class Table : public HeldRecorderDestroys, public ::testing::WithParamInterface<Row<Kind>> {};

// ---------------------------------------------------------------------------
// A second destroy by the handle of a recorder whose SDK destroy is held

// What the handler brings down.
enum class BringsDown {
  kTheHandle,                   // its engine's last use of the recorder, by the handle
  kAnotherEngineThenTheHandle,  // an engine that also uses the recorder, then the handle
};

// Which comes first: the engine's queue running the handle's teardown, or
// the end of the delivery whose handler made the destroy.
enum class First { kTheQueue, kTheDeliverysEnd };

void PrintTo(BringsDown b, std::ostream* os) {
  *os << (b == BringsDown::kTheHandle ? "the handle" : "another engine, then the handle");
}
void PrintTo(First f, std::ostream* os) { *os << (f == First::kTheQueue ? "the queue" : "the delivery's end"); }

std::string bringsDownName(BringsDown b) {
  return b == BringsDown::kTheHandle ? "TheHandle" : "AnotherEngineThenTheHandle";
}

// Engine A uses the stream's recorder with a handler set on it, and has a
// player and a handler of its own; engine B (when a case needs it) uses the
// same recorder, B's bridge holding its observer slot. A host thread's
// start through A's handle is held in the SDK. Everything goes with the
// object.
class HeldDestroy {
 public:
  explicit HeldDestroy(BringsDown bringsDown) : bringsDown_(bringsDown) {}
  ~HeldDestroy() {
    sdk_->holdStarts = false;
    sdk_->startHeld.open();
    sdk_->holdPlayerDestroys = false;
    sdk_->playerDestroyHeld.open();
    if (starter_.joinable()) starter_.join();
    if (b_) DestroyTovuApiEngine(b_);
    if (a_) DestroyTovuApiEngine(a_);
    AwaitTovuApiEngineDestroys();
    delete sdk_;
  }
  HeldDestroy(const HeldDestroy&) = delete;
  HeldDestroy& operator=(const HeldDestroy&) = delete;

  // Whether every step answered as it should.
  bool setUp() {
    a_ = CreateTovuApiEngine(asSdk(sdk_));
    if (!a_) return false;
    handle_ = createRecorder(a_);
    if (!useRecorder(a_, handle_, ofA_)) return false;
    if (bringsDown_ == BringsDown::kAnotherEngineThenTheHandle) {
      observerOfA_ = sdk_->liveObserver();
      b_ = CreateTovuApiEngine(asSdk(sdk_));
      if (!b_ || createRecorder(b_) != handle_ || !useRecorder(b_, handle_, ofB_)) return false;
      if (sdk_->liveObserver() == observerOfA_) return false;
    }
    playerId_ = createPlayer(a_);
    registerEngineHandler(a_, destroying);
    sdk_->holdStarts = true;
    starter_ = std::thread([this] { startRecorder(a_, handle_); });
    return sdk_->startHeld.awaitEntered(kConditionLimit);
  }

  // From inside the handler: brings the recorder down as the case says
  // (B's handed-off destroy has left the recorder before A's destroy, so
  // that A's is its last use).
  void bringDown() {
    if (bringsDown_ == BringsDown::kAnotherEngineThenTheHandle) {
      DestroyTovuApiEngine(b_);
      b_ = nullptr;
      // B's destroy hands the recorder's slot back to A's bridge once B
      // has left the recorder.
      EXPECT_TRUE(eventually([this] { return sdk_->liveObserver() == observerOfA_; }))
          << "B's destroy never left the recorder";
    }
    EXPECT_EQ(destroyRecorder(a_, handle_), kZero);
  }

  // From inside the handler: destroys A's player, whose SDK destroy, on A's
  // thread, is held there until the test lets it go.
  void destroyTheHeldPlayer() {
    sdk_->holdPlayerDestroys = true;
    EXPECT_EQ(HostFixture::callOn(a_, kDestroyPlayer, player(playerId_)).result, kZero);
  }

  void letThePlayerGo() {
    sdk_->holdPlayerDestroys = false;
    sdk_->playerDestroyHeld.open();
  }
  void letTheStartGo() {
    sdk_->holdStarts = false;
    sdk_->startHeld.open();
    starter_.join();
  }

  void fire() { EXPECT_EQ(fireOnSdk(asSdk(sdk_), kConnectionLost), TOVU_OK); }

  EndingRecorderEngine& sdk() { return *sdk_; }
  void* a() const { return a_; }
  const std::string& handle() const { return handle_; }

  HostHandler destroying;  // A's engine handler

 private:
  const BringsDown bringsDown_;
  EndingRecorderEngine* const sdk_ = new EndingRecorderEngine();
  void* a_ = nullptr;
  void* b_ = nullptr;
  std::string handle_;
  int playerId_ = 0;
  HostHandler ofA_;
  HostHandler ofB_;
  velmo::rtc::IMediaRecorderObserver* observerOfA_ = nullptr;
  std::thread starter_;
};

// The host's second destroy by the handle, on a thread of its own.
class SecondDestroy {
 public:
  explicit SecondDestroy(HeldDestroy& c)
      : c_(c), host_([this] {
          answer_ = destroyRecorder(c_.a(), c_.handle());
          destroysAtReturn_ = c_.sdk().destroys.load();
          returned = true;
        }) {}
  ~SecondDestroy() {
    if (host_.joinable()) host_.join();
  }
  SecondDestroy(const SecondDestroy&) = delete;
  SecondDestroy& operator=(const SecondDestroy&) = delete;

  // Once it may return: it answered -2 once the SDK's destroy of the
  // recorder had been made.
  void expectTheSdkDestroyMade() {
    host_.join();
    EXPECT_EQ(answer_, kNoSuchRecorder);
    EXPECT_EQ(destroysAtReturn_, 1) << "the second destroy returned before the SDK's destroy of the recorder was made";
  }

  std::atomic<bool> returned{false};

 private:
  HeldDestroy& c_;
  json answer_;
  int destroysAtReturn_ = -1;
  std::thread host_;  // last: starts once the rest is set
};

class SecondDestroyAfterTheDelivery
    : public ::testing::TestWithParam<std::tuple<BringsDown, First>> {};

// A handler of engine A brings the recorder down and returns; its SDK
// destroy waits for that delivery's end and for the start held in the SDK.
// The engine's queue runs the handle's teardown before the delivery's end
// (the handler returns only once the queue has gone past it, on to the
// destroy of a player, which holds A's thread there) or after it (the
// handler's destroy of that player holds A's thread first). Once the
// delivery has ended, the host destroys the handle again: that returns,
// answering -2, only once the SDK's destroy of the recorder has been made,
// which it cannot be while the start is held.
TEST_P(SecondDestroyAfterTheDelivery, ReturnsOnceTheSdkDestroyHasBeenMade) {
  const BringsDown bringsDown = std::get<0>(GetParam());
  const First first = std::get<1>(GetParam());
  runWithin(60, [bringsDown, first] {
    HeldDestroy c(bringsDown);
    ASSERT_TRUE(c.setUp());
    c.destroying.body = [&c, first](EventParam*) {
      if (c.destroying.calls.load() != 1) return;
      if (first == First::kTheDeliverysEnd) c.destroyTheHeldPlayer();
      c.bringDown();
      if (first == First::kTheQueue) {
        c.destroyTheHeldPlayer();
        EXPECT_TRUE(c.sdk().playerDestroyHeld.awaitEntered(kConditionLimit))
            << "A's thread never went past the recorder's teardown";
      }
    };
    c.fire();
    c.destroying.body = nullptr;
    EXPECT_EQ(c.sdk().destroys.load(), 0) << "the SDK destroyed the recorder while a start through it was held";
    c.letThePlayerGo();

    SecondDestroy second(c);
    const bool returnedMeanwhile = eventually([&] { return second.returned.load(); }, kChanceToShow);
    c.letTheStartGo();
    EXPECT_FALSE(returnedMeanwhile) << "the second destroy returned while the SDK's destroy still waited for the start";
    second.expectTheSdkDestroyMade();
    expectNoRecorderMisused(c.sdk());
  });
}

INSTANTIATE_TEST_SUITE_P(HeldRecorderDestroys, SecondDestroyAfterTheDelivery,
                         ::testing::Combine(::testing::Values(BringsDown::kTheHandle,
                                                              BringsDown::kAnotherEngineThenTheHandle),
                                            ::testing::Values(First::kTheQueue, First::kTheDeliverysEnd)),
                         [](const ::testing::TestParamInfo<std::tuple<BringsDown, First>>& info) {
                           return bringsDownName(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) == First::kTheQueue ? "QueueFirst" : "DeliveryEndFirst");
                         });

class SecondDestroyDuringTheDelivery : public ::testing::TestWithParam<BringsDown> {};

// The same handler brings the recorder down and then works on until the
// host's second destroy has returned (giving up only after
// kConditionLimit): that destroy began while the delivery that holds the
// SDK's destroy was under way, so it waits for neither that delivery nor
// that SDK destroy, only for the rest of the teardown. It answers -2, and
// the SDK destroys the recorder once the delivery and the start have ended.
TEST_P(SecondDestroyDuringTheDelivery, WaitsForNeitherTheDeliveryNorTheSdkDestroy) {
  const BringsDown bringsDown = GetParam();
  runWithin(60, [bringsDown] {
    HeldDestroy c(bringsDown);
    ASSERT_TRUE(c.setUp());
    int destroysAtReturn = -1;
    const Lingered out = hostCallWhileAHandlerLingers(
        HostCall::kWaitsForNoHandler, c.destroying, [&c] { c.bringDown(); }, [&c] { c.fire(); },
        [&c, &destroysAtReturn] {
          const Answer a = HostFixture::callOn(c.a(), kDestroyRecorder, recorder(c.handle()));
          destroysAtReturn = c.sdk().destroys.load();
          return a;
        });
    EXPECT_FALSE(out.handlerEndedFirst) << "the second destroy waited for the delivery that holds the SDK's destroy";
    EXPECT_EQ(out.answer.result, kNoSuchRecorder);
    EXPECT_EQ(destroysAtReturn, 0);
    c.letTheStartGo();
    drainDeferredSdkCalls(c.a());
    EXPECT_EQ(c.sdk().destroys.load(), 1) << "the SDK's destroy was not made once the delivery and the start had ended";
    expectNoRecorderMisused(c.sdk());
  });
}

INSTANTIATE_TEST_SUITE_P(HeldRecorderDestroys, SecondDestroyDuringTheDelivery,
                         ::testing::Values(BringsDown::kTheHandle, BringsDown::kAnotherEngineThenTheHandle),
                         [](const ::testing::TestParamInfo<BringsDown>& info) { return bringsDownName(info.param); });

bool refuse(void* (*)(void*), void*) { return false; }

// As SecondDestroyAfterTheDelivery with the queue first, but the queue's
// thread leaves before the delivery ends (the player's destroy is let go
// inside the handler), and the system refuses the thread that the held SDK
// destroy asks for as the delivery ends: the second destroy runs that held
// destroy itself, and returns once it has been made.
TEST_F(HeldRecorderDestroys, ASecondDestroyRunsTheHeldDestroyThatNoThreadWill) {
  runWithin(60, [] {
    HeldDestroy c(BringsDown::kTheHandle);
    ASSERT_TRUE(c.setUp());
    ASSERT_TRUE(tovu_test::queueThreadsGone()) << "an earlier test's threads are left to take the runs";
    std::optional<tovu_test::QueueRunStarts> starts;
    c.destroying.body = [&c, &starts](EventParam*) {
      if (c.destroying.calls.load() != 1) return;
      c.bringDown();
      c.destroyTheHeldPlayer();
      EXPECT_TRUE(c.sdk().playerDestroyHeld.awaitEntered(kConditionLimit))
          << "A's thread never went past the recorder's teardown";
      starts.emplace(&refuse);
      c.letThePlayerGo();
      EXPECT_TRUE(tovu_test::queueThreadsGone()) << "A's thread did not leave while the delivery was under way";
    };
    c.fire();
    c.destroying.body = nullptr;
    EXPECT_TRUE(DeferredSdkCalls::threadsRefused()) << "the held destroy asked for no thread as the delivery ended";
    SecondDestroy second(c);
    c.letTheStartGo();
    EXPECT_TRUE(eventually([&] { return second.returned.load(); }, kConditionLimit))
        << "the second destroy waited for a held destroy that no thread will make";
    starts.reset();
    if (!second.returned.load()) drainDeferredSdkCalls(c.a());
    second.expectTheSdkDestroyMade();
    expectNoRecorderMisused(c.sdk());
  });
}


// ---------------------------------------------------------------------------
// A create later in the delivery that let the recorder's last use go

// How the handler lets the recorder's only user, another engine, go.
enum class LetGo {
  kEngine,              // it destroys that engine
  kRecorderThenEngine,  // it destroys the recorder through it, then the engine
};

class CreatedAgainInTheHandlerThatLetItGo : public Table<LetGo> {};

// Engine A alone uses the recorder. A handler of engine B, on the same SDK
// engine, lets A's use go and then creates the stream's recorder through B:
// the recorder was destroyed from inside that handler, so its SDK destroy
// has not begun, and the create takes it back and answers a working one.
TEST_P(CreatedAgainInTheHandlerThatLetItGo, AnswersAWorkingRecorder) {
  const LetGo letGo = GetParam().kind;
  runWithin(30, [letGo] {
    auto* sdk = new EndingRecorderEngine();
    void* a = CreateTovuApiEngine(asSdk(sdk));
    void* b = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_TRUE(a && b);
    HostHandler ofA;
    const std::string handle = createRecorder(a);
    ASSERT_TRUE(useRecorder(a, handle, ofA));

    HostHandler inside;
    HostHandler ofB;
    CreatedLater later{};
    sdk->holdDestroys = true;
    inside.body = [&](EventParam*) {
      if (letGo == LetGo::kRecorderThenEngine) {
        EXPECT_EQ(destroyRecorder(a, handle), kZero);
      }
      DestroyTovuApiEngine(a);
      later = createLaterInTheDelivery(*sdk, b, ofB);
    };
    registerEngineHandler(b, inside);
    ASSERT_EQ(fireOnSdk(asSdk(sdk), kConnectionLost), TOVU_OK);
    AwaitTovuApiEngineDestroys();
    EXPECT_FALSE(later.destroyBegan) << "the SDK destroyed the recorder before the handler returned";
    EXPECT_TRUE(later.working) << "the create inside the handler answered \"" << later.handle << "\"";
    expectNoRecorderMisused(*sdk);
    inside.body = nullptr;
    DestroyTovuApiEngine(b);
    expectNoRecorderMisused(*sdk);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(HeldRecorderDestroys, CreatedAgainInTheHandlerThatLetItGo,
                         ::testing::Values(Row<LetGo>{"Engine", LetGo::kEngine},
                                           Row<LetGo>{"RecorderThenEngine", LetGo::kRecorderThenEngine}),
                         RowName());

// Engines A and B use the recorder. A handler on one SDK thread destroys
// A's use of it and stays; a handler on another SDK thread destroys B's
// use, the last, and returns. The SDK's destroy waits for the staying
// handler's delivery too: later in it, a create through A takes the
// recorder back and answers a working one.
TEST_F(HeldRecorderDestroys, TwoLeaversOnTwoThreadsBothHoldTheDestroy) {
  runWithin(60, [] {
    TwoEnginesShareARecorder s;
    ASSERT_TRUE(s.made());
    auto* second = new velmo::rtc::FakeIRtcEngine();
    void* c2 = CreateTovuApiEngine(asSdk(second));
    ASSERT_NE(c2, nullptr);

    Linger linger;
    CreatedLater later{};
    HostHandler staying;
    staying.body = [&](EventParam*) {
      EXPECT_EQ(destroyRecorder(s.a, s.handle), kZero);
      linger.stay();
      later = createLaterInTheDelivery(*s.sdk, s.a, s.ofA);
    };
    registerEngineHandler(s.c, staying);
    HostHandler returning;
    returning.body = [&](EventParam*) { EXPECT_EQ(destroyRecorder(s.b, s.handle), kZero); };
    registerEngineHandler(c2, returning);

    s.sdk->holdDestroys = true;
    std::thread stayingThread([&s] { fireOnSdk(asSdk(s.elsewhere), kConnectionLost); });
    EXPECT_TRUE(linger.awaitStaying()) << "the first handler never ran";
    std::thread([second] { fireOnSdk(asSdk(second), kConnectionLost); }).join();
    linger.release();
    stayingThread.join();
    drainDeferredSdkCalls(s.a);
    drainDeferredSdkCalls(s.b);
    staying.body = nullptr;
    returning.body = nullptr;
    EXPECT_FALSE(later.destroyBegan) << "the SDK began destroying the recorder while a handler that let it go still ran";
    EXPECT_TRUE(later.working) << "the create answered \"" << later.handle << "\"";
    EXPECT_EQ(s.sdk->destroys.load(), 0);
    expectNoRecorderMisused(*s.sdk);
    DestroyTovuApiEngine(std::exchange(s.a, nullptr));
    DestroyTovuApiEngine(std::exchange(s.b, nullptr));
    EXPECT_EQ(s.sdk->destroys.load(), 1);
    expectNoRecorderMisused(*s.sdk);
    EXPECT_EQ(s.sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    DestroyTovuApiEngine(std::exchange(s.c, nullptr));
    DestroyTovuApiEngine(c2);
    delete second;
  });
}

// A handler of another engine delivers A's recorder event on a thread it
// starts and joins; the recorder's handler, the outermost one of that
// thread, destroys the recorder and returns. The SDK's destroy follows soon
// after, while the outer handler still runs (it waits for the SDK's
// destroy, and gives up after a while). (Delivered on the outer handler's
// own thread, the destroy waits for the outer handler too: a create later
// in it takes the recorder back.)
TEST_F(HeldRecorderDestroys, ADestroyInTheOutermostHandlerOfAThreadFollowsItsReturn) {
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
      destroyedMeanwhile = eventually([sdk] { return sdk->destroys.load() != 0; });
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
TEST_F(HeldRecorderDestroys, HandlersOfTwoEnginesHearingOneSdkEventMakeADeliveryEach) {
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
// A create elsewhere while the delivery that holds the destroy still runs

// Who creates the recorder again while the handler that destroyed it, its
// only user's, still runs; and whether the host then destroys it too.
enum class Creator {
  kTheHost,                  // the host's thread, outside handlers
  kAHandlerOnAnotherThread,  // a handler of another engine, on another SDK thread
  kTheHostThenDestroys,      // the host creates it, then destroys it by its handle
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

INSTANTIATE_TEST_SUITE_P(HeldRecorderDestroys, HeldForALeaversDelivery,
                         ::testing::Values(Row<Creator>{"TheHostCreates", Creator::kTheHost},
                                           Row<Creator>{"AHandlerOnAnotherThreadCreates",
                                                        Creator::kAHandlerOnAnotherThread},
                                           Row<Creator>{"TheHostCreatesThenDestroys", Creator::kTheHostThenDestroys}),
                         RowName());

// ---------------------------------------------------------------------------
// A held destroy that the host's engine destroy makes while the delivery of
// the handler that let the recorder go still runs

// How the handler lets the recorder go before the host destroys engine A.
enum class LetGoBy {
  kDestroyingItsHandle,  // it destroys the recorder by A's handle: A was its only user
  kDestroyingTheSharer,  // it destroys engine B, the other user: the host's destroy of A then lets the last use go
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
    HeldRecorderDestroys, HeldDestroyReleasedByTheHostsEngineDestroy,
    ::testing::Values(
        Row<LeaverStillDelivering>{"HandleDestroyedThenSameHandlerCreates",
                                   {LetGoBy::kDestroyingItsHandle, CreatedIn::kTheSameHandler}},
        Row<LeaverStillDelivering>{"HandleDestroyedThenLaterHandlerCreates",
                                   {LetGoBy::kDestroyingItsHandle, CreatedIn::kALaterHandlerOfTheEvent}},
        Row<LeaverStillDelivering>{"SharerDestroyedThenSameHandlerCreates",
                                   {LetGoBy::kDestroyingTheSharer, CreatedIn::kTheSameHandler}}),
    RowName());

}  // namespace held_recorder_destroys
}  // namespace tovu_media_objects_test
