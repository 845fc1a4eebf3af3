// Many threads on the exported functions at once, for a bounded time
// (TOVU_STRESS_SECONDS, 2 by default): API calls, handler registration,
// triggers whose handlers call back into the library, rendering handles,
// engines created and destroyed, and logger changes. Run under
// ThreadSanitizer (the linux-tsan preset) it finds data races and lock-order
// inversions; in every build it finds deadlocks (a bounded wait) and broken
// promises: a handler called after its unregister returned, an event
// reaching another engine's handler.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tovu_event_handler.h"
#include "tovu_test_support.h"
#include "velmo_tovu.h"
#include "velmo_tovu_debug.h"
#include "velmo_tovu_rendering.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kRegister = "RtcEngine_registerEventHandler_5fc0465";
constexpr const char* kUnregister = "RtcEngine_unregisterEventHandler_5fc0465";
constexpr const char* kSpectrumRegister = "RtcEngine_registerAudioSpectrumObserver_0406ea7";
constexpr const char* kSpectrumUnregister = "RtcEngine_unregisterAudioSpectrumObserver_0406ea7";

const char* const kEvents[] = {
    "RtcEngineEventHandler_onConnectionLost",
    "RtcEngineEventHandler_onJoinChannelSuccess_ee6b011",
    "AudioSpectrumObserver_onLocalAudioSpectrum_5822fed",
};

const char* const kCalls[][2] = {
    {"RtcEngine_enableVideo", "{}"},
    {"RtcEngine_getVersion_915cb25", "{}"},
    {"RtcEngine_joinChannel_f097389", R"({"token":"abcd123456789012wxyz","channelId":"c","info":"","uid":1})"},
    {"RtcEngine_leaveChannel", "{}"},
    {"RtcEngine_setClientRole_3426fa6", R"({"role":1})"},
    {"RtcEngine_enableAudio", "{}"},
};

int seconds() {
  const char* text = std::getenv("TOVU_STRESS_SECONDS");
  const int value = text ? std::atoi(text) : 0;
  return value > 0 ? value : 2;
}

int call(void* engine, const char* api, const char* params = "{}", void* handler = nullptr) {
  char result[TOVU_RESULT_BUFFER_SIZE];
  void* buffers[1] = {handler};
  ApiParam p{};
  p.api_name = api;
  p.params = params;
  p.params_size = static_cast<uint32_t>(std::string(params).size());
  p.result = result;
  p.buffer = handler ? buffers : nullptr;
  p.buffer_count = handler ? 1 : 0;
  return CallTovuApi(engine, &p);
}

int trigger(void* engine, const char* event, const char* data = "{}") {
  EventParam param{};
  param.event = event;
  param.data = data;
  param.data_size = static_cast<uint32_t>(std::string(data).size());
  return TriggerEventWithFakeApiEngine(engine, &param);
}

void* makeDebugEngine() {
  void* engine = CreateDebugApiEngine();
  if (engine) call(engine, "RtcEngine_initialize_0320339", "{\"context\":{}}");
  return engine;
}

// Calls back into the library from inside every event: an API of its engine
// and, one level deep, another event.
class ReentrantHandler : public velmo::tovu::TovuEventHandler {
 public:
  explicit ReentrantHandler(void* engine) : engine_(engine) {}
  void onEvent(EventParam* param) override {
    calls.fetch_add(1);
    thread_local int depth = 0;
    if (depth > 0) return;
    ++depth;
    call(engine_, "RtcEngine_getVersion_915cb25");
    if (calls.load() % 3 == 0) trigger(engine_, kEvents[0]);
    if (param->result) std::snprintf(param->result, TOVU_REPLY_BUFFER_SIZE, "{\"result\":true}");
    --depth;
  }
  std::atomic<long> calls{0};

 private:
  void* engine_;
};

// Counts calls that arrive while it is not registered.
class WatchedHandler : public velmo::tovu::TovuEventHandler {
 public:
  void onEvent(EventParam*) override {
    if (!registered.load()) lateCalls.fetch_add(1);
  }
  std::atomic<bool> registered{false};
  std::atomic<long> lateCalls{0};
};

// Stands for another engine's handler: must never hear the shared engine.
class ForeignHandler : public velmo::tovu::TovuEventHandler {
 public:
  void onEvent(EventParam*) override { calls.fetch_add(1); }
  std::atomic<long> calls{0};
};

