// A stream's recorder destroyed and created again: from inside handlers,
// from host threads of one engine and from two engines on one SDK engine,
// over an SDK engine whose recorders really end when destroyed. A create
// answers a working recorder (never one the SDK has ended or is ending, and
// never "0" where it could have one), the SDK destroys each recorder once,
// and the library keeps none of a host's recorders once its engine has gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "c_api_fixture.h"
#include "ending_recorder_support.h"
#include "impl/retired_bridges.h"
#include "teardown_support.h"
#include "tovu_log_capture.h"

namespace tovu_media_objects_test {
namespace recorder_restarts {

using tovu_test::EndingRecorderEngine;

// Every test leaves no engine destroy under way.
class RecorderRestarts : public ::testing::Test {
 protected:
  void TearDown() override {
    runWithin(30, [] { AwaitTovuApiEngineDestroys(); });
  }
};

// What one use of a recorder by its handle went like.
struct Use {
  bool created = false;  // the create answered a recorder
  bool working = false;  // the set, start and stop on it answered 0
};

// Creates the stream's recorder and uses it.
Use createAndUse(void* engine, HostHandler& handler, std::string& handle) {
  Use use;
  handle = createRecorder(engine);
  use.created = aRecorder(handle);
  use.working = use.created && useRecorder(engine, handle, handler);
  return use;
}

// ---------------------------------------------------------------------------
// Inside one handler: destroy the recorder, create it again at once, set
// its observer, start and stop it

enum class Inside { kAnotherObjectsHandler, kTheRecordersOwnHandler };

class RestartInsideOneHandler : public RecorderRestarts, public ::testing::WithParamInterface<Row<Inside>> {};

TEST_P(RestartInsideOneHandler, AnswersAWorkingRecorderEveryRound) {
  const Inside inside = GetParam().kind;
  runWithin(60, [inside] {
    auto* sdk = new EndingRecorderEngine();
    void* engine = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_NE(engine, nullptr);
    HostHandler recorderHandler;
    std::string handle;
    ASSERT_TRUE(createAndUse(engine, recorderHandler, handle).working);

    constexpr int kRounds = 100;
    int restarts = 0;
    int failed = 0;
    auto restart = [&] {
      ++restarts;
      if (destroyRecorder(engine, handle) != kZero) ++failed;
      if (!createAndUse(engine, recorderHandler, handle).working) ++failed;
    };
    HostHandler engineHandler;
    if (inside == Inside::kAnotherObjectsHandler) {
      registerEngineHandler(engine, engineHandler);
      engineHandler.body = [&](EventParam*) { restart(); };
    } else {
      recorderHandler.body = [&](EventParam*) { restart(); };
    }
    for (int i = 0; i < kRounds; ++i) {
      if (inside == Inside::kAnotherObjectsHandler) {
        ASSERT_EQ(fireOnSdk(asSdk(sdk), kConnectionLost), TOVU_OK);
      } else {
        ASSERT_TRUE(sdk->deliverRecorderState()) << "round " << i << ": the recorder has no observer";
      }
      // What the handler left to the engine's thread (the old wrapper's
      // bridge handed to the new one) is done before the next event.
      drainDeferredSdkCalls(engine);
    }
    engineHandler.body = nullptr;
    recorderHandler.body = nullptr;
    EXPECT_EQ(restarts, kRounds);
    EXPECT_EQ(failed, 0) << "rounds whose destroy and create again did not answer a working recorder";
    expectNoRecorderMisused(*sdk);
    DestroyTovuApiEngine(engine);
    expectNoRecorderMisused(*sdk);
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(Handlers, RestartInsideOneHandler,
                         ::testing::Values(Row<Inside>{"OfAnotherObject", Inside::kAnotherObjectsHandler},
                                           Row<Inside>{"OfTheRecorder", Inside::kTheRecordersOwnHandler}),
                         RowName());

// ---------------------------------------------------------------------------
// Host threads that create, use and destroy the recorder at the same time

enum class Engines { kOneEngine, kTwoEnginesOnOneSdkEngine };

class RestartFromHostThreads : public RecorderRestarts, public ::testing::WithParamInterface<Row<Engines>> {};

// Two host threads, on one engine or each on an engine of its own over one
// SDK engine, each create the stream's recorder, use it and destroy it, over
// and over, while the SDK delivers its events. Outside handlers a create
// always answers a recorder; none ever reaches one the SDK has ended.
TEST_P(RestartFromHostThreads, NoCreateAnswersAnEndedRecorder) {
  const Engines which = GetParam().kind;
  runWithin(60, [which] {
    auto* sdk = new EndingRecorderEngine();
    void* engines[2] = {CreateTovuApiEngine(asSdk(sdk)), nullptr};
    engines[1] = which == Engines::kOneEngine ? engines[0] : CreateTovuApiEngine(asSdk(sdk));
    ASSERT_TRUE(engines[0] && engines[1]);
    std::atomic<int> none{0};
    std::atomic<int> running{2};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        HostHandler handler;
        const auto end = Clock::now() + kChanceToShow;
        for (int i = 0; i < 200 && (i < 20 || Clock::now() < end); ++i) {
          std::string handle;
          if (!createAndUse(engines[t], handler, handle).created) {
            none.fetch_add(1);
            continue;
          }
          destroyRecorder(engines[t], handle);
        }
        running.fetch_sub(1);
      });
    }
    threads.emplace_back([&] {
      while (running.load() != 0) sdk->deliverRecorderState();
    });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(none.load(), 0) << "creates outside handlers that answered no recorder";
    expectNoRecorderMisused(*sdk);
    DestroyTovuApiEngine(engines[0]);
    if (engines[1] != engines[0]) DestroyTovuApiEngine(engines[1]);
    expectNoRecorderMisused(*sdk);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(Threads, RestartFromHostThreads,
                         ::testing::Values(Row<Engines>{"OneEngine", Engines::kOneEngine},
                                           Row<Engines>{"TwoEnginesOnOneSdkEngine",
                                                        Engines::kTwoEnginesOnOneSdkEngine}),
                         RowName());

// ---------------------------------------------------------------------------
// Step by step: a create answered with a recorder that another engine's
// destroy then ends

// Engine A destroys the recorder; the SDK's destroy is held. Engine B's
// create begins now, and the SDK answers it with that recorder; the create
// is held until A's destroy has ended the recorder. B gets a new recorder
// from the SDK, which works, and B's destroy destroys it: the SDK destroys
// each recorder once.
TEST_F(RecorderRestarts, ACreateAnsweredBeforeAnotherEnginesDestroyEndedGetsANewRecorder) {
  runWithin(30, [] {
    auto* sdk = new EndingRecorderEngine();
    void* a = CreateTovuApiEngine(asSdk(sdk));
    void* b = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_TRUE(a && b);
    HostHandler handlerOfA;
    std::string first;
    ASSERT_TRUE(createAndUse(a, handlerOfA, first).working);

    sdk->holdDestroys = true;
    tovu_test::ThreadGroup destroyer;
    destroyer.add([&] { destroyRecorder(a, first); });
    ASSERT_TRUE(sdk->destroyHeld.awaitEntered(kConditionLimit));
    sdk->holdCreates = true;
    std::string second;
    tovu_test::ThreadGroup creator;
    creator.add([&] { second = createRecorder(b); });
    ASSERT_TRUE(sdk->createHeld.awaitEntered(kConditionLimit));
    sdk->holdCreates = false;
    sdk->destroyHeld.open();
    destroyer.join();
    sdk->createHeld.open();
    creator.join();

    ASSERT_FALSE(second.empty());
    ASSERT_NE(second, "0");
    HostHandler handlerOfB;
    EXPECT_TRUE(useRecorder(b, second, handlerOfB)) << "the create answered the recorder the SDK ended";
    EXPECT_EQ(destroyRecorder(b, second), kZero);
    EXPECT_EQ(sdk->destroys.load(), 2);
    expectNoRecorderMisused(*sdk);
    DestroyTovuApiEngine(a);
    DestroyTovuApiEngine(b);
    delete sdk;
  });
}

// Inside a handler a create cannot wait: one that meets the SDK destroying
// the recorder (a destroy another thread began) answers "0" and says why in
// the log; once that destroy has ended, a create answers a new recorder.
TEST_F(RecorderRestarts, ACreateInsideAHandlerThatMeetsTheSdkDestroyAnswersNone) {
  tovu_test::LogCapture log;
  runWithin(30, [&log] {
    auto* sdk = new EndingRecorderEngine();
    void* engine = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_NE(engine, nullptr);
    HostHandler handler;
    std::string handle;
    ASSERT_TRUE(createAndUse(engine, handler, handle).working);
    HostHandler engineHandler;
    registerEngineHandler(engine, engineHandler);
    std::string inside;
    engineHandler.body = [&](EventParam*) { inside = createRecorder(engine); };

    sdk->holdDestroys = true;
    tovu_test::ThreadGroup destroyer;
    destroyer.add([&] { destroyRecorder(engine, handle); });
    ASSERT_TRUE(sdk->destroyHeld.awaitEntered(kConditionLimit));
    ASSERT_EQ(fireOnSdk(asSdk(sdk), kConnectionLost), TOVU_OK);
    EXPECT_EQ(inside, "0");
    EXPECT_NE(log.text().find("a create inside a handler cannot wait"), std::string::npos);
    sdk->destroyHeld.open();
    destroyer.join();

    ASSERT_EQ(fireOnSdk(asSdk(sdk), kConnectionLost), TOVU_OK);
    ASSERT_NE(inside, "0");
    engineHandler.body = nullptr;
    EXPECT_TRUE(useRecorder(engine, inside, handler));
    expectNoRecorderMisused(*sdk);
    DestroyTovuApiEngine(engine);
    delete sdk;
  });
}

// ---------------------------------------------------------------------------
// An engine that goes while another engine's recorder destroy hands it the
// recorder

// What else uses the recorder.
enum class Third {
  kNone,          // nobody: A is its last user
  kListens,       // engine C, with a handler set on it before A's: the slot's next candidate
  kKeepsIt,       // engine C, with no handler; the SDK refuses to let any observer go
};

struct HandOver {
  int attachAnswer;  // what the SDK answers the hand-over's held attach of A's bridge
  Third third;
};

class AHandOverToAGoingEngine : public RecorderRestarts, public ::testing::WithParamInterface<Row<HandOver>> {};

// Engines A and B use the stream's recorder, each with a handler set on it,
// B last (B's bridge holds the recorder). A host thread destroys B's
// recorder: the slot is offered to A's bridge, whose attach the SDK holds
// (as a real one does while it waits for the deliveries through the
// observer it replaces: B's handlers). Meanwhile the host destroys A,
// outside handlers: that destroy waits for A's own handlers only, so it
// returns while the attach is still held. Then the SDK answers the attach:
// A's bridge, closed, does not stay in the slot (the next candidate takes
// it, or it is detached; kept, when the SDK refuses to let it go, rather
// than freed), no handler of A is called, and the SDK destroys the
// recorder once, as its last user goes.
TEST_P(AHandOverToAGoingEngine, TheEnginesDestroyWaitsForNoneOfIt) {
  const HandOver way = GetParam().kind;
  runWithin(60, [way] {
    auto* sdk = new EndingRecorderEngine();
    void* c = way.third == Third::kNone ? nullptr : CreateTovuApiEngine(asSdk(sdk));
    void* a = CreateTovuApiEngine(asSdk(sdk));
    void* b = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_TRUE(a && b && (c || way.third == Third::kNone));
    HostHandler ofA;
    HostHandler ofB;
    HostHandler ofC;
    std::string handleOfC;
    if (way.third == Third::kListens) {
      ASSERT_TRUE(createAndUse(c, ofC, handleOfC).working);
    } else if (way.third == Third::kKeepsIt) {
      handleOfC = createRecorder(c);
    }
    const std::string handle = shareRecorder(a, ofA, b, ofB);
    ASSERT_TRUE(aRecorder(handle));
    ASSERT_TRUE(way.third == Third::kNone || handleOfC == handle);
    sdk->keepObservers = way.third == Third::kKeepsIt;
    const size_t retiredBefore = velmo::tovu::rtc::retiredBridgeCount();

    sdk->heldAttachAnswer = way.attachAnswer;
    sdk->holdAttach = true;
    std::thread destroyer([&] { EXPECT_EQ(destroyRecorder(b, handle), kZero); });
    EXPECT_TRUE(sdk->attachHeld.awaitEntered(kConditionLimit)) << "B's destroy never offered the recorder to A";
    Signal aGone;
    std::thread host([&] {
      DestroyTovuApiEngine(a);
      aGone.raise();
    });
    EXPECT_TRUE(aGone.await(kConditionLimit))
        << "A's destroy waited for the hand-over that B's recorder destroy began";
    sdk->attachHeld.open();
    host.join();
    destroyer.join();
    ofA.freed = true;
    ofB.freed = true;

    velmo::rtc::IMediaRecorderObserver* const bridgeOfA = sdk->heldObserver.load();
    switch (way.third) {
      case Third::kNone:
        EXPECT_EQ(sdk->destroys.load(), 1) << "the last user's destroy of the recorder was not made";
        EXPECT_EQ(sdk->observerAtDestroy.load(), nullptr) << "the recorder still held a bridge as the SDK destroyed it";
        break;
      case Third::kListens:
        EXPECT_NE(sdk->liveObserver(), nullptr) << "the slot went to nobody";
        EXPECT_NE(sdk->liveObserver(), bridgeOfA) << "the slot still holds A's bridge";
        EXPECT_TRUE(sdk->deliverRecorderState());
        EXPECT_EQ(ofC.calls.load(), 1) << "C's handler, the next candidate, does not hear the recorder";
        break;
      case Third::kKeepsIt:
        // The SDK would not let A's bridge go: it is kept, without handlers.
        EXPECT_EQ(sdk->liveObserver(), bridgeOfA);
        EXPECT_EQ(velmo::tovu::rtc::retiredBridgeCount() - retiredBefore, 1u);
        EXPECT_TRUE(sdk->deliverRecorderState());
        break;
    }
    EXPECT_EQ(ofA.lateCalls.load(), 0) << "a handler of A was called once A's destroy had returned";
    EXPECT_EQ(ofB.lateCalls.load(), 0);
    expectNoRecorderMisused(*sdk);
    if (c) DestroyTovuApiEngine(c);
    DestroyTovuApiEngine(b);
    EXPECT_EQ(sdk->destroys.load(), 1);
    expectNoRecorderMisused(*sdk);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(
    Ways, AHandOverToAGoingEngine,
    ::testing::Values(Row<HandOver>{"AttachAnsweredNoOtherUser", {0, Third::kNone}},
                      Row<HandOver>{"AttachRefusedNoOtherUser", {-1, Third::kNone}},
                      Row<HandOver>{"AttachAnsweredThenCTakesTheSlot", {0, Third::kListens}},
                      Row<HandOver>{"AttachRefusedThenCTakesTheSlot", {-1, Third::kListens}},
                      Row<HandOver>{"AttachAnsweredAndTheSdkKeepsTheBridge", {0, Third::kKeepsIt}}),
    RowName());

// ---------------------------------------------------------------------------
// No reference to a host's recorder once its engine has gone

// While a create on another engine and another SDK engine is under way, a
// host destroys its recorder and then its engine, and awaits the destroys:
// the library holds none of that host's recorders any more, so the host may
// let its SDK engine go.
TEST_F(RecorderRestarts, NoReferenceToAHostsRecorderOnceItsEngineHasGone) {
  runWithin(30, [] {
    auto* elsewhere = new EndingRecorderEngine();
    void* other = CreateTovuApiEngine(asSdk(elsewhere));
    ASSERT_NE(other, nullptr);
    elsewhere->holdCreates = true;
    tovu_test::ThreadGroup creator;
    creator.add([other] { createRecorder(other); });
    ASSERT_TRUE(elsewhere->createHeld.awaitEntered(kConditionLimit));

    auto* sdk = new EndingRecorderEngine();
    void* engine = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_NE(engine, nullptr);
    HostHandler handler;
    std::string handle;
    ASSERT_TRUE(createAndUse(engine, handler, handle).working);
    EXPECT_EQ(destroyRecorder(engine, handle), kZero);
    DestroyTovuApiEngine(engine);
    AwaitTovuApiEngineDestroys();
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds the host's recorder";

    elsewhere->createHeld.open();
    creator.join();
    DestroyTovuApiEngine(other);
    delete elsewhere;
    delete sdk;
  });
}

}  // namespace recorder_restarts
}  // namespace tovu_media_objects_test
