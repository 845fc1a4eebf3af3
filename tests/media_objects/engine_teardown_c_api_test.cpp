// API engines that go while their events run, through the exported functions
// only: an engine destroyed from inside a handler (its own, after the handler
// took something away, or another engine's) never waits for what waits for
// that handler, one destroyed outside handlers returns only once its handlers
// have, and an engine hears nothing once its destroy was called. Plain
// engines share the SDK's one media engine, recorder, transcoder and music
// content centre: one going never silences another, and the SDK never calls
// a bridge that the library has freed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

#include "c_api_fixture.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace {

// ---------------------------------------------------------------------------
// Engines of either kind

enum class EngineKind { kPlain, kDebug };

void* makeEngine(EngineKind kind) {
  return kind == EngineKind::kPlain ? CreateTovuApiEngine(nullptr) : CreateDebugApiEngine();
}

void destroyEngine(EngineKind kind, void* engine) {
  if (kind == EngineKind::kPlain) {
    DestroyTovuApiEngine(engine);
  } else {
    DestroyDebugApiEngine(engine);
  }
}

// An event as the SDK would raise it for `engine`: a debug engine's through
// it, a plain engine's on the SDK engine (which delivers to the newest
// registration of plain engines).
int fireAt(EngineKind kind, void* engine, void* sdk, const char* event, const char* data = "{}") {
  return kind == EngineKind::kPlain ? fireOnSdk(sdk, event, data) : fire(engine, event, data);
}

// Called by a handler that has just taken its own handler or object away:
// returns once what it left to its engine's own thread is under way there,
// where the SDK has let go of the handler's bridge and waits for this very
// handler. `letGo` raises the handler's event again, from inside it, and
// answers whether the SDK no longer delivers it through that bridge.
void untilTheSdkSideIsUnderWay(const std::function<bool()>& letGo) {
  EXPECT_TRUE(eventually(letGo, kConditionLimit)) << "what a handler left to its engine's thread never began";
}

const Listener kListeners[] = {
    kSharedSlots[3],  // the media engine's audio frames
    {"PlayerSource",
     [](void* engine, HostHandler& handler) {
       const std::string target = player(createPlayer(engine));
       EXPECT_EQ(HostFixture::callOn(engine, kRegisterSource, target, handler.address()).result, kZero);
       return target;
     },
     [](void* engine, const std::string& target, HostHandler&) {
       EXPECT_EQ(HostFixture::callOn(engine, kDestroyPlayer, target).result, kZero);
     },
     kCompleted, "{}"},
    {"Recorder",
     [](void* engine, HostHandler& handler) {
       const std::string target = recorder(createRecorder(engine));
       EXPECT_EQ(HostFixture::callOn(engine, kSetRecorderObserver, target, handler.address()).result, kZero);
       return target;
     },
     [](void* engine, const std::string& target, HostHandler&) {
       EXPECT_EQ(HostFixture::callOn(engine, kDestroyRecorder, target).result, kZero);
     },
     kRecorderState, kRecorderStateData},
};

std::string listenerName(const ::testing::TestParamInfo<Listener>& info) { return info.param.name; }

// ---------------------------------------------------------------------------
// An engine destroyed while a handler of its own runs

enum class Removal { kDestroysItsPlayer, kUnregistersItself };
enum class Destroyer { kThatHandler, kTheHostMeanwhile };

using OwnEngineCase = std::tuple<EngineKind, Removal, Destroyer>;

class EngineGoingAfterAHandlersRemoval : public ::testing::TestWithParam<OwnEngineCase> {};

