// Teardown and registration promises tried from the host's side, through the
// exported functions only: plain and debug engines on one SDK engine, calls
// from inside handlers that must not wait for another thread's handler, and
// handlers freed as soon as the call that took them off has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "c_api_fixture.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace {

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

// ---------------------------------------------------------------------------
// Plain engines share the SDK's recorder

class RecorderOfTwoPlainEngines : public ::testing::TestWithParam<bool> {};

// Two plain engines each create the recorder of one stream (the SDK hands
// both the same one) and set a handler on it, in either order. One engine
// goes: the other's handler, still set, hears the recorder's next event.
TEST_P(RecorderOfTwoPlainEngines, OneGoingNeverSilencesTheOther) {
  const bool goingSetsFirst = GetParam();
  runWithin(30, [&] {
    SdkEngineHold keeper;
    void* going = CreateTovuApiEngine(nullptr);
    void* staying = CreateTovuApiEngine(nullptr);
    HostHandler gone;
    HostHandler stays;
    const std::string goingHandle = createRecorder(going);
    const std::string stayingHandle = createRecorder(staying);
    auto set = [](void* engine, const std::string& handle, HostHandler& handler) {
      EXPECT_EQ(HostFixture::callOn(engine, kSetRecorderObserver, recorder(handle), handler.address()).result, kZero);
    };
    if (goingSetsFirst) {
      set(going, goingHandle, gone);
      set(staying, stayingHandle, stays);
    } else {
      set(staying, stayingHandle, stays);
      set(going, goingHandle, gone);
    }
    DestroyTovuApiEngine(going);
    gone.freed = true;
    EXPECT_EQ(fireOnSdk(keeper.sdk(), kRecorderState, kRecorderStateData), TOVU_OK);
    EXPECT_EQ(stays.calls.load(), 1) << "the engine that stayed no longer hears its recorder";
    EXPECT_EQ(gone.lateCalls.load(), 0);
    DestroyTovuApiEngine(staying);
  });
}

INSTANTIATE_TEST_SUITE_P(Orders, RecorderOfTwoPlainEngines, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "GoingSetFirst" : "StayingSetFirst");
                         });

// ---------------------------------------------------------------------------
// A plain and a debug engine on the SDK engine's own observer slots

struct EngineSlot {
  const char* name;
  const char* registerApi;
  const char* unregisterApi;
  const char* params;
  const char* event;
};

const EngineSlot kEngineSlots[] = {
    {"AudioSpectrum", "RtcEngine_registerAudioSpectrumObserver_0406ea7",
     "RtcEngine_unregisterAudioSpectrumObserver_0406ea7", "{}", "AudioSpectrumObserver_onLocalAudioSpectrum_5822fed"},
    {"Metadata", "RtcEngine_registerMediaMetadataObserver_8701fec", "RtcEngine_unregisterMediaMetadataObserver_8701fec",
     R"({"type":0})", "MetadataObserver_onMetadataReceived_cb7661d"},
    {"AudioEncodedFrame", "RtcEngine_registerAudioEncodedFrameObserver_ed4a177",
     "RtcEngine_unregisterAudioEncodedFrameObserver", R"({"config":{}})",
     "AudioEncodedFrameObserver_onRecordAudioEncodedFrame_d930ddc"},
};

class EngineSlotOfAPlainAndADebugEngine : public ::testing::TestWithParam<EngineSlot> {};

