// A stream's recorder destroyed and created again answers a working
// recorder (never one the SDK has ended or is ending, and never "0" where
// it could have one), and the SDK destroys each recorder once: from inside
// one handler or one delivery (nested handlers among it), from host threads
// and engines at once, after a destroy the SDK refused, and while a handler
// that a create takes off still runs. Over SDK engines whose recorders
// really end when destroyed (and one that watches for a destroy under a
// user). The library holds no reference to a host's recorder once its
// engines have gone, also when the recorder kept an observer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "c_api_fixture.h"
#include "ending_recorder_support.h"
#include "fake_rtc_engine.h"
#include "teardown_support.h"
#include "tovu_log_capture.h"

namespace tovu_media_objects_test {
namespace recorder_restarts {

using tovu_test::EndingRecorderEngine;

class RecorderRestarts : public ::testing::Test {
 protected:
  void TearDown() override {
    runWithin(30, [] { AwaitTovuApiEngineDestroys(); });
  }
};

template <typename Kind>
class Table : public RecorderRestarts, public ::testing::WithParamInterface<Row<Kind>> {};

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

// A host's SDK engine whose recorders end, and an engine on it that uses
// the stream's recorder with `ofRecorder` set on it. A test that ends the
// engine clears `engine`; what is left goes with the object.
struct OneEngineRecording {
  OneEngineRecording() : engine(CreateTovuApiEngine(asSdk(sdk))) {
    if (engine) working = createAndUse(engine, ofRecorder, handle).working;
  }
  ~OneEngineRecording() {
    DestroyTovuApiEngine(engine);
    delete sdk;
  }
  OneEngineRecording(const OneEngineRecording&) = delete;
  OneEngineRecording& operator=(const OneEngineRecording&) = delete;