// A player's "completed" handler destroys its player, or unregisters itself
// (its player's last handler); the SDK's side of that, which waits for this
// very handler, gets under way on the engine's thread. Then the engine is
// destroyed: by that handler, which must not wait for what waits for it, or
// by the host while the handler still runs, which must return only once the
// handler has. Either way a handler of the engine that is still listening
// (the media engine's) hears nothing once the destroy was called.
TEST_P(EngineGoingAfterAHandlersRemoval, NeverHangsAndHearsNothingMore) {
  const EngineKind kind = std::get<0>(GetParam());
  const Removal removal = std::get<1>(GetParam());
  const Destroyer destroyer = std::get<2>(GetParam());
  runWithin(60, [&] {
    SdkEngineHold hold;
    void* sdk = hold.sdk();
    ASSERT_NE(sdk, nullptr);
    void* engine = makeEngine(kind);
    ASSERT_NE(engine, nullptr);
    const int id = createPlayer(engine);
    HostHandler handler;  // the player's
    HostHandler still;    // the media engine's, listening when the engine goes
    ASSERT_EQ(HostFixture::callOn(engine, kRegisterSource, player(id), handler.address()).result, kZero);
    ASSERT_EQ(HostFixture::callOn(engine, kRegisterAudioFrame, "{}", still.address()).result, kZero);
    auto removeIt = [&] {
      const Answer a = removal == Removal::kDestroysItsPlayer
                           ? HostFixture::callOn(engine, kDestroyPlayer, player(id))
                           : HostFixture::callOn(engine, kUnregisterSource, player(id), handler.address());
      EXPECT_EQ(a.result, kZero);
    };
    auto fireCompleted = [&] { EXPECT_EQ(fireAt(kind, engine, sdk, kCompleted), TOVU_OK); };

    if (destroyer == Destroyer::kThatHandler) {
      bool destroyReturned = false;
      handler.body = [&](EventParam*) {
        if (handler.calls.load() != 1) return;
        removeIt();
        untilTheSdkSideIsUnderWay([&] { return fireAt(kind, engine, sdk, kCompleted) != TOVU_OK; });
        still.freed = true;
        destroyEngine(kind, engine);
        destroyReturned = true;
        // Raised while this delivery goes on: nothing of the engine hears it.
        fireOnSdk(sdk, kAudioFrame);
        fireOnSdk(sdk, kCompleted);
      };
      std::thread sdkThread(fireCompleted);
      sdkThread.join();
      EXPECT_TRUE(destroyReturned);
    } else {
      const Lingered host = hostCallWhileAHandlerLingers(HostCall::kWaitsForTheHandler, handler, removeIt,
                                                         fireCompleted, [&] {
        destroyEngine(kind, engine);
        still.freed = true;
        return Answer{TOVU_OK, json(), ""};
      });
      EXPECT_TRUE(host.handlerEndedFirst) << "the engine's destroy returned while its handler still ran";
    }
    handler.freed = true;
    fireOnSdk(sdk, kAudioFrame);
    fireOnSdk(sdk, kCompleted);
    EXPECT_EQ(handler.calls.load(), 1);
    EXPECT_EQ(still.calls.load(), 0) << "a handler of the engine that went heard an event raised after its destroy";
  });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineGoingAfterAHandlersRemoval,
    ::testing::Combine(::testing::Values(EngineKind::kPlain, EngineKind::kDebug),
                       ::testing::Values(Removal::kDestroysItsPlayer, Removal::kUnregistersItself),
                       ::testing::Values(Destroyer::kThatHandler, Destroyer::kTheHostMeanwhile)),
    [](const ::testing::TestParamInfo<OwnEngineCase>& info) {
      return std::string(std::get<0>(info.param) == EngineKind::kPlain ? "Plain" : "Debug") +
             (std::get<1>(info.param) == Removal::kDestroysItsPlayer ? "DestroysItsPlayer" : "UnregistersItself") +
             (std::get<2>(info.param) == Destroyer::kThatHandler ? "ThenDestroysItsEngine"
                                                                 : "WhileTheHostDestroysItsEngine");
    });

// ---------------------------------------------------------------------------
// An engine destroyed from inside another engine's handler

class PlainEngineDestroyedByAnothersHandler : public ::testing::TestWithParam<Listener> {};