TEST(Stress, ExportedFunctionsFromManyThreads) {
  tovu_test::TempDir logs;
  const std::string logPath = logs.str();
  const auto deadline = Clock::now() + std::chrono::seconds(seconds());
  auto running = [deadline] { return Clock::now() < deadline; };

  void* shared = makeDebugEngine();
  ASSERT_NE(shared, nullptr);
  ReentrantHandler reentrant(shared);
  ASSERT_EQ(call(shared, kRegister, "{}", &reentrant), TOVU_OK);
  ASSERT_EQ(call(shared, kSpectrumRegister, "{}", &reentrant), TOVU_OK);

  std::atomic<long> operations{0};
  std::atomic<long> failures{0};
  std::atomic<long> foreignCalls{0};
  WatchedHandler watched;

  std::vector<std::function<void()>> bodies;
  for (int t = 0; t < 2; ++t) {
    bodies.push_back([&, t] {  // callers
      for (unsigned i = t; running(); ++i) {
        const auto& c = kCalls[i % (sizeof(kCalls) / sizeof(kCalls[0]))];
        call(shared, c[0], c[1]);
        operations.fetch_add(1);
      }
    });
  }
  bodies.push_back([&] {  // registration while events run
    while (running()) {
      watched.registered.store(true);
      if (call(shared, kRegister, "{}", &watched) != TOVU_OK) failures.fetch_add(1);
      if (call(shared, kUnregister, "{}", &watched) != TOVU_OK) failures.fetch_add(1);
      watched.registered.store(false);
      operations.fetch_add(1);
    }
  });
  for (int t = 0; t < 2; ++t) {
    bodies.push_back([&, t] {  // triggers with re-entrant handlers
      for (unsigned i = t; running(); ++i) {
        const char* event = kEvents[i % (sizeof(kEvents) / sizeof(kEvents[0]))];
        if (trigger(shared, event) != TOVU_OK) failures.fetch_add(1);
        operations.fetch_add(1);
      }
    });
  }
  bodies.push_back([&] {  // rendering handles, on the shared engine and on engines that go
    TovuRtcVideoFrameConfig config = EmptyTovuRtcVideoFrameConfig;
    TovuRtcVideoFrame frame{};
    bool isNew = false;
    TovuRtcRenderingHandle* handle = CreateTovuRtcRendering(shared);
    while (running()) {
      AddVideoFrameCacheKey(handle, &config);
      GetVideoFrameCache(handle, &config, &frame, &isNew);
      RemoveVideoFrameCacheKey(handle, &config);
      void* engine = CreateTovuApiEngine(nullptr);
      TovuRtcRenderingHandle* passing = CreateTovuRtcRendering(engine);
      std::thread poller([&] {
        for (int i = 0; i < 50; ++i) GetVideoFrameCache(passing, &config, &frame, &isNew);
      });
      AddVideoFrameCacheKey(passing, &config);
      DestroyTovuApiEngine(engine);
      poller.join();
      if (GetVideoFrameCache(passing, &config, &frame, &isNew) != TOVU_FRAME_CACHE_NOTHING) failures.fetch_add(1);
      FreeTovuRtcRendering(passing);
      operations.fetch_add(1);
    }
    FreeTovuRtcRendering(handle);
  });
  bodies.push_back([&] {  // engines created and destroyed beside the shared one
    while (running()) {
      void* other = makeDebugEngine();
      ForeignHandler foreign;
      call(other, kRegister, "{}", &foreign);
      if (trigger(other, kEvents[0]) != TOVU_OK || foreign.calls.load() != 1) failures.fetch_add(1);
      const long before = foreign.calls.load();
      trigger(shared, kEvents[0]);
      foreignCalls.fetch_add(foreign.calls.load() - before);
      call(other, kUnregister, "{}", &foreign);
      DestroyDebugApiEngine(other);
      void* plain = CreateTovuApiEngine(nullptr);
      call(plain, "RtcEngine_enableVideo");
      DestroyTovuApiEngine(plain);
      operations.fetch_add(1);
    }
  });
  bodies.push_back([&] {  // logger changes under way
    for (int i = 0; running(); ++i) {
      InitTovuLogger(logPath.c_str(), 1 << 20, (i % 2) ? 2 : 4);
      WriteTovuLog(2, "stress %d", i);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      operations.fetch_add(1);
    }
    InitTovuLogger(logPath.c_str(), 1 << 20, 2);
  });

  // Everything must end shortly after the deadline; a thread still blocked
  // long after it is a deadlock, reported instead of hanging.
  std::mutex mutex;
  std::condition_variable cv;
  size_t finished = 0;
  std::vector<std::thread> threads;
  for (auto& body : bodies) {
    threads.emplace_back([&, body] {
      body();
      std::lock_guard<std::mutex> lock(mutex);
      ++finished;
      cv.notify_all();
    });
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    if (!cv.wait_until(lock, deadline + std::chrono::seconds(120), [&] { return finished == bodies.size(); })) {
      std::fprintf(stderr, "stress: threads still blocked 120 s after the deadline, a deadlock\n");
      std::fflush(stderr);
      std::_Exit(1);
    }
  }
  for (auto& t : threads) t.join();

  EXPECT_EQ(call(shared, kUnregister, "{}", &reentrant), TOVU_OK);
  EXPECT_EQ(call(shared, kSpectrumUnregister, "{}", &reentrant), TOVU_OK);
  DestroyDebugApiEngine(shared);

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(watched.lateCalls.load(), 0) << "a handler was called after its unregister returned";
  EXPECT_EQ(foreignCalls.load(), 0) << "an event reached another engine's handler";
  EXPECT_GT(reentrant.calls.load(), 0);
  std::printf("stress: %ld operations in %d s, %ld handler calls\n", operations.load(), seconds(),
              reentrant.calls.load());
}

}  // namespace
