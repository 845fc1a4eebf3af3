// Hosts that tear players, recorders and observers down from several threads
// and from inside their own handlers, through the exported functions only:
// no handler is called once the call that took it off has returned, nothing
// called from inside a handler waits for another thread's handler, one API
// engine going never silences another, and a registration that answered 0
// is in effect.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "c_api_fixture.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace {

constexpr const char kRegisterVideo[] = "MediaPlayer_registerVideoFrameObserver_833bd8d";
constexpr const char kUnregisterVideo[] = "MediaPlayer_unregisterVideoFrameObserver_5165d4c";
constexpr const char kPlayerVideoFrame[] = "MediaPlayerVideoFrameObserver_onFrame";
constexpr const char kRegisterVideoFrame[] = "MediaEngine_registerVideoFrameObserver_2cc0ef1";
constexpr const char kUnregisterVideoFrame[] = "MediaEngine_unregisterVideoFrameObserver";
constexpr const char kVideoFrame[] = "VideoFrameObserver_onCaptureVideoFrame_1673590";

// ---------------------------------------------------------------------------
// One API engine going never silences another

struct SharedObserver {
  const char* name;
  const char* registerApi;
  const char* unregisterApi;
  const char* event;
};

const SharedObserver kSharedObservers[] = {
    {"FaceInfo", "MediaEngine_registerFaceInfoObserver_0303ed6", "MediaEngine_unregisterFaceInfoObserver",
     "FaceInfoObserver_onFaceInfo_3a2037f"},
    {"AudioFrame", kRegisterAudioFrame, kUnregisterAudioFrame, kAudioFrame},
    {"Transcoder", kRegisterTranscoderObserver, kUnregisterTranscoderObserver, kEnableTranscode},
};

class TwoPlainEngines : public ::testing::TestWithParam<std::tuple<SharedObserver, bool>> {};

// Two plain API engines share the one SDK engine, and so its media engine and
// its transcoder, each of which holds one observer per slot. Engine A
// attaches, then B; A goes (after its handler left, or still listening).
TEST_P(TwoPlainEngines, TheOneThatGoesLeavesTheOthersObserver) {
  const SharedObserver& kind = std::get<0>(GetParam());
  const bool leftFirst = std::get<1>(GetParam());
  void* a = CreateTovuApiEngine(nullptr);
  void* b = CreateTovuApiEngine(nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  void* sdk = sdkEngineOf(b);
  ASSERT_NE(sdk, nullptr);

  HostHandler mine;
  HostHandler theirs;
  ASSERT_EQ(HostFixture::callOn(a, kind.registerApi, "{}", mine.address()).result, (json{{"result", 0}}));
  ASSERT_EQ(HostFixture::callOn(b, kind.registerApi, "{}", theirs.address()).result, (json{{"result", 0}}));
  if (leftFirst) {
    ASSERT_EQ(HostFixture::callOn(a, kind.unregisterApi, "{}", mine.address()).result, (json{{"result", 0}}));
  }
  DestroyTovuApiEngine(a);

  EXPECT_EQ(fireOnSdk(sdk, kind.event), TOVU_OK);
  EXPECT_EQ(theirs.calls.load(), 1) << "the other engine's handler still hears its events";
  // Its later registrations attach again whenever the SDK does not hold it.
  ASSERT_EQ(HostFixture::callOn(b, kind.unregisterApi, "{}", theirs.address()).result, (json{{"result", 0}}));
  EXPECT_EQ(fireOnSdk(sdk, kind.event), TOVU_ERR_NOT_AVAILABLE);
  ASSERT_EQ(HostFixture::callOn(b, kind.registerApi, "{}", theirs.address()).result, (json{{"result", 0}}));
  EXPECT_EQ(fireOnSdk(sdk, kind.event), TOVU_OK);
  EXPECT_EQ(theirs.calls.load(), 2);
  EXPECT_EQ(mine.calls.load(), 0);
  DestroyTovuApiEngine(b);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TwoPlainEngines,
                         ::testing::Combine(::testing::ValuesIn(kSharedObservers), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<SharedObserver, bool>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "LeftBeforeGoing" : "StillListening");
                         });

class TwoPlainEnginesMusic : public ::testing::TestWithParam<bool> {};