// Two plain engines A and B listen to one slot of the SDK's (its one media
// engine, its one recorder, or each a player of its own). B's handler takes
// its own handler or object away, waits until the SDK's side of that (which
// waits for this handler) is under way on B's thread, and destroys A:
// nothing waits for B's handler, and A's handler hears nothing once its
// engine's destroy was called.
TEST_P(PlainEngineDestroyedByAnothersHandler, NeverHangs) {
  const Listener& l = GetParam();
  runWithin(60, [&] {
    void* a = CreateTovuApiEngine(nullptr);
    void* b = CreateTovuApiEngine(nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    void* sdk = sdkEngineOf(b);
    HostHandler theirs;
    HostHandler mine;
    l.listen(a, theirs);
    const std::string target = l.listen(b, mine);
    bool destroyReturned = false;
    mine.body = [&](EventParam*) {
      if (mine.calls.load() != 1) return;
      l.takeAway(b, target, mine);
      // The SDK delivers to A's bridge, or to none.
      untilTheSdkSideIsUnderWay([&] {
        const int before = theirs.calls.load();
        return fireOnSdk(sdk, l.event, l.data) != TOVU_OK || theirs.calls.load() > before;
      });
      theirs.freed = true;
      DestroyTovuApiEngine(a);
      destroyReturned = true;
      fireOnSdk(sdk, l.event, l.data);
    };
    std::thread sdkThread([&] { EXPECT_EQ(fireOnSdk(sdk, l.event, l.data), TOVU_OK); });
    sdkThread.join();
    EXPECT_TRUE(destroyReturned);
    fireOnSdk(sdk, l.event, l.data);
    EXPECT_EQ(mine.calls.load(), 1);
    EXPECT_EQ(theirs.lateCalls.load(), 0) << "the engine that went heard an event raised after its destroy";
    DestroyTovuApiEngine(b);
  });
}

INSTANTIATE_TEST_SUITE_P(Slots, PlainEngineDestroyedByAnothersHandler, ::testing::ValuesIn(kListeners), listenerName);

class TwoEnginesDestroyingEachOther : public ::testing::TestWithParam<Listener> {};

// Two debug engines, each with a handler; their events arrive on two threads
// at once, and once both handlers run, each destroys the other's engine.
// Neither waits for the other, and neither hears anything more.
TEST_P(TwoEnginesDestroyingEachOther, NeitherWaitsForTheOther) {
  const Listener& l = GetParam();
  runWithin(60, [&] {
    void* engines[2] = {CreateDebugApiEngine(), CreateDebugApiEngine()};
    ASSERT_NE(engines[0], nullptr);
    ASSERT_NE(engines[1], nullptr);
    void* sdk = sdkEngineOf(engines[0]);
    HostHandler h[2];
    for (int i = 0; i < 2; ++i) l.listen(engines[i], h[i]);
    Meeting meeting(2);
    std::atomic<bool> destroyed[2] = {{false}, {false}};
    for (int i = 0; i < 2; ++i) {
      h[i].body = [&, i](EventParam*) {
        if (h[i].calls.load() != 1) return;
        meeting.arrive();
        h[1 - i].freed = true;
        DestroyDebugApiEngine(engines[1 - i]);
        destroyed[i] = true;
      };
    }
    int fired[2] = {-1, -1};
    std::thread sides[2];
    for (int i = 0; i < 2; ++i) sides[i] = std::thread([&, i] { fired[i] = fire(engines[i], l.event, l.data); });
    for (std::thread& t : sides) t.join();
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(fired[i], TOVU_OK) << i;
      EXPECT_TRUE(destroyed[i].load()) << i;
    }
    fireOnSdk(sdk, l.event, l.data);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(h[i].calls.load(), 1) << i;
      EXPECT_EQ(h[i].lateCalls.load(), 0) << i << ": heard an event raised after its engine's destroy";
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Slots, TwoEnginesDestroyingEachOther, ::testing::ValuesIn(kListeners), listenerName);

// ---------------------------------------------------------------------------
// The music content centre initialised by two plain engines at once

// Lets a fixed party of threads pass together, round after round.
class Barrier {
 public:
  explicit Barrier(int parties) : parties_(parties) {}
  void arriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    const long generation = generation_;
    if (++arrived_ == parties_) {
      arrived_ = 0;
      ++generation_;
      cv_.notify_all();
      return;
    }
    cv_.wait(lock, [&] { return generation_ != generation; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  const int parties_;
  int arrived_ = 0;
  long generation_ = 0;
};

// Both engines register a handler and initialise the centre at the same
// moment (either may come last); A goes. B's initialize answered 0, so B's
// handler hears the centre's next event, and nothing calls A's bridge. A
// hundred rounds give the race its chances (the same two threads initialise
// in every round); the stress program runs more.
TEST(CentreInitialisedByTwoPlainEnginesAtOnce, TheOneThatStaysKeepsHearing) {
  runWithin(60, [] {
    constexpr int kRounds = 100;
    void* engines[2] = {nullptr, nullptr};
    Answer initialized[2];
    bool last = false;
    Barrier start(3);
    Barrier done(3);
    std::thread initializers[2];
    for (int i = 0; i < 2; ++i) {
      initializers[i] = std::thread([&, i] {
        for (;;) {
          start.arriveAndWait();
          if (last) return;
          initialized[i] = HostFixture::callOn(engines[i], kInitializeCentre, R"({"configuration":{}})");
          done.arriveAndWait();
        }
      });
    }
    int silentRounds = 0;
    int round = 0;
    for (; round < kRounds && silentRounds == 0 && !::testing::Test::HasFailure(); ++round) {
      engines[0] = CreateTovuApiEngine(nullptr);
      engines[1] = CreateTovuApiEngine(nullptr);
      void* sdk = sdkEngineOf(engines[1]);
      HostHandler h[2];
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(HostFixture::callOn(engines[i], kRegisterCentreHandler, "{}", h[i].address()).result, kZero);
      }
      start.arriveAndWait();
      done.arriveAndWait();
      EXPECT_EQ(initialized[0].result, kZero);
      EXPECT_EQ(initialized[1].result, kZero);
      DestroyTovuApiEngine(engines[0]);
      h[0].freed = true;
      fireOnSdk(sdk, kChartsResult);
      if (h[1].calls.load() != 1) ++silentRounds;
      EXPECT_EQ(h[0].lateCalls.load(), 0) << "round " << round;
      DestroyTovuApiEngine(engines[1]);
    }
    last = true;
    start.arriveAndWait();
    for (std::thread& t : initializers) t.join();
    EXPECT_EQ(silentRounds, 0) << "the engine that stayed no longer heard the centre, in round " << round - 1;
  });
}

// ---------------------------------------------------------------------------
// Recorders: one wrapper per live recorder

class RecorderCreatedAgain : public HostFixture {};

// A handler set by the handle runs a while on an event; meanwhile another
// thread creates the recorder again (the same recorder under the same
// handle), and the host unsets the handler by the handle, then frees it. The
// unset takes the handler off whichever wrapper had it and returns only once
// the handler has ended.
TEST_F(RecorderCreatedAgain, AnUnsetByTheHandleWaitsForTheHandlerItTakesOff) {
  runWithin(60, [this] {
    const std::string handle = createRecorder(engine_);
    HostHandler handler;
    ASSERT_EQ(call(kSetRecorderObserver, recorder(handle), handler.address()).result, kZero);
    std::mutex mutex;
    std::condition_variable cv;
    bool created = false;
    std::string again;
    std::thread creator;
    const Lingered unset = hostCallWhileAHandlerLingers(
        HostCall::kWaitsForTheHandler, handler, [] {}, [&] { fire(engine_, kRecorderState, kRecorderStateData); },
        [&] {
          creator = std::thread([&] {
            const std::string h = createRecorder(engine_);
            std::lock_guard<std::mutex> lock(mutex);
            again = h;
            created = true;
            cv.notify_all();
          });
          // The create's chance to put its wrapper under the handle first
          // (it may then wait for the handler, or not): either order passes.
          {
            std::unique_lock<std::mutex> lock(mutex);
            cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return created; });
          }
          return call(kUnsetRecorderObserver, recorder(handle), handler.address());
        });
    creator.join();
    handler.freed = true;
    EXPECT_EQ(again, handle);
    EXPECT_EQ(unset.answer.result, kZero);
    EXPECT_TRUE(unset.handlerEndedFirst) << "the unset returned while the handler it took off still ran";
    fire(engine_, kRecorderState, kRecorderStateData);
    EXPECT_EQ(handler.lateCalls.load(), 0);
    EXPECT_EQ(call(kDestroyRecorder, recorder(handle)).result, kZero);
  });
}

// Two debug engines each create a recorder (the SDK hands both the same one)
// and set a handler on it; A creates its recorder again. The replaced
// wrapper's bridge goes with it and the SDK never calls it; B's handler
// still hears B's events, and a handler set again on A's new wrapper hears
// A's.
TEST(RecorderOfTwoDebugEngines, CreatedAgainByOneLeavesNoFreedBridgeWithTheSdk) {
  runWithin(60, [] {
    void* engines[2] = {CreateDebugApiEngine(), CreateDebugApiEngine()};
    ASSERT_NE(engines[0], nullptr);
    ASSERT_NE(engines[1], nullptr);
    HostHandler h[2];
    std::string handles[2];
    for (int i = 0; i < 2; ++i) {
      handles[i] = createRecorder(engines[i]);
      ASSERT_EQ(HostFixture::callOn(engines[i], kSetRecorderObserver, recorder(handles[i]), h[i].address()).result,
                kZero);
    }
    EXPECT_EQ(createRecorder(engines[0]), handles[0]);
    h[0].freed = true;
    fire(engines[0], kRecorderState, kRecorderStateData);
    EXPECT_EQ(h[0].lateCalls.load(), 0) << "the replaced wrapper's handler heard an event after the create returned";
    EXPECT_EQ(fire(engines[1], kRecorderState, kRecorderStateData), TOVU_OK);
    EXPECT_EQ(h[1].calls.load(), 1) << "the other engine's recorder handler no longer hears its events";
    HostHandler anew;
    ASSERT_EQ(HostFixture::callOn(engines[0], kSetRecorderObserver, recorder(handles[0]), anew.address()).result,
              kZero);
    EXPECT_EQ(fire(engines[0], kRecorderState, kRecorderStateData), TOVU_OK);
    EXPECT_EQ(anew.calls.load(), 1);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(HostFixture::callOn(engines[i], kDestroyRecorder, recorder(handles[i])).result, kZero) << i;
      DestroyDebugApiEngine(engines[i]);
    }
  });
}