// A plain engine registers on one of the SDK engine's own observer slots,
// then a debug engine on the same slot. The plain engine goes, and the debug
// engine unregisters its handler: nothing listens any more, and the SDK holds
// no bridge that the library freed (an event raised then finds no observer).
TEST_P(EngineSlotOfAPlainAndADebugEngine, NoFreedBridgeStaysWithTheSdk) {
  const EngineSlot& slot = GetParam();
  runWithin(30, [&] {
    SdkEngineHold keeper;
    void* plain = CreateTovuApiEngine(nullptr);
    void* debug = CreateDebugApiEngine();
    HostHandler plainHandler;
    HostHandler debugHandler;
    EXPECT_EQ(HostFixture::callOn(plain, slot.registerApi, slot.params, plainHandler.address()).result, kZero);
    EXPECT_EQ(HostFixture::callOn(debug, slot.registerApi, slot.params, debugHandler.address()).result, kZero);
    DestroyTovuApiEngine(plain);
    plainHandler.freed = true;
    EXPECT_EQ(HostFixture::callOn(debug, slot.unregisterApi, "{}", debugHandler.address()).result, kZero);
    EXPECT_EQ(fireOnSdk(keeper.sdk(), slot.event), TOVU_ERR_NOT_AVAILABLE)
        << "the SDK still calls a bridge of the engine that went";
    EXPECT_EQ(plainHandler.lateCalls.load(), 0);
    DestroyDebugApiEngine(debug);
  });
}