// The music content centre takes its handler through initialize, and keeps
// one. Engine A goes, whether it initialised the centre first or last: B's
// initialize answered 0, and B's handler goes on hearing the centre.
TEST_P(TwoPlainEnginesMusic, TheOneThatGoesLeavesTheOthersCentreHandler) {
  const bool goingOneFirst = GetParam();
  void* a = CreateTovuApiEngine(nullptr);
  void* b = CreateTovuApiEngine(nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  void* sdk = sdkEngineOf(b);
  HostHandler mine;
  HostHandler theirs;
  const std::pair<void*, HostHandler*> first(a, &mine);
  const std::pair<void*, HostHandler*> second(b, &theirs);
  for (const auto& engineAndHandler : goingOneFirst ? std::vector<std::pair<void*, HostHandler*>>{first, second}
                                                    : std::vector<std::pair<void*, HostHandler*>>{second, first}) {
    void* engine = engineAndHandler.first;
    ASSERT_EQ(HostFixture::callOn(engine, kInitializeCentre, R"({"configuration":{}})").result, (json{{"result", 0}}));
    ASSERT_EQ(HostFixture::callOn(engine, kRegisterCentreHandler, "{}", engineAndHandler.second->address()).result,
              (json{{"result", 0}}));
  }
  DestroyTovuApiEngine(a);
  EXPECT_EQ(fireOnSdk(sdk, kChartsResult), TOVU_OK);
  EXPECT_EQ(theirs.calls.load(), 1) << "the other engine's handler still hears its events";
  EXPECT_EQ(mine.calls.load(), 0);
  DestroyTovuApiEngine(b);
}

INSTANTIATE_TEST_SUITE_P(Orders, TwoPlainEnginesMusic, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "TheOneThatGoesInitialisedFirst" : "TheOneThatGoesInitialisedLast";
                         });

// ---------------------------------------------------------------------------
// Recorders: destroyed and created again as safely as players

class RecorderTeardown : public HostFixture {};

// A set racing a destroy, while events keep coming: once the destroy has
// answered, the host frees the handler (the set may still be under way),
// and nothing calls it any more. A few rounds, the destroy in each landing a
// little later across the time a set takes; the stress program sweeps many
// more.
TEST_F(RecorderTeardown, SetRacingDestroyLeavesNoHandlerBehind) {
  runWithin(60, [this] {
    constexpr int kRounds = 10;
    std::atomic<bool> stop{false};
    std::thread events([&] {
      while (!stop.load()) fire(engine_, kRecorderState, kRecorderStateData);
    });
    // The quickest of a few sets, under the same events: the span the
    // destroys are spread over.
    Clock::duration oneSet = Clock::duration::max();
    {
      const std::string handle = createRecorder(engine_);
      HostHandler probe;
      for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        call(kSetRecorderObserver, recorder(handle), probe.address());
        oneSet = std::min(oneSet, Clock::now() - start);
        call(kUnsetRecorderObserver, recorder(handle), probe.address());
      }
      EXPECT_EQ(call(kDestroyRecorder, recorder(handle)).result, kZero);
    }
    int lateCalls = 0;
    for (int round = 0; round < kRounds; ++round) {
      const std::string handle = createRecorder(engine_);
      HostHandler handler;
      Answer set{};
      std::atomic<bool> setting{false};
      std::thread setter([&] {
        setting = true;
        set = call(kSetRecorderObserver, recorder(handle), handler.address());
      });
      while (!setting.load()) std::this_thread::yield();
      // Chances only: any order must pass. A busy wait, as a yield or a
      // sleep would leave the moment to the scheduler.
      const auto destroyAt = Clock::now() + oneSet * round / kRounds;
      while (Clock::now() < destroyAt) {
      }
      const Answer destroyed = call(kDestroyRecorder, recorder(handle));
      handler.freed = true;
      setter.join();
      EXPECT_EQ(destroyed.result, kZero);
      EXPECT_EQ(set.code, TOVU_OK);
      fire(engine_, kRecorderState, kRecorderStateData);
      lateCalls += handler.lateCalls.load();
    }
    stop = true;
    events.join();
    EXPECT_EQ(lateCalls, 0) << "a handler was called after the destroy had answered";
  });
}

// Two destroys of one recorder: one from inside its handler (an error
// handler), one from a teardown thread. The second answers "no such
// recorder", and neither returns while the recorder's handler still runs on
// another thread.
TEST_F(RecorderTeardown, SecondDestroyAnswersMinusTwoOnceTheHandlerHasEnded) {
  runWithin(60, [this] {
    const std::string handle = createRecorder(engine_);
    HostHandler handler;
    ASSERT_EQ(call(kSetRecorderObserver, recorder(handle), handler.address()).result, (json{{"result", 0}}));
    Answer inside{};
    const Lingered second = hostCallWhileAHandlerLingers(
        HostCall::kWaitsForTheHandler, handler, [&] { inside = call(kDestroyRecorder, recorder(handle)); },
        [&] { fire(engine_, kRecorderState, kRecorderStateData); },
        [&] { return call(kDestroyRecorder, recorder(handle)); });
    EXPECT_EQ(inside.result, (json{{"result", 0}}));
    EXPECT_EQ(second.answer.code, TOVU_OK);
    EXPECT_EQ(second.answer.result, (json{{"result", -2}}));
    EXPECT_TRUE(second.handlerEndedFirst) << "the second destroy returned while the handler still ran";
  });
}