// ---------------------------------------------------------------------------
// The SDK never calls a freed bridge

struct FiredKind {
  const char* name;
  void (*listen)(void* engine, void* handler);
  const char* event;
};

const FiredKind kFiredKinds[] = {
    {"Transcoder",
     [](void* engine, void* handler) {
       EXPECT_EQ(HostFixture::callOn(engine, kRegisterTranscoderObserver, "{}", handler).result, kZero);
     },
     kEnableTranscode},
    {"MusicContentCentre",
     [](void* engine, void* handler) {
       EXPECT_EQ(HostFixture::callOn(engine, kInitializeCentre, R"({"configuration":{}})").result, kZero);
       EXPECT_EQ(HostFixture::callOn(engine, kRegisterCentreHandler, "{}", handler).result, kZero);
     },
     kChartsResult},
    {"EngineEventHandler",
     [](void* engine, void* handler) {
       EXPECT_EQ(HostFixture::callOn(engine, "RtcEngine_initialize_0320339", R"({"context":{}})").result, kZero);
       EXPECT_EQ(HostFixture::callOn(engine, "RtcEngine_registerEventHandler_5fc0465", "{}", handler).result, kZero);
     },
     "RtcEngineEventHandler_onConnectionLost"},
};

class PlainEnginesComingAndGoingUnderEvents : public ::testing::TestWithParam<FiredKind> {};

