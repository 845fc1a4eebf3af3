// A stream's recorder destroyed and created again around engines that go,
// engines made and destroyed only inside handlers, the waits for handed-off
// destroys made from a host's SDK engine, and the music content centre
// among plain engines, tried from the host's side through the exports, over
// an SDK engine whose recorders really end, with the sanitizers watching.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#endif

#include "c_api_fixture.h"
#include "fake_rtc_engine.h"
#include "ending_recorder_support.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace attack4 {

using tovu_test::EndingRecorderEngine;
using tovu_test::Gate;

// Every test leaves no engine destroy under way.
class Attack4 : public ::testing::Test {
 protected:
  void TearDown() override {
    runWithin(30, [] { AwaitTovuApiEngineDestroys(); });
  }
};

template <typename Kind>
class Table : public Attack4, public ::testing::WithParamInterface<Row<Kind>> {};

// ---------------------------------------------------------------------------
// The waits for handed-off destroys, made from a host's SDK engine while it
// serves one

// A host's SDK engine whose recorders end, and which runs `serving` (once)
// in the call `servedIn` names, after it has passed `handedOff`.
class ServingEngine : public EndingRecorderEngine {
 public:
  enum class Call { kDestroyRecorder, kDestroyPlayer, kUnregisterEventHandler };

  int destroyMediaRecorder(velmo::rtc::RefPtr<velmo::rtc::IMediaRecorder> recorder) override {
    serve(Call::kDestroyRecorder);
    return EndingRecorderEngine::destroyMediaRecorder(std::move(recorder));
  }
  int destroyMediaPlayer(velmo::rtc::RefPtr<velmo::rtc::IMediaPlayer> player) override {
    serve(Call::kDestroyPlayer);
    return FakeIRtcEngine::destroyMediaPlayer(std::move(player));
  }
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    serve(Call::kUnregisterEventHandler);
    return FakeIRtcEngine::unregisterEventHandler(handler);
  }

  Call servedIn = Call::kDestroyRecorder;
  std::function<void()> serving;
  Gate handedOff;  // reached as the call begins; opened once the engine's destroy is handed off
  std::atomic<int> served{0};

 private:
  void serve(Call call) {
    if (call != servedIn || served.load() != 0) return;
    handedOff.enter(kConditionLimit);
    serving();
    served.fetch_add(1);
  }
};

// What the SDK engine serves, and what it calls from there.
struct Serving {
  ServingEngine::Call call;
  bool destroysTheFake;  // DestroyFakeRtcEngine, else AwaitTovuApiEngineDestroys
  bool sameHandler;      // the handler that destroys the object then destroys its engine
};

class WaitWhileServingAHandedOffDestroy : public Table<Serving> {};