  EndingRecorderEngine* const sdk = new EndingRecorderEngine();
  void* engine;
  HostHandler ofRecorder;
  std::string handle;
  bool working = false;  // every step answered as it should
};

// ---------------------------------------------------------------------------
// Inside one handler: destroy the recorder, create it again at once, set
// its observer, start and stop it

enum class Inside { kAnotherObjectsHandler, kTheRecordersOwnHandler };

class RestartInsideOneHandler : public Table<Inside> {};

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
// One handler's run of destroys and creates

// What the engine's handler does, step by step: 'd' destroys the recorder,
// 'c' creates it again and uses it, 'e' destroys the engine itself. And how
// many SDK destroys the run makes once the handler has returned (the
// engine's own destroy of a live recorder among them).
struct Script {
  const char* steps;
  int sdkDestroys;
};

class DestroysAndCreatesInOneHandler : public Table<Script> {};

// Each step answers as a host expects (a destroy 0, a create a working
// recorder); only the last destroy of the run, if no create follows it,
// reaches the SDK, once; and once the engine has gone, the library holds
// no recorder.
TEST_P(DestroysAndCreatesInOneHandler, OnlyTheLastDestroyReachesTheSdk) {
  const Script script = GetParam().kind;
  runWithin(30, [script] {
    OneEngineRecording r;
    ASSERT_TRUE(r.working);
    EndingRecorderEngine* const sdk = r.sdk;
    void* const engine = r.engine;
    std::string& handle = r.handle;
    HostHandler inside;
    std::string wrong;
    bool gone = false;
    inside.body = [&](EventParam*) {
      if (inside.calls.load() != 1) return;
      for (const char* step = script.steps; *step; ++step) {
        if (*step == 'd' && destroyRecorder(engine, handle) != kZero) wrong += "d";
        if (*step == 'c') {
          handle = createRecorder(engine);
          if (!useRecorder(engine, handle, r.ofRecorder)) wrong += "c";
        }
        if (*step == 'e') {
          DestroyTovuApiEngine(std::exchange(r.engine, nullptr));
          gone = true;
        }
      }
    };
    registerEngineHandler(engine, inside);
    ASSERT_EQ(fireOnSdk(asSdk(sdk), kConnectionLost), TOVU_OK);
    if (gone) {
      AwaitTovuApiEngineDestroys();
    } else {
      drainDeferredSdkCalls(engine);
    }
    EXPECT_EQ(wrong, "") << "steps that did not answer as they should";
    EXPECT_EQ(sdk->destroys.load(), script.sdkDestroys);
    expectNoRecorderMisused(*sdk);
    DestroyTovuApiEngine(std::exchange(r.engine, nullptr));
    EXPECT_EQ(sdk->destroys.load(), 1);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    expectNoRecorderMisused(*sdk);
  });
}

INSTANTIATE_TEST_SUITE_P(RecorderRestarts, DestroysAndCreatesInOneHandler,
                         ::testing::Values(Row<Script>{"DestroyCreateDestroy", {"dcd", 1}},
                                           Row<Script>{"DestroyCreateDestroyCreate", {"dcdc", 0}},
                                           Row<Script>{"DestroyThenItsEngine", {"de", 1}},
                                           Row<Script>{"DestroyCreateThenItsEngine", {"dce", 1}},
                                           Row<Script>{"DestroyCreateDestroyThenItsEngine", {"dcde", 1}}),
                         RowName());

// ---------------------------------------------------------------------------
// Destroyed and created again within one delivery of an engine's event

// Where, in the delivery, the recorder is destroyed and created again.
enum class Within {
  // The first of the event's two handlers destroys it; the second, called
  // after it on the SDK's thread, creates it again.
  kTwoHandlers,
  // The engine's handler delivers the recorder's event on its own thread;
  // the recorder's handler, nested in it, destroys the recorder and creates
  // it again.
  kNestedCreatesInTheNested,
  // As above, but the outer handler creates it again once the nested
  // delivery has returned.
  kNestedCreatesInTheOuter,
};

struct Restarts {
  Within within;
  // The SDK's destroy, were it to begin before the create, would be held
  // there, and the create waits a while to see it there.
  bool sdkDestroyHeld;
  int rounds;
};

class RestartWithinOneDelivery : public Table<Restarts> {};

// Every round, one delivery after another, destroys the recorder and
// creates it again, sets its handler, starts and stops it. The destroy was
// made inside the delivery, so its SDK side has not begun when the create
// is made: the create takes the recorder back, every round answers a
// working recorder, and the SDK never destroys it until the engine goes.
TEST_P(RestartWithinOneDelivery, AnswersAWorkingRecorderEveryRound) {
  const Restarts c = GetParam().kind;
  runWithin(60, [c] {
    OneEngineRecording r;
    ASSERT_TRUE(r.working);
    EndingRecorderEngine* const sdk = r.sdk;
    void* const engine = r.engine;
    HostHandler& ofRecorder = r.ofRecorder;
    std::string& handle = r.handle;
    int failed = 0;
    bool began = false;
    auto destroy = [&] {
      if (destroyRecorder(engine, handle) != kZero) ++failed;
    };
    auto createAgain = [&] {
      if (c.sdkDestroyHeld) {
        const CreatedLater later = createLaterInTheDelivery(*sdk, engine, ofRecorder);
        began = began || later.destroyBegan;
        handle = later.handle;
        if (!later.working) ++failed;
      } else {
        handle = createRecorder(engine);
        if (!useRecorder(engine, handle, ofRecorder)) ++failed;
      }
    };
    HostHandler first;
    HostHandler second;
    registerEngineHandler(engine, first);
    bool nested = false;
    if (c.within == Within::kTwoHandlers) {
      ASSERT_EQ(HostFixture::callOn(engine, kRegisterEngineHandler, "{}", second.address()).code, TOVU_OK);
      first.body = [&](EventParam*) { destroy(); };
      second.body = [&](EventParam*) { createAgain(); };
    } else {
      ofRecorder.body = [&](EventParam*) {
        if (!nested) return;
        nested = false;
        destroy();
        if (c.within == Within::kNestedCreatesInTheNested) createAgain();
      };
      first.body = [&](EventParam*) {
        nested = true;
        if (!sdk->deliverRecorderState()) ++failed;
        if (c.within == Within::kNestedCreatesInTheOuter) createAgain();
      };
    }
    sdk->holdDestroys = c.sdkDestroyHeld;
    ASSERT_TRUE(fireRounds(asSdk(sdk), engine, c.rounds));
    first.body = nullptr;
    second.body = nullptr;
    ofRecorder.body = nullptr;
    EXPECT_EQ(first.calls.load(), c.rounds);
    if (c.within == Within::kTwoHandlers) {
      EXPECT_EQ(second.calls.load(), c.rounds);
    }
    EXPECT_FALSE(began) << "the SDK began destroying the recorder within the delivery that destroyed it";
    EXPECT_EQ(failed, 0) << "rounds that did not answer a working recorder, of " << c.rounds;
    expectTakenBackUntilItsEngineGoes(*sdk, std::exchange(r.engine, nullptr));
  });
}

INSTANTIATE_TEST_SUITE_P(
    RecorderRestarts, RestartWithinOneDelivery,
    ::testing::Values(Row<Restarts>{"TwoHandlersSdkDestroyHeld", {Within::kTwoHandlers, true, 1}},
                      Row<Restarts>{"TwoHandlersRounds", {Within::kTwoHandlers, false, 300}},
                      Row<Restarts>{"NestedCreatesInTheNested", {Within::kNestedCreatesInTheNested, false, 50}},
                      Row<Restarts>{"NestedCreatesInTheOuter", {Within::kNestedCreatesInTheOuter, false, 50}}),
    RowName());

// ---------------------------------------------------------------------------
// Host threads that create, use and destroy the recorder at the same time

enum class Engines { kOneEngine, kTwoEnginesOnOneSdkEngine };

class RestartFromHostThreads : public Table<Engines> {};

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

// A host's own SDK engine, whose recorders do not end, that notes a
// recorder destroy made while an API engine's create has answered the
// recorder and its destroy has not begun.
class RecorderWatch : public velmo::rtc::FakeIRtcEngine {
 public:
  static constexpr int kEngines = 3;
  int destroyMediaRecorder(velmo::rtc::RefPtr<velmo::rtc::IMediaRecorder> recorder) override {
    destroys.fetch_add(1);
    for (const auto& l : live) {
      if (l.load()) underAUser.fetch_add(1);
    }
    return velmo::rtc::FakeIRtcEngine::destroyMediaRecorder(std::move(recorder));
  }
  std::atomic<bool> live[kEngines] = {};
  std::atomic<int> destroys{0};
  std::atomic<int> underAUser{0};
};

class RestartFromHostThreadsAndAHandler : public RecorderRestarts {};

// Three engines on one host SDK engine use the SDK's one recorder: two from
// host threads, the third from inside its own engine events, each creating
// the recorder and destroying it over and over. The SDK destroys the
// recorder only when no engine still uses it, and once every engine has let
// go a create and destroy reaches the SDK's destroy again (no engine's use
// was left counted).
TEST_F(RestartFromHostThreadsAndAHandler, TheSdkDestroysNoRecorderInUse) {
  runWithin(30, [] {
    auto* sdk = new RecorderWatch();
    void* engines[RecorderWatch::kEngines];
    for (void*& e : engines) {
      e = CreateTovuApiEngine(asSdk(sdk));
      ASSERT_NE(e, nullptr);
    }
    // The window in which engine `i` uses the recorder: from its create's
    // answer to its destroy, with a call between.
    auto cycle = [sdk, &engines](int i) {
      const std::string handle = createRecorder(engines[i]);
      if (!aRecorder(handle)) return;
      sdk->live[i] = true;
      HostFixture::callOn(engines[i], kSetRecorderObserver, recorder(handle));
      sdk->live[i] = false;
      HostFixture::callOn(engines[i], kDestroyRecorder, recorder(handle));
    };
    HostHandler inside;
    inside.body = [&cycle](EventParam*) { cycle(2); };
    registerEngineHandler(engines[2], inside);
    std::atomic<int> running{2};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&cycle, &running, i] {
        forAWhile(kChanceToShow, 200, [&cycle, i] { cycle(i); });
        running.fetch_sub(1);
      });
    }
    threads.emplace_back([sdk, &running] {
      while (running.load() != 0) fireOnSdk(asSdk(sdk), kConnectionLost);
    });
    for (std::thread& t : threads) t.join();
    for (void* e : engines) drainDeferredSdkCalls(e);
    EXPECT_EQ(sdk->underAUser.load(), 0) << "the SDK destroyed a recorder an engine still used";
    const int before = sdk->destroys.load();
    cycle(0);
    EXPECT_EQ(sdk->destroys.load(), before + 1) << "a use of the recorder was left counted";
    inside.body = nullptr;
    for (void* e : engines) DestroyTovuApiEngine(e);
    delete sdk;
  });
}