// One thread raises the kind's events on the SDK engine without pause; the
// host makes a plain engine, registers a handler, waits until it hears an
// event and destroys the engine, over and over for a fifth of a second (one
// round at least; the stress program runs longer). Once the destroy has
// returned the handler hears nothing, and the SDK calls no bridge that the
// engine freed.
TEST_P(PlainEnginesComingAndGoingUnderEvents, NoBridgeIsCalledOnceFreed) {
  const FiredKind& kind = GetParam();
  runWithin(60, [&] {
    SdkEngineHold hold;
    void* sdk = hold.sdk();
    ASSERT_NE(sdk, nullptr);
    std::atomic<bool> stop{false};
    std::thread events([&] {
      while (!stop.load()) fireOnSdk(sdk, kind.event);
    });
    const auto end = Clock::now() + std::chrono::milliseconds(200);
    int rounds = 0;
    int deafRounds = 0;
    int lateCalls = 0;
    while (rounds == 0 || Clock::now() < end) {
      void* engine = CreateTovuApiEngine(nullptr);
      HostHandler handler;
      kind.listen(engine, handler.address());
      if (!eventually([&] { return handler.calls.load() > 0; })) ++deafRounds;
      DestroyTovuApiEngine(engine);
      handler.freed = true;
      lateCalls += handler.lateCalls.load();
      ++rounds;
    }
    stop = true;
    events.join();
    EXPECT_EQ(deafRounds, 0) << "of " << rounds << " rounds, a registration that answered 0 heard nothing";
    EXPECT_EQ(lateCalls, 0) << "a handler was called after its engine's destroy had returned";
  });
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlainEnginesComingAndGoingUnderEvents, ::testing::ValuesIn(kFiredKinds),
                         [](const ::testing::TestParamInfo<FiredKind>& info) { return info.param.name; });

}  // namespace
}  // namespace tovu_media_objects_test
