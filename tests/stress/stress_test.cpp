// Many threads on the exported functions at once, for a bounded time
// (TOVU_STRESS_SECONDS, 2 by default, counted once every thread runs): API
// calls, handler registration, triggers whose handlers call back into the
// library, rendering handles, engines created and destroyed, players and
// recorders created, listened to, created again and destroyed while their
// events are fired from other threads (by handlers that destroy their own
// player or recorder, or another object, or take another handler off, among
// them), and logger changes. Run under ThreadSanitizer (the linux-tsan
// preset) it finds data races and lock-order inversions; in every build it
// finds deadlocks (a bounded wait) and broken promises: a handler called
// after its unregister returned, an event reaching another engine's handler.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tovu_event_handler.h"
#include "tovu_json.h"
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

// One call; `answer`, when given, receives the "result" of the answer.
int call(void* engine, const char* api, const char* params = "{}", void* handler = nullptr,
         velmo::tovu::json* answer = nullptr) {
  char result[TOVU_RESULT_BUFFER_SIZE];
  void* buffers[1] = {handler};
  ApiParam p{};
  p.api_name = api;
  p.params = params;
  p.params_size = static_cast<uint32_t>(std::string(params).size());
  p.result = result;
  p.buffer = handler ? buffers : nullptr;
  p.buffer_count = handler ? 1 : 0;
  const int code = CallTovuApi(engine, &p);
  if (answer) {
    velmo::tovu::json doc;
    velmo::tovu::jsonParse(result, std::strlen(result), doc);
    *answer = doc.is_object() && doc.contains("result") ? doc["result"] : velmo::tovu::json();
  }
  return code;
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

// A JSON number or text of an event's payload, as the text an API call
// takes ("" when the key is missing).
std::string payloadValue(const EventParam* param, const char* key) {
  velmo::tovu::json data;
  if (!velmo::tovu::jsonParse(param->data, param->data_size, data) || !data.is_object()) return std::string();
  const auto it = data.find(key);
  if (it == data.end()) return std::string();
  return it->dump();
}

// Listed first on a player's or recorder's bridge: every third event it
// destroys the object the event names, from inside the event, while the
// handlers listed after it are still to come.
class DestroyingHandler : public velmo::tovu::TovuEventHandler {
 public:
  explicit DestroyingHandler(void* engine) : engine_(engine) {}
  void onEvent(EventParam* param) override {
    if (calls.fetch_add(1) % 3 != 0) return;
    const std::string player = payloadValue(param, "playerId");
    const std::string recorder = payloadValue(param, "nativeHandle");
    int code = TOVU_OK;
    if (!player.empty()) code = call(engine_, "RtcEngine_destroyMediaPlayer_328a49b", ("{\"playerId\":" + player + "}").c_str());
    if (!recorder.empty()) {
      code = call(engine_, "RtcEngine_destroyMediaRecorder_95cdef5", ("{\"nativeHandle\":" + recorder + "}").c_str());
    }
    if (code != TOVU_OK) failures.fetch_add(1);
    destroyed.fetch_add(1);
  }
  std::atomic<long> calls{0};
  std::atomic<long> destroyed{0};
  std::atomic<long> failures{0};

 private:
  void* engine_;
};

// The objects of the media cycle now alive, for handlers that act on
// objects other than the one whose event they handle ("" when none).
struct CurrentObjects {
  std::mutex mutex;
  std::string player;    // the player's "playerId" parameters
  std::string recorder;  // the recorder's "nativeHandle" parameters
  std::string get(std::string CurrentObjects::*which) {
    std::lock_guard<std::mutex> lock(mutex);
    return this->*which;
  }
  void set(std::string CurrentObjects::*which, std::string value) {
    std::lock_guard<std::mutex> lock(mutex);
    this->*which = std::move(value);
  }
};

// Listed on a player and on a recorder: from inside an event of one, every
// other event it destroys the other object or takes the counting handler
// off it, and takes a media engine handler off, all from inside the event.
class CrossHandler : public velmo::tovu::TovuEventHandler {
 public:
  CrossHandler(void* engine, CurrentObjects& current, velmo::tovu::TovuEventHandler* counter)
      : engine_(engine), current_(current), counter_(counter) {}
  void onEvent(EventParam* param) override {
    const long n = calls.fetch_add(1);
    if (n % 2 != 0) return;
    const bool fromPlayer = !payloadValue(param, "playerId").empty();
    const bool destroy = n % 4 == 0;
    int code = TOVU_OK;
    if (fromPlayer) {
      const std::string recorder = current_.get(&CurrentObjects::recorder);
      if (recorder.empty()) return;
      code = destroy ? call(engine_, "RtcEngine_destroyMediaRecorder_95cdef5", recorder.c_str())
                     : call(engine_, "MediaRecorder_unsetMediaRecorderObserver", recorder.c_str(), counter_);
    } else {
      const std::string player = current_.get(&CurrentObjects::player);
      if (player.empty()) return;
      code = destroy ? call(engine_, "RtcEngine_destroyMediaPlayer_328a49b", player.c_str())
                     : call(engine_, "MediaPlayer_unregisterPlayerSourceObserver_15621d7", player.c_str(), counter_);
    }
    if (call(engine_, "MediaEngine_unregisterFaceInfoObserver", "{}", counter_) != TOVU_OK) code = -1;
    if (code != TOVU_OK) failures.fetch_add(1);
    acted.fetch_add(1);
  }
  std::atomic<long> calls{0};
  std::atomic<long> acted{0};
  std::atomic<long> failures{0};

 private:
  void* engine_;
  CurrentObjects& current_;
  velmo::tovu::TovuEventHandler* counter_;
};

// Listed after it; answers the data provider's reads.
class CountingHandler : public velmo::tovu::TovuEventHandler {
 public:
  void onEvent(EventParam* param) override {
    calls.fetch_add(1);
    if (param->result) std::snprintf(param->result, TOVU_REPLY_BUFFER_SIZE, "{\"result\":0}");
  }
  std::atomic<long> calls{0};
};

const char* const kPlayerRegistrations[][2] = {
    {"MediaPlayer_registerPlayerSourceObserver_15621d7", ""},
    {"MediaPlayer_registerAudioFrameObserver_89ab9b5", ""},
    {"MediaPlayer_registerVideoFrameObserver_833bd8d", ""},
    {"MediaPlayer_registerMediaPlayerAudioSpectrumObserver_226bb48", ",\"intervalInMS\":10"},
};

const char* const kMediaEvents[][2] = {
    {"MediaPlayerSourceObserver_onCompleted", "{}"},
    {"MediaPlayerSourceObserver_onPlayerEvent_50f16fa", R"({"eventCode":3,"elapsedTime":9,"message":"m"})"},
    {"AudioPcmFrameSink_onFrame_95f515a", R"({"frame":{"samples_per_channel_":480,"num_channels_":2}})"},
    {"MediaPlayerVideoFrameObserver_onFrame", "{}"},
    {"AudioSpectrumObserver_onLocalAudioSpectrum_5822fed", "{}"},
    {"MediaPlayerCustomDataProvider_onReadData_6e75338", R"({"bufferSize":16})"},
    {"MediaRecorderObserver_onRecorderStateChanged_c38849f", R"({"channelId":"c","uid":7,"state":1,"reason":2})"},
    {"FaceInfoObserver_onFaceInfo_3a2037f", "{}"},
};

// One cycle of a player and a recorder: made, listened to by the handlers,
// the recorder made again (the SDK hands the live one back) while its events
// fly, and both destroyed (unless a handler destroyed them first).
void mediaObjectsCycle(void* engine, DestroyingHandler& destroyer, CrossHandler& cross, CountingHandler& counter,
                       CurrentObjects& current, unsigned round, std::atomic<long>& recreated,
                       std::atomic<long>& failures) {
  auto answer = [&](const char* api, const std::string& params, void* handler) {
    velmo::tovu::json result;
    if (call(engine, api, params.c_str(), handler, &result) != TOVU_OK) failures.fetch_add(1);
    return result;
  };
  answer("MediaEngine_registerFaceInfoObserver_0303ed6", "{}", &counter);
  const velmo::tovu::json id = answer("RtcEngine_createMediaPlayer", "{}", nullptr);
  const std::string player = "{\"playerId\":" + id.dump();
  current.set(&CurrentObjects::player, player + "}");
  const auto& reg = kPlayerRegistrations[round % 4];
  answer(reg[0], player + reg[1] + "}", &destroyer);
  answer(reg[0], player + reg[1] + "}", &cross);
  answer(reg[0], player + reg[1] + "}", &counter);
  answer("MediaPlayer_openWithMediaSource_3c11499", player + ",\"source\":{\"url\":\"clip.mp4\"}}", &counter);
  if (round % 5 == 0) answer(reg[0], player + reg[1] + "}", &counter);  // already listed: changes nothing
  // Played a while, so that the other threads' events find it.
  for (int i = 0; i < 16; ++i) answer("MediaPlayer_getPlayPosition_b12f121", player + "}", nullptr);

  const velmo::tovu::json handle = answer("RtcEngine_createMediaRecorder_f779617", R"({"info":{"channelId":"c"}})", nullptr);
  const std::string recorder = "{\"nativeHandle\":" + handle.dump() + "}";
  current.set(&CurrentObjects::recorder, recorder);
  answer("MediaRecorder_setMediaRecorderObserver_e1f7340", recorder, &destroyer);
  answer("MediaRecorder_setMediaRecorderObserver_e1f7340", recorder, &cross);
  answer("MediaRecorder_setMediaRecorderObserver_e1f7340", recorder, &counter);
  for (int i = 0; i < 16; ++i) answer("MediaRecorder_stopRecording", recorder, nullptr);
  if (round % 2 == 0) answer("MediaRecorder_unsetMediaRecorderObserver", recorder, &counter);
  if (round % 3 == 0) {
    // The same stream again: the live recorder comes back under its handle,
    // with a new wrapper that the handlers join.
    if (answer("RtcEngine_createMediaRecorder_f779617", R"({"info":{"channelId":"c"}})", nullptr) == handle) {
      recreated.fetch_add(1);
    }
    answer("MediaRecorder_setMediaRecorderObserver_e1f7340", recorder, &cross);
    answer("MediaRecorder_setMediaRecorderObserver_e1f7340", recorder, &counter);
    for (int i = 0; i < 16; ++i) answer("MediaRecorder_stopRecording", recorder, nullptr);
  }
  current.set(&CurrentObjects::recorder, "");
  answer("RtcEngine_destroyMediaRecorder_95cdef5", recorder, nullptr);
  current.set(&CurrentObjects::player, "");
  answer("RtcEngine_destroyMediaPlayer_328a49b", player + "}", nullptr);
}

TEST(Stress, ExportedFunctionsFromManyThreads) {
  tovu_test::TempDir logs;
  const std::string logPath = logs.str();
  // Set by the main thread once the window has closed (see below).
  std::atomic<bool> closed{false};
  auto running = [&closed] { return !closed.load(); };

  void* shared = makeDebugEngine();
  ASSERT_NE(shared, nullptr);
  ReentrantHandler reentrant(shared);
  ASSERT_EQ(call(shared, kRegister, "{}", &reentrant), TOVU_OK);
  ASSERT_EQ(call(shared, kSpectrumRegister, "{}", &reentrant), TOVU_OK);

  std::atomic<long> failures{0};
  std::atomic<long> foreignCalls{0};
  WatchedHandler watched;

  // Each kind of work, a thread each, with its count of rounds.
  std::vector<std::function<void(std::atomic<long>&)>> bodies;
  for (int t = 0; t < 2; ++t) {
    bodies.push_back([&, t](std::atomic<long>& rounds) {  // callers
      for (unsigned i = t; running(); ++i) {
        const auto& c = kCalls[i % (sizeof(kCalls) / sizeof(kCalls[0]))];
        call(shared, c[0], c[1]);
        rounds.fetch_add(1);
      }
    });
  }
  bodies.push_back([&](std::atomic<long>& rounds) {  // registration while events run
    while (running()) {
      watched.registered.store(true);
      if (call(shared, kRegister, "{}", &watched) != TOVU_OK) failures.fetch_add(1);
      if (call(shared, kUnregister, "{}", &watched) != TOVU_OK) failures.fetch_add(1);
      watched.registered.store(false);
      rounds.fetch_add(1);
    }
  });
  for (int t = 0; t < 2; ++t) {
    bodies.push_back([&, t](std::atomic<long>& rounds) {  // triggers with re-entrant handlers
      for (unsigned i = t; running(); ++i) {
        const char* event = kEvents[i % (sizeof(kEvents) / sizeof(kEvents[0]))];
        if (trigger(shared, event) != TOVU_OK) failures.fetch_add(1);
        rounds.fetch_add(1);
      }
    });
  }
  bodies.push_back([&](std::atomic<long>& rounds) {  // rendering handles, on the shared engine and on engines that go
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
      rounds.fetch_add(1);
    }
    FreeTovuRtcRendering(handle);
  });
  bodies.push_back([&](std::atomic<long>& rounds) {  // engines created and destroyed beside the shared one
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
      rounds.fetch_add(1);
    }
  });
  // Players and recorders of their own engine, made and destroyed while
  // other threads fire their events; handlers destroy them too.
  void* media = makeDebugEngine();
  ASSERT_NE(media, nullptr);
  DestroyingHandler destroyer(media);
  CountingHandler counter;
  CurrentObjects current;
  CrossHandler cross(media, current, &counter);
  std::atomic<long> mediaEvents{0};
  std::atomic<long> recreated{0};
  bodies.push_back([&](std::atomic<long>& rounds) {  // players and recorders come and go
    for (unsigned i = 0; running(); ++i) {
      mediaObjectsCycle(media, destroyer, cross, counter, current, i, recreated, failures);
      rounds.fetch_add(1);
    }
  });
  for (int t = 0; t < 2; ++t) {
    bodies.push_back([&, t](std::atomic<long>& rounds) {  // their events, from other threads
      for (unsigned i = t; running(); ++i) {
        const auto& e = kMediaEvents[i % (sizeof(kMediaEvents) / sizeof(kMediaEvents[0]))];
        // Nothing may be listening at that instant: "not available" is an answer too.
        const int code = trigger(media, e[0], e[1]);
        if (code != TOVU_OK && code != TOVU_ERR_NOT_AVAILABLE) failures.fetch_add(1);
        if (code == TOVU_OK) mediaEvents.fetch_add(1);
        rounds.fetch_add(1);
      }
    });
  }
  bodies.push_back([&](std::atomic<long>& rounds) {  // logger changes under way
    for (int i = 0; running(); ++i) {
      InitTovuLogger(logPath.c_str(), 1 << 20, (i % 2) ? 2 : 4);
      WriteTovuLog(2, "stress %d", i);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      rounds.fetch_add(1);
    }
    InitTovuLogger(logPath.c_str(), 1 << 20, 2);
  });

  // The window of work opens once every thread runs, and lasts the given
  // seconds and until every kind of work asserted on below has happened at
  // least once. A window that cannot close by then (work that never comes)
  // fails after a limit; threads still blocked long after it has closed are
  // a deadlock, reported instead of hanging.
  std::deque<std::atomic<long>> rounds(bodies.size());
  std::mutex mutex;
  std::condition_variable cv;
  size_t started = 0;
  size_t finished = 0;
  std::vector<std::thread> threads;
  for (size_t b = 0; b < bodies.size(); ++b) {
    threads.emplace_back([&, b] {
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++started;
        cv.notify_all();
      }
      bodies[b](rounds[b]);
      std::lock_guard<std::mutex> lock(mutex);
      ++finished;
      cv.notify_all();
    });
  }
  auto allHappened = [&](std::string& missing) {
    for (size_t b = 0; b < rounds.size(); ++b) {
      if (rounds[b].load() == 0) missing = "a round of thread " + std::to_string(b);
    }
    if (reentrant.calls.load() == 0) missing = "a handler call";
    if (mediaEvents.load() == 0) missing = "a media event delivered";
    if (destroyer.destroyed.load() == 0) missing = "an object destroyed from inside its own event";
    if (cross.acted.load() == 0) missing = "an object taken away from inside another's event";
    if (recreated.load() == 0) missing = "a recorder created again";
    return missing.empty();
  };
  std::string missing;
  bool complete = false;
  {
    const auto limit = Clock::now() + std::chrono::seconds(120);
    std::unique_lock<std::mutex> lock(mutex);
    const bool allStarted = cv.wait_until(lock, limit, [&] { return started == bodies.size(); });
    lock.unlock();
    if (allStarted) {
      const auto windowEnd = Clock::now() + std::chrono::seconds(seconds());
      while (Clock::now() < windowEnd) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      for (;;) {
        missing.clear();
        if (allHappened(missing) || Clock::now() > windowEnd + std::chrono::seconds(120)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      complete = missing.empty();
    }
  }
  closed = true;
  {
    std::unique_lock<std::mutex> lock(mutex);
    if (!cv.wait_for(lock, std::chrono::seconds(120), [&] { return finished == bodies.size(); })) {
      std::fprintf(stderr, "stress: threads still blocked 120 s after the window closed, a deadlock\n");
      std::fflush(stderr);
      std::_Exit(1);
    }
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(complete) << "within the limit, the window saw no " << missing;
  long operations = 0;
  for (const std::atomic<long>& r : rounds) operations += r.load();

  EXPECT_EQ(call(shared, kUnregister, "{}", &reentrant), TOVU_OK);
  EXPECT_EQ(call(shared, kSpectrumUnregister, "{}", &reentrant), TOVU_OK);
  DestroyDebugApiEngine(shared);
  DestroyDebugApiEngine(media);

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(destroyer.failures.load(), 0);
  EXPECT_EQ(cross.failures.load(), 0);
  EXPECT_EQ(watched.lateCalls.load(), 0) << "a handler was called after its unregister returned";
  EXPECT_EQ(foreignCalls.load(), 0) << "an event reached another engine's handler";
  std::printf("stress: %ld operations in %d s, %ld handler calls; %ld media events delivered, %ld objects destroyed "
              "from inside their events and %ld taken away from inside another's, %ld recorders created again, %ld "
              "calls after them\n",
              operations, seconds(), reentrant.calls.load(), mediaEvents.load(), destroyer.destroyed.load(),
              cross.acted.load(), recreated.load(), counter.calls.load());
}

}  // namespace