// The SDK hands back the live recorder of a stream, under the same handle,
// while its events fly on one thread and another thread calls it by its
// handle. Once the create has returned the replaced wrapper's handler hears
// nothing, however long a call holds the replaced wrapper; the handle names
// the new wrapper only, whose bridge stays attached while the old one goes.
TEST_F(RecorderTeardown, CreatedAgainWhileItsEventsFly) {
  runWithin(30, [this] {
    const std::string handle = createRecorder(engine_);
    HostHandler first;
    HostHandler second;
    ASSERT_EQ(call(kSetRecorderObserver, recorder(handle), first.address()).result, kZero);
    std::atomic<bool> stop{false};
    std::thread events([&] {
      while (!stop.load()) fire(engine_, kRecorderState, kRecorderStateData);
    });
    std::thread caller([&] {
      while (!stop.load()) call("MediaRecorder_stopRecording", recorder(handle));
    });
    // Expectations only until both threads have stopped: a test that
    // returned with them running would end the program.
    EXPECT_TRUE(eventually([&] { return first.calls.load() > 0; }));

    EXPECT_EQ(createRecorder(engine_), handle);
    first.freed = true;
    EXPECT_EQ(call(kSetRecorderObserver, recorder(handle), second.address()).result, kZero);
    // An unset by the handle reaches the new wrapper, which never had it.
    EXPECT_EQ(call(kUnsetRecorderObserver, recorder(handle), first.address()).result, kZero);
    const int before = second.calls.load();
    EXPECT_TRUE(eventually([&] { return second.calls.load() > before + 100; }))
        << "the new wrapper's bridge was detached";
    stop = true;
    events.join();
    caller.join();
    EXPECT_EQ(first.lateCalls.load(), 0) << "the replaced wrapper's handler was called after the create returned";
    EXPECT_EQ(call(kDestroyRecorder, recorder(handle)).result, kZero);
  });
}

// ---------------------------------------------------------------------------
// A handler that outlives its removal

struct Outliving {
  const char* name;
  // What the host's thread does while the handler still runs.
  Answer (*act)(void* engine, int playerId, void* handler);
};

const Outliving kOutliving[] = {
    {"DestroyThePlayer",
     [](void* engine, int id, void*) { return HostFixture::callOn(engine, kDestroyPlayer, player(id)); }},
    {"UnregisterItAgain",
     [](void* engine, int id, void* handler) {
       return HostFixture::callOn(engine, kUnregisterSource, player(id), handler);
     }},
};

class HandlerOutlivingItsRemoval : public HostFixture, public ::testing::WithParamInterface<Outliving> {};

// A "completed" handler takes itself off and goes on working; meanwhile the
// host's thread destroys the player, or unregisters the handler again, and
// then frees what the handler uses: that call returns only once the handler
// has ended.
TEST_P(HandlerOutlivingItsRemoval, TheHostsCallWaitsForIt) {
  runWithin(60, [this] {
    const int id = createPlayer(engine_);
    HostHandler handler;
    ASSERT_EQ(call(kRegisterSource, player(id), handler.address()).result, (json{{"result", 0}}));
    const Lingered host = hostCallWhileAHandlerLingers(
        HostCall::kWaitsForTheHandler, handler, [&] { call(kUnregisterSource, player(id), handler.address()); },
        [&] { fire(engine_, kCompleted); }, [&] { return GetParam().act(engine_, id, handler.address()); });
    EXPECT_EQ(host.answer.result, (json{{"result", 0}}));
    EXPECT_TRUE(host.handlerEndedFirst) << "the host's call returned while the handler still ran";
    EXPECT_EQ(handler.calls.load(), 1);
  });
}