INSTANTIATE_TEST_SUITE_P(Slots, EngineSlotOfAPlainAndADebugEngine, ::testing::ValuesIn(kEngineSlots),
                         [](const ::testing::TestParamInfo<EngineSlot>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// A plain engine called from inside a debug engine's handler

// A debug engine's handler makes a plain engine's first call on the media
// engine (a registration). The plain engine's media engine is the SDK
// engine's own, not the debug engine's: once the debug engine has gone, the
// plain engine's handler still hears the media engine's events.
TEST(PlainEngineCalledFromADebugEnginesHandler, KeepsHearingOnceTheDebugEngineWent) {
  runWithin(30, [] {
    SdkEngineHold keeper;
    void* debug = CreateDebugApiEngine();
    void* plain = CreateTovuApiEngine(nullptr);
    HostHandler debugHandler;
    HostHandler plainHandler;
    const int id = createPlayer(debug);
    ASSERT_EQ(HostFixture::callOn(debug, kRegisterSource, player(id), debugHandler.address()).result, kZero);
    debugHandler.body = [&](EventParam*) {
      if (debugHandler.calls.load() != 1) return;
      EXPECT_EQ(HostFixture::callOn(plain, kRegisterAudioFrame, "{}", plainHandler.address()).result, kZero);
    };
    ASSERT_EQ(fire(debug, kCompleted), TOVU_OK);
    debugHandler.body = nullptr;
    DestroyDebugApiEngine(debug);
    EXPECT_EQ(fireOnSdk(keeper.sdk(), kAudioFrame), TOVU_OK);
    EXPECT_EQ(plainHandler.calls.load(), 1) << "the plain engine's registration went with the debug engine";
    EXPECT_EQ(HostFixture::callOn(plain, kUnregisterAudioFrame, "{}", plainHandler.address()).result, kZero);
    DestroyTovuApiEngine(plain);
  });
}

// ---------------------------------------------------------------------------
// Calls from inside a handler that the SDK could make wait

// Two plain engines stream to a CDN; the first one's streaming handler runs
// on one thread while a handler on another thread starts the second one's
// streaming (which replaces the first one's handler in the SDK).
TEST(DirectCdnStreamingStartedInsideAHandler, WaitsForNoOtherThreadsHandler) {
  runWithin(30, [] {
    SdkEngineHold keeper;
    void* first = CreateTovuApiEngine(nullptr);
    void* second = CreateTovuApiEngine(nullptr);
    HostHandler streaming;
    HostHandler caller;
    ASSERT_EQ(HostFixture::callOn(first, kStartCdn, kCdnParams, streaming.address()).result, kZero);
    ASSERT_EQ(HostFixture::callOn(second, kRegisterAudioFrame, "{}", caller.address()).result, kZero);
    const bool returnedFirst = callReturnsWhileAnotherHandlerRuns(
        streaming, [&] { fireOnSdk(keeper.sdk(), kCdnStats); }, caller,
        [&] { fireOnSdk(keeper.sdk(), kAudioFrame); },
        [&] { EXPECT_EQ(HostFixture::callOn(second, kStartCdn, kCdnParams).result, kZero); });
    EXPECT_TRUE(returnedFirst) << "a call from inside a handler waited for another thread's handler";
    EXPECT_EQ(streaming.calls.load(), 1);
    EXPECT_EQ(caller.calls.load(), 1);
    DestroyTovuApiEngine(first);
    DestroyTovuApiEngine(second);
  });
}

// A player opened with a data provider serves it to a handler on one thread;
// a handler of the player's source on another thread opens the player again
// with a source of its own (which takes the library's provider out of the
// SDK's player).
TEST(PlayerOpenedInsideAHandler, WaitsForNoOtherThreadsProviderHandler) {
  runWithin(30, [] {
    void* engine = CreateDebugApiEngine();
    ASSERT_NE(engine, nullptr);
    HostHandler provider;
    HostHandler source;
    const int id = createPlayer(engine);
    const std::string open = playerSource(id, "a");
    ASSERT_EQ(HostFixture::callOn(engine, kOpenWithSource, open, provider.address()).result, kZero);
    ASSERT_EQ(HostFixture::callOn(engine, kRegisterSource, player(id), source.address()).result, kZero);
    const std::string reopen = playerSource(id, "b");
    const bool returnedFirst = callReturnsWhileAnotherHandlerRuns(
        provider, [&] { fire(engine, kProviderSeek, R"({"offset":0,"whence":0})"); }, source,
        [&] { fire(engine, kCompleted); },
        [&] { EXPECT_EQ(HostFixture::callOn(engine, kOpenWithSource, reopen).result, kZero); });
    EXPECT_TRUE(returnedFirst) << "a call from inside a handler waited for another thread's handler";
    EXPECT_EQ(provider.calls.load(), 1);
    EXPECT_EQ(source.calls.load(), 1);
    DestroyDebugApiEngine(engine);
  });
}

// ---------------------------------------------------------------------------
// The newest registration holds a shared slot

// Plain engine A holds the media engine's audio frame slot. A handler of
// plain engine B registers on that slot; the slot holds A's bridge, so the
// attach is left to B's own thread, where it waits behind the SDK's side of
// a player destroy that waits for this very handler. Meanwhile the host
// registers again on A, outside handlers: the newest registration, answered
// 0. Once what was left to B's thread has run, A's newest handler still
// hears the slot's events.
TEST(RegistrationLeftToTheEnginesThread, NeverTakesTheSlotFromANewerOne) {
  runWithin(30, [] {
    SdkEngineHold keeper;
    void* a = CreateTovuApiEngine(nullptr);
    void* b = CreateTovuApiEngine(nullptr);
    HostHandler older;
    HostHandler newest;
    HostHandler fromInside;
    HostHandler completed;
    ASSERT_EQ(HostFixture::callOn(a, kRegisterAudioFrame, "{}", older.address()).result, kZero);
    const int id = createPlayer(b);
    ASSERT_EQ(HostFixture::callOn(b, kRegisterSource, player(id), completed.address()).result, kZero);
    std::mutex mutex;
    std::condition_variable cv;
    bool registeredInside = false;
    bool hostRegistered = false;
    completed.body = [&](EventParam*) {
      if (completed.calls.load() != 1) return;
      EXPECT_EQ(HostFixture::callOn(b, kDestroyPlayer, player(id)).result, kZero);
      EXPECT_EQ(HostFixture::callOn(b, kRegisterAudioFrame, "{}", fromInside.address()).result, kZero);
      std::unique_lock<std::mutex> lock(mutex);
      registeredInside = true;
      cv.notify_all();
      cv.wait_for(lock, kConditionLimit, [&] { return hostRegistered; });
    };
    std::thread sdkThread([&] { fireOnSdk(keeper.sdk(), kCompleted); });
    {
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait_for(lock, kConditionLimit, [&] { return registeredInside; });
    }
    EXPECT_EQ(HostFixture::callOn(a, kRegisterAudioFrame, "{}", newest.address()).result, kZero);
    {
      std::lock_guard<std::mutex> lock(mutex);
      hostRegistered = true;
      cv.notify_all();
    }
    sdkThread.join();
    // B's attach has run, whatever B's thread has done so far.
    drainDeferredSdkCalls(b);
    fireOnSdk(keeper.sdk(), kAudioFrame);
    EXPECT_EQ(newest.calls.load(), 1) << "an older registration, left to an engine's thread, took the slot";
    DestroyTovuApiEngine(a);
    DestroyTovuApiEngine(b);
  });
}

// ---------------------------------------------------------------------------
// Handlers freed at once

// Events of every kind are raised through a debug engine (and on the SDK
// engine) without pause while the host makes the engine, registers one
// handler everywhere, waits until it hears a few events, destroys the engine
// and frees the handler at once; a few rounds, as many as a fifth of a
// second holds (one at least). The freed handler is never called (a
// sanitizer reports it otherwise), and nothing hangs.
TEST(HandlersOfEveryKind, FreedAsSoonAsTheirDebugEngineIsDestroyed) {
  runWithin(60, [] {
    SdkEngineHold keeper;
    static const char* const kEvents[][2] = {
        {kAudioFrame, "{}"},
        {kCompleted, "{}"},
        {kRecorderState, kRecorderStateData},
        {kChartsResult, "{}"},
        {kEnableTranscode, "{}"},
        {"RtcEngineEventHandler_onConnectionLost", "{}"},
        {"AudioSpectrumObserver_onLocalAudioSpectrum_5822fed", "{}"},
        {"MetadataObserver_onMetadataReceived_cb7661d", "{}"},
        {kCdnStats, "{}"},
    };
    constexpr int kEventKinds = sizeof(kEvents) / sizeof(kEvents[0]);
    std::atomic<void*> current{nullptr};
    std::atomic<bool> stop{false};
    std::thread raisers[3];
    for (int k = 0; k < 3; ++k) {
      raisers[k] = std::thread([&, k] {
        for (long i = 0; !stop.load(); ++i) {
          const char* const* e = kEvents[(i + k) % kEventKinds];
          if (k == 2) {
            fireOnSdk(keeper.sdk(), e[0], e[1]);
          } else if (void* engine = current.load()) {
            fire(engine, e[0], e[1]);
          }
        }
      });
    }
    constexpr int kMostRounds = 8;
    const auto end = Clock::now() + std::chrono::milliseconds(200);
    int deafRounds = 0;
    for (int round = 0; round == 0 || (round < kMostRounds && Clock::now() < end); ++round) {
      auto handler = std::make_unique<HostHandler>();
      void* engine = CreateDebugApiEngine();
      if (!engine) break;
      void* h = handler->address();
      HostFixture::callOn(engine, kRegisterAudioFrame, "{}", h);
      HostFixture::callOn(engine, kRegisterSource, player(createPlayer(engine)), h);
      HostFixture::callOn(engine, kSetRecorderObserver, recorder(createRecorder(engine)), h);
      HostFixture::callOn(engine, kInitializeCentre, R"({"configuration":{}})");
      HostFixture::callOn(engine, kRegisterCentreHandler, "{}", h);
      HostFixture::callOn(engine, kRegisterTranscoderObserver, "{}", h);
      HostFixture::callOn(engine, "RtcEngine_initialize_0320339", R"({"context":{}})");
      HostFixture::callOn(engine, "RtcEngine_registerEventHandler_5fc0465", "{}", h);
      HostFixture::callOn(engine, "RtcEngine_registerAudioSpectrumObserver_0406ea7", "{}", h);
      HostFixture::callOn(engine, "RtcEngine_registerMediaMetadataObserver_8701fec", R"({"type":0})", h);
      HostFixture::callOn(engine, kStartCdn, kCdnParams, h);
      current = engine;
      if (!eventually([&] { return handler->calls.load() >= 3; })) ++deafRounds;
      current = nullptr;
      DestroyDebugApiEngine(engine);
      handler.reset();
    }
    stop = true;
    for (std::thread& t : raisers) t.join();
    EXPECT_EQ(deafRounds, 0);
  });
}

}  // namespace
}  // namespace tovu_media_objects_test