// An engine on the host's SDK engine: its handler destroys its recorder or
// its player (the SDK's side goes to the engine's thread), and the SDK's
// destroy of it begins; then another engine's handler destroys the engine,
// whose destroy waits for that SDK destroy to end (or the first handler
// destroys its engine itself, right after its recorder, as a handler that
// shuts a session down does). The SDK engine calls
// AwaitTovuApiEngineDestroys, or DestroyFakeRtcEngine, from that destroy
// (or from the unregistration of the engine's handler, which the engine's
// destroy makes itself): the call returns at once, the destroys end, and
// the fake goes with them.
TEST_P(WaitWhileServingAHandedOffDestroy, ReturnsAtOnce) {
  const Serving serving = GetParam().kind;
  runWithin(30, [serving] {
    void* fake = serving.destroysTheFake ? CreateFakeRtcEngine() : nullptr;
    auto* sdk = new ServingEngine();
    sdk->servedIn = serving.call;
    sdk->serving = serving.destroysTheFake ? &DestroyFakeRtcEngine : &AwaitTovuApiEngineDestroys;
    void* engine = CreateTovuApiEngine(asSdk(sdk));
    auto* elsewhere = new velmo::rtc::FakeIRtcEngine();
    void* other = CreateTovuApiEngine(asSdk(elsewhere));
    ASSERT_TRUE(engine && other);

    HostHandler first;
    registerEngineHandler(engine, first);
    HostHandler listener;
    if (serving.call == ServingEngine::Call::kDestroyRecorder) {
      const std::string handle = createRecorder(engine);
      ASSERT_TRUE(useRecorder(engine, handle, listener));
      first.body = [engine, handle, sdk, serving](EventParam*) {
        EXPECT_EQ(destroyRecorder(engine, handle), kZero);
        if (!serving.sameHandler) return;
        DestroyTovuApiEngine(engine);
        sdk->handedOff.open();
      };
    } else if (serving.call == ServingEngine::Call::kDestroyPlayer) {
      const int id = createPlayer(engine);
      first.body = [engine, id](EventParam*) {
        EXPECT_EQ(HostFixture::callOn(engine, kDestroyPlayer, player(id)).result, kZero);
      };
    }
    HostHandler goer;
    goer.body = [engine, sdk](EventParam*) {
      DestroyTovuApiEngine(engine);
      sdk->handedOff.open();
    };
    registerEngineHandler(other, goer);

    if (serving.sameHandler) {
      ASSERT_EQ(fireOnSdk(asSdk(sdk), kConnectionLost), TOVU_OK);
    } else {
      if (serving.call != ServingEngine::Call::kUnregisterEventHandler) {
        ASSERT_EQ(fireOnSdk(asSdk(sdk), kConnectionLost), TOVU_OK);
        ASSERT_TRUE(sdk->handedOff.awaitEntered(kConditionLimit)) << "the SDK's destroy never began";
      }
      ASSERT_EQ(fireOnSdk(asSdk(elsewhere), kConnectionLost), TOVU_OK);
    }
    AwaitTovuApiEngineDestroys();
    EXPECT_EQ(sdk->served.load(), 1);
    if (fake) {
      EXPECT_FALSE(isLiveFake(fake)) << "the fake outlived the destroys under way";
    }
    expectNoRecorderMisused(*sdk);
    DestroyTovuApiEngine(other);
    delete elsewhere;
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(
    Attack4, WaitWhileServingAHandedOffDestroy,
    ::testing::Values(
        Row<Serving>{"AwaitInDestroyRecorder", {ServingEngine::Call::kDestroyRecorder, false, false}},
        Row<Serving>{"FakeDestroyInDestroyRecorder", {ServingEngine::Call::kDestroyRecorder, true, false}},
        Row<Serving>{"AwaitInDestroyRecorderOfAHandlerThenItsEngine",
                     {ServingEngine::Call::kDestroyRecorder, false, true}},
        Row<Serving>{"AwaitInDestroyPlayer", {ServingEngine::Call::kDestroyPlayer, false, false}},
        Row<Serving>{"FakeDestroyInDestroyPlayer", {ServingEngine::Call::kDestroyPlayer, true, false}},
        Row<Serving>{"AwaitInUnregisterEventHandler", {ServingEngine::Call::kUnregisterEventHandler, false, false}},
        Row<Serving>{"FakeDestroyInUnregisterEventHandler",
                     {ServingEngine::Call::kUnregisterEventHandler, true, false}}),
    RowName());

// ---------------------------------------------------------------------------
// A recorder created again inside the handler that let its last user go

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
    bool destroyBegan = false;
    std::string again;
    bool working = false;
    sdk->holdDestroys = true;
    inside.body = [&](EventParam*) {
      if (letGo == LetGo::kRecorderThenEngine) {
        EXPECT_EQ(destroyRecorder(a, handle), kZero);
      }
      DestroyTovuApiEngine(a);
      // The SDK's destroy, were it to begin now, would be held here.
      destroyBegan = sdk->destroyHeld.awaitEntered(kChanceToShow);
      again = createRecorder(b);
      sdk->holdDestroys = false;
      sdk->destroyHeld.open();
      working = useRecorder(b, again, ofB);
    };
    registerEngineHandler(b, inside);
    ASSERT_EQ(fireOnSdk(asSdk(sdk), kConnectionLost), TOVU_OK);
    AwaitTovuApiEngineDestroys();
    EXPECT_FALSE(destroyBegan) << "the SDK destroyed the recorder before the handler returned";
    EXPECT_TRUE(working) << "the create inside the handler answered \"" << again << "\"";
    expectNoRecorderMisused(*sdk);
    inside.body = nullptr;
    DestroyTovuApiEngine(b);
    expectNoRecorderMisused(*sdk);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(Attack4, CreatedAgainInTheHandlerThatLetItGo,
                         ::testing::Values(Row<LetGo>{"Engine", LetGo::kEngine},
                                           Row<LetGo>{"RecorderThenEngine", LetGo::kRecorderThenEngine}),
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

class OneHandlersRun : public Table<Script> {};

// Each step answers as a host expects (a destroy 0, a create a working
// recorder); only the last destroy of the run, if no create follows it,
// reaches the SDK, once; and once the engine has gone, the library holds
// no recorder.
TEST_P(OneHandlersRun, OnlyTheLastDestroyReachesTheSdk) {
  const Script script = GetParam().kind;
  runWithin(30, [script] {
    auto* sdk = new EndingRecorderEngine();
    void* engine = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_NE(engine, nullptr);
    HostHandler ofRecorder;
    std::string handle = createRecorder(engine);
    ASSERT_TRUE(useRecorder(engine, handle, ofRecorder));
    HostHandler inside;
    std::string wrong;
    bool gone = false;
    inside.body = [&](EventParam*) {
      if (inside.calls.load() != 1) return;
      for (const char* step = script.steps; *step; ++step) {
        if (*step == 'd' && destroyRecorder(engine, handle) != kZero) wrong += "d";
        if (*step == 'c') {
          handle = createRecorder(engine);
          if (!useRecorder(engine, handle, ofRecorder)) wrong += "c";
        }
        if (*step == 'e') {
          DestroyTovuApiEngine(engine);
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
    if (!gone) DestroyTovuApiEngine(engine);
    EXPECT_EQ(sdk->destroys.load(), 1);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    expectNoRecorderMisused(*sdk);
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(Attack4, OneHandlersRun,
                         ::testing::Values(Row<Script>{"DestroyCreateDestroy", {"dcd", 1}},
                                           Row<Script>{"DestroyCreateDestroyCreate", {"dcdc", 0}},
                                           Row<Script>{"DestroyThenItsEngine", {"de", 1}},
                                           Row<Script>{"DestroyCreateThenItsEngine", {"dce", 1}},
                                           Row<Script>{"DestroyCreateDestroyThenItsEngine", {"dcde", 1}}),
                         RowName());

// ---------------------------------------------------------------------------
// Nested handlers: a recorder destroyed in a handler that a trigger inside
// another handler reached

// Where the recorder is created again.
enum class Again { kInTheNestedHandler, kInTheOuterHandler };

class RestartInANestedHandler : public Table<Again> {};

// An engine handler delivers the recorder's event on its own thread; the
// recorder's handler, nested in it, destroys the recorder; it is created
// again in that handler or, after the delivery, in the outer one. Every
// round answers a working recorder, and the SDK never destroys it (a create
// took it back each time).
TEST_P(RestartInANestedHandler, AnswersAWorkingRecorderEveryRound) {
  const Again where = GetParam().kind;
  runWithin(60, [where] {
    auto* sdk = new EndingRecorderEngine();
    void* engine = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_NE(engine, nullptr);
    HostHandler ofRecorder;
    std::string handle = createRecorder(engine);
    ASSERT_TRUE(useRecorder(engine, handle, ofRecorder));
    int failed = 0;
    auto createAgain = [&] {
      handle = createRecorder(engine);
      if (!useRecorder(engine, handle, ofRecorder)) ++failed;
    };
    bool nested = false;
    ofRecorder.body = [&](EventParam*) {
      if (!nested) return;
      nested = false;
      if (destroyRecorder(engine, handle) != kZero) ++failed;
      if (where == Again::kInTheNestedHandler) createAgain();
    };
    HostHandler outer;
    outer.body = [&](EventParam*) {
      nested = true;
      if (!sdk->deliverRecorderState()) ++failed;
      if (where == Again::kInTheOuterHandler) createAgain();
    };
    registerEngineHandler(engine, outer);
    ASSERT_TRUE(fireRounds(asSdk(sdk), engine, 50));
    outer.body = nullptr;
    ofRecorder.body = nullptr;
    EXPECT_EQ(failed, 0) << "rounds that did not answer a working recorder";
    expectTakenBackUntilItsEngineGoes(*sdk, engine);
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(Attack4, RestartInANestedHandler,
                         ::testing::Values(Row<Again>{"InTheNestedHandler", Again::kInTheNestedHandler},
                                           Row<Again>{"InTheOuterHandler", Again::kInTheOuterHandler}),
                         RowName());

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

class RefusedDestroy : public Table<DestroyFrom> {};

// The SDK refuses the recorder's destroy (from the host, which hears its
// code, or from a handler, which hears 0). The recorder stays live at the
// SDK: a second destroy answers -2, and a create answers it again, working.
// Once the SDK destroys it, the library holds no reference to it.
TEST_P(RefusedDestroy, TheRecorderStaysUsable) {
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
    EXPECT_EQ(destroyRecorder(engine, handle), json({{"result", -2}}));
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

INSTANTIATE_TEST_SUITE_P(Attack4, RefusedDestroy,
                         ::testing::Values(Row<DestroyFrom>{"TheHost", DestroyFrom::kTheHost},
                                           Row<DestroyFrom>{"AHandler", DestroyFrom::kAHandler}),
                         RowName());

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

INSTANTIATE_TEST_SUITE_P(Attack4, ObserverKeptByTheRecorder,
                         ::testing::Values(Row<int>{"OneEngine", 1}, Row<int>{"TwoEngines", 2}), RowName());

// ---------------------------------------------------------------------------
// Many hands on one stream's recorder

// Over one SDK engine whose recorders end, at once and for a while:
// - two host threads, each on an engine of its own, create the recorder,
//   set a handler made for this round, start and stop, then unset or
//   destroy it, and free the handler as soon as that has returned;
// - the recorder's handler of a third engine destroys the recorder and
//   creates it again from inside its events, or destroys and creates it
//   twice over;
// - a fourth thread makes engines that use the recorder and go, destroyed
//   by the host or from inside their own recorder's event;
// - the SDK delivers the recorder's events all the while.
// No call reaches a recorder the SDK ended, none is destroyed twice, no
// create outside handlers answers "0", no freed handler is called (the
// sanitizer watches the freed ones), and once every engine has gone the
// library holds no recorder.
TEST_F(Attack4, ManyHandsOnOneStreamsRecorder) {
  runWithin(60, [] {
    auto* sdk = new EndingRecorderEngine();
    void* hosts[2] = {CreateTovuApiEngine(asSdk(sdk)), CreateTovuApiEngine(asSdk(sdk))};
    void* restarter = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_TRUE(hosts[0] && hosts[1] && restarter);
    std::atomic<int> none{0};
    std::atomic<int> running{3};

    // The restarter's handler.
    std::mutex restartMutex;
    std::string restartHandle = createRecorder(restarter);
    HostHandler restarting;
    std::atomic<int> restarts{0};
    restarting.body = [&](EventParam*) {
      std::lock_guard<std::mutex> lock(restartMutex);
      const int round = restarts.fetch_add(1);
      for (int twice = 0; twice < 1 + round % 2; ++twice) {
        destroyRecorder(restarter, restartHandle);
        restartHandle = createRecorder(restarter);
        if (aRecorder(restartHandle)) {
          HostFixture::callOn(restarter, kSetRecorderObserver, recorder(restartHandle), restarting.address());
        }
      }
    };
    ASSERT_TRUE(useRecorder(restarter, restartHandle, restarting));

    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        const auto end = Clock::now() + kChanceToShow;
        for (int i = 0; i < 200 && (i < 20 || Clock::now() < end); ++i) {
          std::unique_ptr<HostHandler> handler(new HostHandler());
          const std::string handle = createRecorder(hosts[t]);
          if (!aRecorder(handle)) {
            none.fetch_add(1);
            continue;
          }
          useRecorder(hosts[t], handle, *handler);
          if (i % 2 == 0) {
            HostFixture::callOn(hosts[t], kUnsetRecorderObserver, recorder(handle), handler->address());
          } else {
            destroyRecorder(hosts[t], handle);
          }
          handler.reset();
        }
        running.fetch_sub(1);
      });
    }
    threads.emplace_back([&] {
      const auto end = Clock::now() + kChanceToShow;
      for (int i = 0; i < 100 && (i < 10 || Clock::now() < end); ++i) {
        void* going = CreateTovuApiEngine(asSdk(sdk));
        HostHandler handler;
        std::atomic<bool> armed{false};
        std::atomic<bool> claimed{false};
        std::atomic<bool> handedOff{false};
        handler.body = [&](EventParam*) {
          if (!armed.load() || claimed.exchange(true)) return;
          DestroyTovuApiEngine(going);
          handedOff = true;
        };
        const std::string handle = createRecorder(going);
        if (!aRecorder(handle)) none.fetch_add(1);
        useRecorder(going, handle, handler);
        armed = true;  // the host calls the engine no more
        eventually([&] { return claimed.load(); }, std::chrono::milliseconds(i % 3 == 0 ? 20 : 0));
        if (!claimed.exchange(true)) {
          DestroyTovuApiEngine(going);
        } else {
          // Once the handler has handed its destroy off, the wait for it
          // covers the handler's return: the handler may go then.
          EXPECT_TRUE(eventually([&] { return handedOff.load(); }));
          AwaitTovuApiEngineDestroys();
        }
      }
      running.fetch_sub(1);
    });
    threads.emplace_back([&] {
      while (running.load() != 0) sdk->deliverRecorderState();
    });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(none.load(), 0) << "creates outside handlers that answered no recorder";
    expectNoRecorderMisused(*sdk);
    DestroyTovuApiEngine(hosts[0]);
    DestroyTovuApiEngine(hosts[1]);
    DestroyTovuApiEngine(restarter);
    AwaitTovuApiEngineDestroys();
    expectNoRecorderMisused(*sdk);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    delete sdk;
  });
}

// ---------------------------------------------------------------------------
// An unset racing the recorder's destroy

// Where the destroy that races the unset is made.
enum class Racer { kTheHost, kTheHandlerItself };

class UnsetRacingDestroy : public Table<Racer> {};

// The SDK delivers the recorder's events all the while. A host thread
// unsets a handler and frees it as soon as the unset has returned, whatever
// it answered, while the recorder is destroyed by another host thread or by
// that very handler from inside its event. The freed handler is never
// called again (the sanitizer watches the memory), and the SDK never sees
// its recorder misused.
TEST_P(UnsetRacingDestroy, TheHandlerMayGoOnceTheUnsetHasReturned) {
  const Racer racer = GetParam().kind;
  runWithin(30, [racer] {
    auto* sdk = new EndingRecorderEngine();
    void* engine = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_NE(engine, nullptr);
    const auto end = Clock::now() + kChanceToShow;
    for (int i = 0; i < 100 && (i < 10 || Clock::now() < end); ++i) {
      auto* handler = new HostHandler();
      const std::string handle = createRecorder(engine);
      ASSERT_TRUE(useRecorder(engine, handle, *handler));
      std::atomic<bool> claimed{false};
      if (racer == Racer::kTheHandlerItself) {
        handler->body = [engine, handle, &claimed](EventParam*) {
          if (!claimed.exchange(true)) destroyRecorder(engine, handle);
        };
      }
      std::atomic<bool> freed{false};
      Meeting start(racer == Racer::kTheHost ? 3 : 2);
      std::thread sdkThread([&] {
        start.arrive();
        // Some deliveries after the handler is freed, too.
        for (int after = 0; after < 20; after += freed.load()) sdk->deliverRecorderState();
      });
      std::thread destroyer;
      if (racer == Racer::kTheHost) {
        destroyer = std::thread([&] {
          start.arrive();
          destroyRecorder(engine, handle);
        });
      }
      start.arrive();
      HostFixture::callOn(engine, kUnsetRecorderObserver, recorder(handle), handler->address());
      delete handler;
      freed = true;
      sdkThread.join();
      if (destroyer.joinable()) destroyer.join();
      // The recorder of the next round is a new one.
      if (racer == Racer::kTheHandlerItself && !claimed.load()) destroyRecorder(engine, handle);
    }
    expectNoRecorderMisused(*sdk);
    DestroyTovuApiEngine(engine);
    EXPECT_EQ(sdk->alive.load(), 0);
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(Attack4, UnsetRacingDestroy,
                         ::testing::Values(Row<Racer>{"DestroyedByTheHost", Racer::kTheHost},
                                           Row<Racer>{"DestroyedByTheHandlerItself", Racer::kTheHandlerItself}),
                         RowName());

// ---------------------------------------------------------------------------
// Engines made and destroyed only inside handlers

#if defined(__linux__)

// The engines a handler makes and destroys.
enum class Made { kPlainOnTheFake, kDebug, kOnTheHostsSdk };

class EnginesOnlyInsideHandlers : public Table<Made> {};

// A host's handler makes an engine, creates a recorder and a player on it,
// and destroys it, every time it is called; the host calls nothing else
// between its triggers. The process's threads and memory mappings stay
// flat: what those destroys started is joined without the host asking.
TEST_P(EnginesOnlyInsideHandlers, LeaveNoThreadsOrMappingsBehind) {
  const Made made = GetParam().kind;
  runWithin(60, [made] {
    auto* sdk = new velmo::rtc::FakeIRtcEngine();
    void* host = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_NE(host, nullptr);
    HostHandler handler;
    handler.body = [made, sdk](EventParam*) {
      void* engine = made == Made::kDebug          ? CreateDebugApiEngine()
                     : made == Made::kPlainOnTheFake ? CreateTovuApiEngine(nullptr)
                                                     : CreateTovuApiEngine(asSdk(sdk));
      HostFixture::callOn(engine, kCreateRecorder, R"({"info":{"channelId":"c","uid":7}})");
      createPlayer(engine);
      if (made == Made::kDebug) {
        DestroyDebugApiEngine(engine);
      } else {
        DestroyTovuApiEngine(engine);
      }
    };
    registerEngineHandler(host, handler);
    auto rounds = [sdk](int n) {
      for (int i = 0; i < n; ++i) fireOnSdk(asSdk(sdk), kConnectionLost);
    };
    rounds(100);
    const int threads = threadCount();
    const long mappings = mappingCount();
    rounds(300);
    // A destroy still ending keeps its thread, and the stacks of its own;
    // the allocator may add an arena for the threads that run at once (a
    // couple of mappings each, up to eight arenas a core). A thread or a
    // stack that each engine left behind would add some six hundred.
    const long arenas = 16 * static_cast<long>(std::max(1u, std::thread::hardware_concurrency()));
    EXPECT_TRUE(eventually([&] { return threadCount() <= threads + 1; }))
        << threadCount() << " threads, " << threads << " before";
    EXPECT_TRUE(eventually([&] { return mappingCount() <= mappings + 32 + arenas; }))
        << mappingCount() << " mappings, " << mappings << " before";
    EXPECT_EQ(handler.calls.load(), 400);
    handler.body = nullptr;
    DestroyTovuApiEngine(host);
    AwaitTovuApiEngineDestroys();
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(Attack4, EnginesOnlyInsideHandlers,
                         ::testing::Values(Row<Made>{"PlainOnTheFake", Made::kPlainOnTheFake},
                                           Row<Made>{"Debug", Made::kDebug},
                                           Row<Made>{"OnTheHostsSdk", Made::kOnTheHostsSdk}),
                         RowName());

// ---------------------------------------------------------------------------
// The library unloaded, or the process ended, right after a handler let its
// engine go

// What the handler destroys before its engine.
enum class First { kNothing, kItsRecorder, kItsPlayer };
// How the host ends right after the trigger returned.
enum class End { kUnload, kExit };

struct Ending {
  First first;
  End end;
  // Engines the handler destroys after its own, and the times the host
  // loads, uses and unloads the library.
  int others = 0;
  int cycles = 1;
};

// The loaded library's exports this host uses, its engine and what the
// handler destroys.
struct Loaded : LoadedExports {
  void* engine;
  std::vector<void*> others;
  First first;
  std::string target;
};
Loaded g_loaded;

json callLoaded(const char* api, const std::string& params) {
  return g_loaded.call(g_loaded.engine, api, params);
}

void letTheLoadedEngineGo(EventParam*) {
  if (g_loaded.first != First::kNothing) {
    callLoaded(g_loaded.first == First::kItsRecorder ? kDestroyRecorder : kDestroyPlayer, g_loaded.target);
  }
  g_loaded.destroyDebugApiEngine(g_loaded.engine);
  for (void* other : g_loaded.others) g_loaded.destroyDebugApiEngine(other);
}

// In a process of its own: loads the library, creates a recorder or a
// player (or neither) and fires, from a thread of the host's that it joins
// then, an event whose handler destroys it, then its engine and as many
// other engines as the ending says (the SDK's side of all of them goes to
// the library's threads), frees the handler and at once unloads the library
// or exits; as many times as the ending says. Ends with 0 once the
// library's threads have all gone, with 3 when they never do.
[[noreturn]] void endRightAfterAHandlerLetItsEngineGo(const std::string& path, Ending ending) {
  const int before = threadCount();
  for (int cycle = 0; cycle < ending.cycles; ++cycle) {
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) std::_Exit(2);
    g_loaded.lookUp(lib);
    g_loaded.engine = g_loaded.createDebugApiEngine();
    g_loaded.others.clear();
    for (int i = 0; i < ending.others; ++i) g_loaded.others.push_back(g_loaded.createDebugApiEngine());
    g_loaded.first = ending.first;
    CEventHandler c{&letTheLoadedEngineGo};
    void* handler = g_loaded.createEventHandler(&c);
    const uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handler));
    callLoaded(kInitializeEngine, R"({"context":{}})");
    callLoaded(kRegisterEngineHandler, json{{"event", address}}.dump());
    if (ending.first == First::kItsRecorder) {
      const json made = callLoaded(kCreateRecorder, R"({"info":{"channelId":"c","uid":7}})");
      if (!made.is_object() || !made["result"].is_string()) std::_Exit(2);
      const std::string handle = made["result"].get<std::string>();
      g_loaded.target = recorder(handle);
      if (callLoaded(kSetRecorderObserver, json{{"nativeHandle", handle}, {"event", address}}.dump()) != kZero) {
        std::_Exit(2);
      }
    } else if (ending.first == First::kItsPlayer) {
      const json made = callLoaded(kCreatePlayer, "{}");
      if (!made.is_object() || !made["result"].is_number()) std::_Exit(2);
      g_loaded.target = player(made["result"].get<int>());
    }
    int fired = -1;
    std::thread sdkThread([&fired] {
      EventParam e = eventParam(kConnectionLost, "{}");
      fired = g_loaded.trigger(g_loaded.engine, &e);
    });
    sdkThread.join();
    if (fired != TOVU_OK) std::_Exit(2);
    g_loaded.destroyEventHandler(handler);
    if (ending.end == End::kExit) std::exit(0);
    if (dlclose(lib) != 0) std::_Exit(2);
  }
  // What the unloaded library left running shows here: it runs code that is
  // no longer mapped.
  std::_Exit(eventually([before] { return threadCount() <= before; }) ? 0 : 3);
}

class EndRightAfterAHandlerLetItsEngineGo : public ::testing::TestWithParam<Row<Ending>> {};

// The destroys that the handler began end before the library goes (or at
// least run on in no unmapped code), and the process goes on or ends well.
TEST_P(EndRightAfterAHandlerLetItsEngineGo, TheProcessEndsWell) {
  const std::string path = sharedLibrary();
  if (path.empty()) GTEST_SKIP() << "no shared library beside this program";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(endRightAfterAHandlerLetItsEngineGo(path, GetParam().kind), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Attack4, EndRightAfterAHandlerLetItsEngineGo,
                         ::testing::Values(Row<Ending>{"Unload", {First::kNothing, End::kUnload}},
                                           Row<Ending>{"UnloadAfterRecorder", {First::kItsRecorder, End::kUnload}},
                                           Row<Ending>{"UnloadAfterPlayer", {First::kItsPlayer, End::kUnload}},
                                           Row<Ending>{"ExitAfterRecorder", {First::kItsRecorder, End::kExit}},
                                           Row<Ending>{"UnloadsAfterRecorderAndEngines",
                                                       {First::kItsRecorder, End::kUnload, 3, 40}}),
                         RowName());

#endif

// ---------------------------------------------------------------------------
// The music content centre among plain engines

// How engine A, whose registration holds the centre, stops listening,
// after B's last handler left it.
enum class Holder { kLeaves, kGoes };

class CentreRegisteredAgain : public Table<Holder> {};

// Plain engines A and B initialize the centre and register a handler, A
// first (B's registration holds the centre). B's handler leaves, so the
// centre goes to A; then A stops listening (its last handler leaves, or its
// engine goes). B registers a handler again, after its initialize: the
// newest registration, it holds the centre, and its handler hears it.
TEST_P(CentreRegisteredAgain, TheNewestRegistrationHears) {
  const Holder holder = GetParam().kind;
  runWithin(30, [holder] {
    SdkEngineHold hold;
    void* a = CreateTovuApiEngine(nullptr);
    void* b = CreateTovuApiEngine(nullptr);
    ASSERT_TRUE(a && b);
    const Listener& centre = kLeavingPaths[2];
    HostHandler ofA;
    HostHandler ofB;
    HostHandler again;
    centre.listen(a, ofA);
    centre.listen(b, ofB);
    centre.takeAway(b, "{}", ofB);
    ASSERT_EQ(fireOnSdk(hold.sdk(), centre.event, centre.data), TOVU_OK);
    ASSERT_EQ(ofA.calls.load(), 1) << "the centre did not go to A";
    if (holder == Holder::kLeaves) {
      centre.takeAway(a, "{}", ofA);
    } else {
      DestroyTovuApiEngine(a);
      a = nullptr;
    }
    EXPECT_EQ(HostFixture::callOn(b, kRegisterCentreHandler, "{}", again.address()).result, kZero);
    EXPECT_EQ(fireOnSdk(hold.sdk(), centre.event, centre.data), TOVU_OK) << "the centre holds no bridge";
    EXPECT_EQ(again.calls.load(), 1) << "the newest registration does not hear the centre";
    EXPECT_EQ(ofA.calls.load(), 1);
    EXPECT_EQ(ofB.calls.load(), 0);
    if (a) DestroyTovuApiEngine(a);
    DestroyTovuApiEngine(b);
  });
}

INSTANTIATE_TEST_SUITE_P(Attack4, CentreRegisteredAgain,
                         ::testing::Values(Row<Holder>{"HolderLeaves", Holder::kLeaves},
                                           Row<Holder>{"HolderGoes", Holder::kGoes}),
                         RowName());

}  // namespace attack4
}  // namespace tovu_media_objects_test