// ---------------------------------------------------------------------------
// Step by step: a create that meets a destroy under way, or a handler it
// takes off still running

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

// The recorder of a live stream created again while its handler runs:
// engine A's handler X of the recorder runs on the SDK's thread when the
// host creates the stream's recorder again through A. The same handle,
// whose handlers set before are off once the creation has returned. The
// creation returns only once X has returned, so the host may free X then;
// X is never called again.
TEST_F(RecorderRestarts, ACreateAgainReturnsOnceTheHandlersItTookOffHaveReturned) {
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
// A destroy that the SDK refuses

// A host's SDK engine whose recorders end, but which refuses, while
// `refuse` is set, to destroy one (it stays live).
class RefusingEngine : public EndingRecorderEngine {
 public:
  int destroyMediaRecorder(velmo::rtc::RefPtr<velmo::rtc::IMediaRecorder> recorder) override {
    if (refuse.load()) {
      refused.fetch_add(1);
      return -1;
    }
    return EndingRecorderEngine::destroyMediaRecorder(std::move(recorder));
  }
  std::atomic<bool> refuse{true};
  std::atomic<int> refused{0};
};

enum class DestroyFrom { kTheHost, kAHandler };

class RecorderDestroyTheSdkRefuses : public Table<DestroyFrom> {};

// The SDK refuses the recorder's destroy (from the host, which hears its
// code, or from a handler, which hears 0). The recorder stays live at the
// SDK: a second destroy answers -2, and a create answers it again, working.
// Once the SDK destroys it, the library holds no reference to it.
TEST_P(RecorderDestroyTheSdkRefuses, TheRecorderStaysUsable) {
  const DestroyFrom from = GetParam().kind;
  runWithin(30, [from] {
    auto* sdk = new RefusingEngine();
    void* engine = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_NE(engine, nullptr);
    HostHandler handler;
    const std::string handle = createRecorder(engine);
    ASSERT_TRUE(useRecorder(engine, handle, handler));
    if (from == DestroyFrom::kTheHost) {
      EXPECT_EQ(destroyRecorder(engine, handle), json({{"result", -1}}));
    } else {
      HostHandler inside;
      inside.body = [&](EventParam*) { EXPECT_EQ(destroyRecorder(engine, handle), kZero); };
      registerEngineHandler(engine, inside);
      ASSERT_EQ(fireOnSdk(asSdk(sdk), kConnectionLost), TOVU_OK);
      inside.body = nullptr;
    }
    EXPECT_EQ(destroyRecorder(engine, handle), kNoSuchRecorder);
    EXPECT_EQ(sdk->refused.load(), 1);
    const std::string again = createRecorder(engine);
    EXPECT_EQ(again, handle) << "the SDK kept its recorder";
    EXPECT_TRUE(useRecorder(engine, again, handler));
    sdk->refuse = false;
    EXPECT_EQ(destroyRecorder(engine, again), kZero);
    expectNoRecorderMisused(*sdk);
    DestroyTovuApiEngine(engine);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds the recorder";
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(RecorderRestarts, RecorderDestroyTheSdkRefuses,
                         ::testing::Values(Row<DestroyFrom>{"TheHost", DestroyFrom::kTheHost},
                                           Row<DestroyFrom>{"AHandler", DestroyFrom::kAHandler}),
                         RowName());

// ---------------------------------------------------------------------------
// No reference to a host's recorder once its engines have gone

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

class ObserverKeptByTheRecorder : public Table<int> {};

// The engines on a host's SDK engine (one, or two sharing the recorder)
// use the recorder, the first of them with a handler set; the recorder
// refuses to let the bridge go. Each engine destroys the recorder, then
// goes. Once the SDK has destroyed the recorder and the engines' destroys
// are done, the library holds no reference to it.
TEST_P(ObserverKeptByTheRecorder, NoReferenceOnceTheEnginesHaveGone) {
  const int count = GetParam().kind;
  runWithin(30, [count] {
    auto* sdk = new EndingRecorderEngine();
    sdk->keepObservers = true;
    std::vector<void*> engines;
    for (int i = 0; i < count; ++i) engines.push_back(CreateTovuApiEngine(asSdk(sdk)));
    HostHandler handler;
    std::vector<std::string> handles;
    for (void* e : engines) handles.push_back(createRecorder(e));
    ASSERT_EQ(HostFixture::callOn(engines[0], kSetRecorderObserver, recorder(handles[0]), handler.address()).result,
              kZero);
    for (int i = 0; i < count; ++i) {
      destroyRecorder(engines[i], handles[i]);
      DestroyTovuApiEngine(engines[i]);
    }
    AwaitTovuApiEngineDestroys();
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds the host's recorder";
    EXPECT_EQ(handler.lateCalls.load(), 0);
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(RecorderRestarts, ObserverKeptByTheRecorder,
                         ::testing::Values(Row<int>{"OneEngine", 1}, Row<int>{"TwoEngines", 2}), RowName());

// Engines A and B on the host's SDK engine both create the recorder; A sets
// a handler on it and goes, while B, which set none, still uses it: the
// recorder keeps A's bridge. Its events still reach that bridge, which
// carries the recorder's handle and calls no handler; once B has destroyed
// the recorder and gone, nothing of the library holds it.
TEST_F(RecorderRestarts, ABridgeTheRecorderKeepsCarriesItsHandle) {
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

}  // namespace recorder_restarts
}  // namespace tovu_media_objects_test
