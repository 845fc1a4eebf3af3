// What a host's call waits for, through the exported functions only. A call
// made inside a handler waits for no other thread's handler, also when it
// replaces or takes away that handler's object. A host's call outside
// handlers waits for the handlers it owes (those of the object it ends, a
// replaced data provider's reads among them) and for no unrelated one, also
// when it runs a destroy that found no thread. No handler is called once the
// call that took it off has returned, one API engine going never silences
// another, and a registration that answered 0 is in effect.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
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
namespace teardown {

using tovu_test::EndingRecorderEngine;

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

// An object that plain engines on one SDK engine share, and keep one handler
// of: the SDK hands every plain engine the same recorder of a stream, and
// the music content centre takes its handler through initialize.
struct SharedObject {
  const char* name;
  const Listener* listener;
};

const SharedObject kSharedObjects[] = {
    {"Recorder", &kLeavingPaths[0]},
    {"Centre", &kLeavingPaths[2]},
};

void PrintTo(const SharedObject& object, std::ostream* os) { *os << object.name; }

class TwoPlainEnginesSharedObject : public ::testing::TestWithParam<std::tuple<SharedObject, bool>> {};

// Two plain engines each listen to the shared object with a handler of
// their own, the one that goes first or last. It goes: the other's handler,
// still there, hears the object's next event, and the gone one's hears
// nothing.
TEST_P(TwoPlainEnginesSharedObject, TheOneThatGoesLeavesTheOthersHandler) {
  const Listener& object = *std::get<0>(GetParam()).listener;
  const bool goingOneFirst = std::get<1>(GetParam());
  runWithin(30, [&] {
    SdkEngineHold keeper;
    void* going = CreateTovuApiEngine(nullptr);
    void* staying = CreateTovuApiEngine(nullptr);
    ASSERT_TRUE(going && staying);
    HostHandler gone;
    HostHandler stays;
    if (goingOneFirst) {
      object.listen(going, gone);
      object.listen(staying, stays);
    } else {
      object.listen(staying, stays);
      object.listen(going, gone);
    }
    DestroyTovuApiEngine(going);
    gone.freed = true;
    EXPECT_EQ(fireOnSdk(keeper.sdk(), object.event, object.data), TOVU_OK);
    EXPECT_EQ(stays.calls.load(), 1) << "the other engine's handler no longer hears its events";
    EXPECT_EQ(gone.calls.load(), 0);
    EXPECT_EQ(gone.lateCalls.load(), 0);
    DestroyTovuApiEngine(staying);
  });
}

INSTANTIATE_TEST_SUITE_P(Orders, TwoPlainEnginesSharedObject,
                         ::testing::Combine(::testing::ValuesIn(kSharedObjects), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<SharedObject, bool>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "TheOneThatGoesListenedFirst"
                                                           : "TheOneThatGoesListenedLast");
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

// A player opened with the library's data provider serves a large event to
// it on another thread, without pause. The host opens the player again with
// a source of its own (the player stops reading the library's provider in
// its own time), destroys the player and frees the handler. A read of the
// replaced provider that had begun must end before the destroy returns:
// otherwise it reaches the provider after the library freed it (a sanitizer
// reports it). Reads follow each other without pause, so the reopen lands
// while one is under way; over a few rounds, at a spread of moments of it.
TEST(ReplacedDataProvider, NotReadOnceThePlayerIsDestroyed) {
  runWithin(30, [] {
    void* engine = CreateDebugApiEngine();
    ASSERT_NE(engine, nullptr);
    // The event's text is read while the SDK holds the provider: a large one
    // keeps it held long enough for the destroy to come meanwhile.
    const std::string seek = R"({"offset":0,"whence":0,"pad":")" + std::string(1 << 17, 'x') + "\"}";
    std::atomic<bool> stop{false};
    std::thread reader([&] {
      while (!stop.load()) fire(engine, kProviderSeek, seek.c_str());
    });
    // Expectations only until the reader has stopped: a test that returned
    // with it running would end the program.
    constexpr int kRounds = 6;
    Clock::duration oneRead{};
    for (int round = 0; round < kRounds && !::testing::Test::HasFailure(); ++round) {
      auto handler = std::make_unique<HostHandler>();
      const int id = createPlayer(engine);
      EXPECT_EQ(HostFixture::callOn(engine, kOpenWithSource, playerSource(id, "a"), handler->address()).result, kZero);
      // The provider is being read, one read after another.
      EXPECT_TRUE(eventually([&] { return handler->calls.load() >= 1; }));
      if (round == 0) {
        const auto start = Clock::now();
        EXPECT_TRUE(eventually([&] { return handler->calls.load() >= 2; }));
        oneRead = Clock::now() - start;
      }
      // Chances only: any moment must pass.
      std::this_thread::sleep_for(oneRead * round / kRounds);
      EXPECT_EQ(HostFixture::callOn(engine, kOpenWithSource, playerSource(id, "b")).result, kZero);
      EXPECT_EQ(HostFixture::callOn(engine, kDestroyPlayer, player(id)).result, kZero);
      handler.reset();
    }
    stop = true;
    reader.join();
    DestroyDebugApiEngine(engine);
  });
}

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
// A call inside a handler that replaces another thread's handler

constexpr const char kStartCdn[] = "RtcEngine_startDirectCdnStreaming_ed8d77b";
constexpr const char kCdnParams[] = R"({"publishUrl":"rtmp://x","options":{}})";
constexpr const char kCdnStats[] = "DirectCdnStreamingEventHandler_onDirectCdnStreamingStats_d50595f";

// One handler (`lingering`) runs on one thread; meanwhile another handler,
// on another thread, makes `call`. A call from inside a handler waits for no
// other thread's handler, so it returns while the first one still runs: that
// return ends the lingering handler, which gives up only after
// kConditionLimit (a call that waits for it). Answers whether it returned
// first.
bool callReturnsWhileAnotherHandlerRuns(HostHandler& lingering, const std::function<void()>& fireLingering,
                                        HostHandler& caller, const std::function<void()>& fireCaller,
                                        const std::function<void()>& call) {
  std::mutex mutex;
  std::condition_variable cv;
  bool running = false;
  bool returned = false;
  bool ended = false;
  bool returnedFirst = false;
  lingering.body = [&](EventParam*) {
    if (lingering.calls.load() != 1) return;
    std::unique_lock<std::mutex> lock(mutex);
    running = true;
    cv.notify_all();
    cv.wait_for(lock, kConditionLimit, [&] { return returned; });
    ended = true;
  };
  caller.body = [&](EventParam*) {
    if (caller.calls.load() != 1) return;
    {
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait_for(lock, kConditionLimit, [&] { return running; });
    }
    call();
    std::lock_guard<std::mutex> lock(mutex);
    returnedFirst = !ended;
    returned = true;
    cv.notify_all();
  };
  std::thread first(fireLingering);
  std::thread second(fireCaller);
  first.join();
  second.join();
  lingering.body = nullptr;
  caller.body = nullptr;
  return returnedFirst;
}

// The handler a call replaces, the handler that makes the call, and the call.
struct Replacing {
  const char* name;
  // Two plain engines on one SDK engine, or one debug engine (both `first`
  // and `second`).
  bool debug;
  // Sets `replaced` on an object of `first` and `caller` on another object
  // of `second`; answers the parameters of the call through `second` that
  // replaces the handler of `replaced`'s object in the SDK.
  std::string (*listen)(void* first, void* second, HostHandler& replaced, HostHandler& caller);
  const char* replacedEvent;
  const char* replacedData;
  const char* callerEvent;
  const char* call;
};

void PrintTo(const Replacing& row, std::ostream* os) { *os << row.name; }

const Replacing kReplacing[] = {
    // The first engine streams to a CDN; the second one's streaming,
    // started from its audio frame handler, replaces the first one's
    // streaming handler in the SDK.
    {"DirectCdnStreamingStarted", false,
     [](void* first, void* second, HostHandler& replaced, HostHandler& caller) {
       EXPECT_EQ(HostFixture::callOn(first, kStartCdn, kCdnParams, replaced.address()).result, kZero);
       EXPECT_EQ(HostFixture::callOn(second, kRegisterAudioFrame, "{}", caller.address()).result, kZero);
       return std::string(kCdnParams);
     },
     kCdnStats, "{}", kAudioFrame, kStartCdn},
    // A player opened with a data provider serves it to a handler; a
    // handler of the player's source opens the player again with a source
    // of its own, which takes the library's provider out of the SDK's
    // player.
    {"PlayerOpenedAgain", true,
     [](void* first, void*, HostHandler& replaced, HostHandler& caller) {
       const int id = createPlayer(first);
       EXPECT_EQ(HostFixture::callOn(first, kOpenWithSource, playerSource(id, "a"), replaced.address()).result, kZero);
       EXPECT_EQ(HostFixture::callOn(first, kRegisterSource, player(id), caller.address()).result, kZero);
       return playerSource(id, "b");
     },
     kProviderSeek, R"({"offset":0,"whence":0})", kCompleted, kOpenWithSource},
};

class CallInsideAHandlerReplacingAnotherThreadsHandler : public ::testing::TestWithParam<Replacing> {};

// The replaced handler runs on one thread while the other handler, on
// another thread, makes the call that replaces it: the call returns while
// the replaced handler still runs, and each handler heard its one event.
TEST_P(CallInsideAHandlerReplacingAnotherThreadsHandler, ReturnsWhileThatHandlerRuns) {
  const Replacing& row = GetParam();
  runWithin(30, [&row] {
    void* first = row.debug ? CreateDebugApiEngine() : CreateTovuApiEngine(nullptr);
    void* second = row.debug ? first : CreateTovuApiEngine(nullptr);
    ASSERT_TRUE(first && second);
    void* sdk = sdkEngineOf(second);
    auto fireAt = [&row, first, sdk](const char* event, const char* data) {
      return row.debug ? fire(first, event, data) : fireOnSdk(sdk, event, data);
    };
    HostHandler replaced;
    HostHandler caller;
    const std::string params = row.listen(first, second, replaced, caller);
    ASSERT_FALSE(::testing::Test::HasFailure());
    const bool returnedFirst = callReturnsWhileAnotherHandlerRuns(
        replaced, [&] { fireAt(row.replacedEvent, row.replacedData); }, caller,
        [&] { fireAt(row.callerEvent, "{}"); },
        [&] { EXPECT_EQ(HostFixture::callOn(second, row.call, params).result, kZero); });
    EXPECT_TRUE(returnedFirst) << "a call from inside a handler waited for another thread's handler";
    EXPECT_EQ(replaced.calls.load(), 1);
    EXPECT_EQ(caller.calls.load(), 1);
    if (row.debug) {
      DestroyDebugApiEngine(first);
    } else {
      DestroyTovuApiEngine(first);
      DestroyTovuApiEngine(second);
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Calls, CallInsideAHandlerReplacingAnotherThreadsHandler, ::testing::ValuesIn(kReplacing),
                         [](const ::testing::TestParamInfo<Replacing>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// A host's call waits for no unrelated handler

// Host calls after which no engine destroy is left under way, and the
// system's start of the destroys' threads is back.
template <typename Kind>
class HostCalls : public NoDestroyLeft, public ::testing::WithParamInterface<Row<Kind>> {};

// What a row's host call is about: engine A, with the objects the row gave
// it, one of whose handlers (`lingering`) lingers, and engine `other` on
// another SDK engine, whose handler `returning` returns.
struct Beside {
  Beside() = default;
  ~Beside() { destroyEngines(); }
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;

  // Outside handlers; before the handlers and SDK engines go.
  void destroyEngines() {
    returning.body = nullptr;
    if (debug) {
      DestroyDebugApiEngine(std::exchange(a, nullptr));
    } else {
      DestroyTovuApiEngine(std::exchange(a, nullptr));
    }
    DestroyTovuApiEngine(std::exchange(other, nullptr));
  }

  const std::unique_ptr<EndingRecorderEngine> sdk{new EndingRecorderEngine()};
  const std::unique_ptr<velmo::rtc::FakeIRtcEngine> elsewhere{new velmo::rtc::FakeIRtcEngine()};
  bool debug = false;  // A is a debug engine
  void* a = nullptr;
  void* other = nullptr;  // on `elsewhere`
  HostHandler lingering;
  HostHandler returning;
  HostHandler ofRecorder;
  std::string handle;  // A's recorder's
  int id = -1;         // A's player's
};

// A on the host's SDK engine with a recorder in use and a player; its
// engine handler lingers. The handler of `other` destroys A's player when
// `returningDestroysThePlayer`. Whether each step answered as it should.
bool aWithARecorderAndAPlayer(Beside& b, bool returningDestroysThePlayer) {
  b.a = CreateTovuApiEngine(asSdk(b.sdk.get()));
  b.other = CreateTovuApiEngine(asSdk(b.elsewhere.get()));
  if (!b.a || !b.other) return false;
  b.handle = createRecorder(b.a);
  if (!useRecorder(b.a, b.handle, b.ofRecorder)) return false;
  b.id = createPlayer(b.a);
  if (returningDestroysThePlayer) {
    b.returning.body = [&b](EventParam*) {
      EXPECT_EQ(HostFixture::callOn(b.a, kDestroyPlayer, player(b.id)).result, kZero);
    };
  }
  registerEngineHandler(b.other, b.returning);
  registerEngineHandler(b.a, b.lingering);
  return !::testing::Test::HasFailure();
}

// The lingering handler of those rows destroys A's recorder; the host's
// thread first lets `other`'s handler run and return.
void destroyTheRecorder(Beside& b) { EXPECT_EQ(destroyRecorder(b.a, b.handle), kZero); }
void fireAsEngineEvent(Beside& b) { fireOnSdk(asSdk(b.sdk.get()), kConnectionLost); }
void letTheOtherHandlerReturn(Beside& b) {
  EXPECT_EQ(fireOnSdk(asSdk(b.elsewhere.get()), kConnectionLost), TOVU_OK);
}

Answer createTheRecorder(Beside& b) {
  return HostFixture::callOn(b.a, kCreateRecorder, R"({"info":{"channelId":"c","uid":7}})");
}

struct BesideCase {
  bool (*setUp)(Beside&);
  void (*inside)(Beside&);  // what the lingering handler does first
  void (*fire)(Beside&);    // the lingering handler's event
  Answer (*hostCall)(Beside&);
  void (*check)(const Beside&, const Answer&);
};

class HostCallBesideALingeringHandler : public HostCalls<BesideCase> {};

// A handler of engine A ends one of A's objects and works on. The host
// calls about another object of A's (which, in two rows, a handler of
// another engine destroyed and returned from): the call waits at most for
// that object's destroy, whose handler has returned, and not for the
// handler that ended another object (it works on until the call returns).
TEST_P(HostCallBesideALingeringHandler, WaitsForNoUnrelatedHandler) {
  const BesideCase c = GetParam().kind;
  runWithin(60, [&c] {
    Beside b;
    ASSERT_TRUE(c.setUp(b));
    const Lingered out = hostCallWhileAHandlerLingers(
        HostCall::kWaitsForNoHandler, b.lingering, [&] { c.inside(b); }, [&] { c.fire(b); },
        [&] { return c.hostCall(b); });
    EXPECT_FALSE(out.handlerEndedFirst) << "the host's call waited for a handler that ended another object";
    c.check(b, out.answer);
    b.destroyEngines();
    expectNoRecorderMisused(*b.sdk);
    EXPECT_EQ(b.sdk->alive.load(), 0);
  });
}

INSTANTIATE_TEST_SUITE_P(
    HostCalls, HostCallBesideALingeringHandler,
    ::testing::Values(
        // The lingering handler destroyed A's recorder; the other engine's
        // handler destroyed A's player, which the host destroys again.
        Row<BesideCase>{"SecondDestroyOfAPlayer",
                        {[](Beside& b) { return aWithARecorderAndAPlayer(b, true); }, destroyTheRecorder,
                         fireAsEngineEvent,
                         [](Beside& b) {
                           letTheOtherHandlerReturn(b);
                           return HostFixture::callOn(b.a, kDestroyPlayer, player(b.id));
                         },
                         [](const Beside&, const Answer& answer) {
                           EXPECT_EQ(answer.result, json({{"result", -2}}));
                         }}},
        // The host creates the recorder that the lingering handler
        // destroyed.
        Row<BesideCase>{"CreateOfTheRecorder",
                        {[](Beside& b) { return aWithARecorderAndAPlayer(b, false); }, destroyTheRecorder,
                         fireAsEngineEvent,
                         [](Beside& b) {
                           letTheOtherHandlerReturn(b);
                           return createTheRecorder(b);
                         },
                         [](const Beside& b, const Answer& answer) {
                           EXPECT_EQ(answer.result, json({{"result", b.handle}})) << "not taken back";
                         }}},
        // A debug engine's player handler destroys its own player (whose
        // SDK side follows on the engine's thread, where it waits for that
        // handler). No recorder is being destroyed anywhere: the host's
        // recorder creation on the same engine has nothing to wait for.
        Row<BesideCase>{"RecorderCreateWhileAPlayersHandlerLingers",
                        {[](Beside& b) {
                           b.debug = true;
                           b.a = CreateDebugApiEngine();
                           b.other = CreateTovuApiEngine(asSdk(b.elsewhere.get()));
                           if (!b.a || !b.other) return false;
                           b.id = createPlayer(b.a);
                           return HostFixture::callOn(b.a, kRegisterSource, player(b.id), b.lingering.address())
                                      .result == kZero;
                         },
                         [](Beside& b) { HostFixture::callOn(b.a, kDestroyPlayer, player(b.id)); },
                         [](Beside& b) { fire(b.a, kCompleted); }, createTheRecorder,
                         [](const Beside&, const Answer& answer) {
                           EXPECT_EQ(answer.code, TOVU_OK);
                           const json& handle = answer.result.is_object() ? answer.result["result"] : json();
                           EXPECT_TRUE(handle.is_string() && handle != "0") << "no recorder: " << answer.text;
                         }}}),
    RowName());

// What the host calls, outside handlers, after the handler's destroy found
// no thread.
enum class NextCall { kCreatesAnEngine, kDestroysAnotherEngine };

struct RunByTheHost {
  NextCall call;
  bool usesARecorder;  // the destroyed engine was the only user of a recorder
};

class QueuedDestroyRunByTheHost : public HostCalls<RunByTheHost> {};

// The system refuses the threads of handed-off destroys. A handler of
// engine X destroys engine A (on another SDK engine, with a recorder in use
// or none) and then waits for the host's thread: it works on until the
// host's next call has returned, as a handler that hands work to a UI
// thread does. The host then creates an engine, or destroys another one,
// outside handlers; that call runs A's destroy, which found no thread. The
// header says what such a call waits for: "an engine's creation, but only
// when the system refused a thread to an engine destroy begun inside a
// handler: the next creation or destroy of an engine outside handlers runs
// that destroy, which waits for that engine's handlers still running", and
// "an engine's destroy made outside handlers waits for that engine's own
// handlers only". None of A's handlers runs; the handler that works on is
// X's, so the host's call returns while it still works, whether or not A's
// recorder's SDK destroy was held for that handler's delivery. The SDK
// destroys A's recorder once, and the library holds none of them.
TEST_P(QueuedDestroyRunByTheHost, WaitsForNoOtherEnginesHandler) {
  const RunByTheHost c = GetParam().kind;
  runWithin(60, [c] {
    auto* sdk = new EndingRecorderEngine();
    auto* elsewhere = new velmo::rtc::FakeIRtcEngine();
    void* a = CreateTovuApiEngine(asSdk(sdk));
    void* x = CreateTovuApiEngine(asSdk(elsewhere));
    void* other = CreateTovuApiEngine(asSdk(elsewhere));
    ASSERT_TRUE(a && x && other);
    HostHandler ofA;
    if (c.usesARecorder) {
      ASSERT_TRUE(useRecorder(a, createRecorder(a), ofA));
    }
    HostHandler lingering;
    registerEngineHandler(x, lingering);
    velmo::tovu::setApiEngineTeardownThreadStart(&refuseThread);
    void* made = nullptr;
    const Lingered out = hostCallWhileAHandlerLingers(
        HostCall::kWaitsForNoHandler, lingering, [a] { DestroyTovuApiEngine(a); },
        [elsewhere] { fireOnSdk(asSdk(elsewhere), kConnectionLost); },
        [&] {
          if (c.call == NextCall::kCreatesAnEngine) {
            made = CreateTovuApiEngine(asSdk(elsewhere));
          } else {
            DestroyTovuApiEngine(other);
            other = nullptr;
          }
          return Answer{TOVU_OK, json(), ""};
        });
    EXPECT_FALSE(out.handlerEndedFirst) << "the host's engine "
                                        << (c.call == NextCall::kCreatesAnEngine ? "creation" : "destroy")
                                        << " ran the destroy that found no thread and waited for another engine's "
                                        << "handler";
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
    AwaitTovuApiEngineDestroys();
    ofA.freed = true;
    EXPECT_EQ(sdk->destroys.load(), c.usesARecorder ? 1 : 0);
    expectNoRecorderMisused(*sdk);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    DestroyTovuApiEngine(made);
    DestroyTovuApiEngine(other);
    DestroyTovuApiEngine(x);
    EXPECT_EQ(ofA.lateCalls.load(), 0);
    delete elsewhere;
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(
    HostCalls, QueuedDestroyRunByTheHost,
    ::testing::Values(Row<RunByTheHost>{"CreateWithoutARecorder", {NextCall::kCreatesAnEngine, false}},
                      Row<RunByTheHost>{"CreateAfterARecorderUser", {NextCall::kCreatesAnEngine, true}},
                      Row<RunByTheHost>{"DestroyAfterARecorderUser", {NextCall::kDestroysAnotherEngine, true}}),
    RowName());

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

}  // namespace teardown
}  // namespace tovu_media_objects_test