INSTANTIATE_TEST_SUITE_P(Calls, HandlerOutlivingItsRemoval, ::testing::ValuesIn(kOutliving),
                         [](const ::testing::TestParamInfo<Outliving>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Two handlers on two threads, each taking the other's object away

// What one side's handler listens to, and what it does to the other side.
enum class Listens { kPlayerSource, kPlayerVideo, kMediaAudio, kMediaVideo, kRecorder };
enum class Takes { kDestroysTheObject, kUnregistersTheHandler };

struct Side {
  int engine;  // 0 or 1: two debug engines, with a player and a recorder each
  Listens listens;
  Takes takes;  // what it does to the other side
};

struct CrossCase {
  const char* name;
  Side sides[2];
};

const CrossCase kCrossCases[] = {
    {"TwoPlayersEachDestroyingTheOther",
     {{0, Listens::kPlayerSource, Takes::kDestroysTheObject}, {1, Listens::kPlayerSource, Takes::kDestroysTheObject}}},
    {"OneDestroysAPlayerTheOtherUnregisters",
     {{0, Listens::kPlayerSource, Takes::kDestroysTheObject},
      {1, Listens::kPlayerSource, Takes::kUnregistersTheHandler}}},
    {"EachUnregistersTheOtherOnOnePlayer",
     {{0, Listens::kPlayerSource, Takes::kUnregistersTheHandler},
      {0, Listens::kPlayerVideo, Takes::kUnregistersTheHandler}}},
    {"EachUnregistersTheOtherOnTwoPlayers",
     {{0, Listens::kPlayerSource, Takes::kUnregistersTheHandler},
      {1, Listens::kPlayerSource, Takes::kUnregistersTheHandler}}},
    {"EachUnregistersTheOtherOnTheMediaEngine",
     {{0, Listens::kMediaAudio, Takes::kUnregistersTheHandler},
      {0, Listens::kMediaVideo, Takes::kUnregistersTheHandler}}},
    {"RecorderAndPlayerEachDestroyingTheOther",
     {{0, Listens::kPlayerSource, Takes::kDestroysTheObject}, {0, Listens::kRecorder, Takes::kDestroysTheObject}}},
};

// The APIs and the event of what a side listens to.
struct Listening {
  const char* registerApi;
  const char* unregisterApi;
  const char* destroyApi;  // null: the media engine is not destroyed
  const char* event;
  const char* data;
};

Listening listening(Listens what) {
  switch (what) {
    case Listens::kPlayerSource:
      return {kRegisterSource, kUnregisterSource, kDestroyPlayer, kCompleted, "{}"};
    case Listens::kPlayerVideo:
      return {kRegisterVideo, kUnregisterVideo, kDestroyPlayer, kPlayerVideoFrame, "{}"};
    case Listens::kMediaAudio:
      return {kRegisterAudioFrame, kUnregisterAudioFrame, nullptr, kAudioFrame, "{}"};
    case Listens::kMediaVideo:
      return {kRegisterVideoFrame, kUnregisterVideoFrame, nullptr, kVideoFrame, "{}"};
    case Listens::kRecorder:
      break;
  }
  return {kSetRecorderObserver, kUnsetRecorderObserver, kDestroyRecorder, kRecorderState, kRecorderStateData};
}

class HandlersTakingEachOthersObjects : public ::testing::TestWithParam<CrossCase> {};

// Two objects with a handler each, whose events arrive on two threads at
// once; each handler, once both run, takes the other's object or handler
// away. Neither waits for the other.
TEST_P(HandlersTakingEachOthersObjects, NeitherWaitsForTheOther) {
  runWithin(60, [] {
    void* engines[2] = {CreateDebugApiEngine(), CreateDebugApiEngine()};
    int players[2] = {createPlayer(engines[0]), createPlayer(engines[1])};
    std::string recorders[2] = {createRecorder(engines[0]), createRecorder(engines[1])};
    HostHandler h[2];
    std::string params[2];
    for (int i = 0; i < 2; ++i) {
      const Side& side = GetParam().sides[i];
      const Listening l = listening(side.listens);
      params[i] = side.listens == Listens::kRecorder ? recorder(recorders[side.engine])
                  : l.destroyApi                     ? player(players[side.engine])
                                                     : std::string("{}");
      ASSERT_EQ(HostFixture::callOn(engines[side.engine], l.registerApi, params[i], h[i].address()).result,
                (json{{"result", 0}}));
    }
    Meeting meeting(2);
    Answer answers[2]{};
    for (int i = 0; i < 2; ++i) {
      const Side& other = GetParam().sides[1 - i];
      const Listening l = listening(other.listens);
      const bool destroys = GetParam().sides[i].takes == Takes::kDestroysTheObject;
      void* engine = engines[other.engine];
      const std::string target = params[1 - i];
      void* otherHandler = h[1 - i].address();
      h[i].body = [&, i, l, destroys, engine, target, otherHandler](EventParam*) {
        if (h[i].calls.load() != 1) return;
        meeting.arrive();
        answers[i] = destroys ? HostFixture::callOn(engine, l.destroyApi, target)
                              : HostFixture::callOn(engine, l.unregisterApi, target, otherHandler);
      };
    }
    auto fireSide = [&](int i) {
      const Side& side = GetParam().sides[i];
      const Listening l = listening(side.listens);
      return fire(engines[side.engine], l.event, l.data);
    };
    int fired[2] = {-1, -1};
    std::thread sides[2];
    for (int i = 0; i < 2; ++i) sides[i] = std::thread([&, i] { fired[i] = fireSide(i); });
    for (std::thread& t : sides) t.join();
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(fired[i], TOVU_OK) << i;
      EXPECT_EQ(answers[i].code, TOVU_OK) << i;
      EXPECT_EQ(answers[i].result, (json{{"result", 0}})) << i;
    }
    // Taken away at once: neither handler hears anything more.
    for (int i = 0; i < 2; ++i) fireSide(i);
    EXPECT_EQ(h[0].calls.load(), 1);
    EXPECT_EQ(h[1].calls.load(), 1);
    DestroyDebugApiEngine(engines[0]);
    DestroyDebugApiEngine(engines[1]);
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, HandlersTakingEachOthersObjects, ::testing::ValuesIn(kCrossCases),
                         [](const ::testing::TestParamInfo<CrossCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// A registration that answered 0 is in effect

class RegistrationInEffect : public HostFixture {};

// Thread B unregisters the last handler of a player's observer while that
// handler is still running (a slow handler on the SDK's thread), so the SDK's
// detach waits for it. Thread A registers its own handler meanwhile and fires
// the event right after: a registration that answered 0 is in effect, and
// A's handler hears it.
TEST_F(RegistrationInEffect, ARegistrationThatAnsweredZeroHearsTheNextEvent) {
  runWithin(60, [this] {
    const int id = createPlayer(engine_);
    std::mutex mutex;
    std::condition_variable cv;
    bool slowRunning = false;
    bool aRegistering = false;
    bool aFired = false;
    HostHandler slow;
    slow.body = [&](EventParam*) {
      if (slow.calls.load() != 1) return;
      std::unique_lock<std::mutex> lock(mutex);
      slowRunning = true;
      cv.notify_all();
      // Works on until A has fired. A's registration may rightly wait for
      // the detach, and so for this handler: from the moment it is made,
      // the handler gives it kChanceToShow to answer without waiting.
      cv.wait_for(lock, kConditionLimit, [&] { return aRegistering; });
      cv.wait_for(lock, kChanceToShow, [&] { return aFired; });
    };
    ASSERT_EQ(call(kRegisterSource, player(id), slow.address()).result, kZero);
    std::thread sdk([&] { fire(engine_, kCompleted); });
    {
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait(lock, [&] { return slowRunning; });
    }
    Answer left{};
    std::thread b([&] { left = call(kUnregisterSource, player(id), slow.address()); });
    // B's detach has reached the SDK once the player holds no source
    // observer: the SDK lets go of the bridge, then waits for the slow
    // handler. (A library may instead wait for the handler before it
    // detaches; then A registers once the chance has passed, and either
    // order must end with A's handler hearing A's event.)
    eventually([&] { return fire(engine_, kCompleted) == TOVU_ERR_NOT_AVAILABLE; }, kChanceToShow);

    HostHandler mine;
    const std::thread::id self = std::this_thread::get_id();
    std::atomic<int> heardHere{0};
    mine.body = [&](EventParam*) {
      if (std::this_thread::get_id() == self) heardHere.fetch_add(1);
    };
    {
      std::lock_guard<std::mutex> lock(mutex);
      aRegistering = true;
      cv.notify_all();
    }
    const Answer registered = call(kRegisterSource, player(id), mine.address());
    const int fired = fire(engine_, kCompleted);
    {
      std::lock_guard<std::mutex> lock(mutex);
      aFired = true;
      cv.notify_all();
    }
    b.join();
    sdk.join();
    EXPECT_EQ(registered.result, kZero);
    EXPECT_EQ(left.result, kZero);
    EXPECT_EQ(fired, TOVU_OK);
    EXPECT_EQ(heardHere.load(), 1) << "the event fired after the registration answered 0 missed its handler";
  });
}

}  // namespace
}  // namespace tovu_media_objects_test
