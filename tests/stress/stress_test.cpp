// Many threads on the exported functions at once, for a bounded time
// (TOVU_STRESS_SECONDS, 2 by default, counted once every thread runs): API
// calls, handler registration, triggers whose handlers call back into the
// library, rendering handles, engines created and destroyed, players and
// recorders created, listened to, created again and destroyed while their
// events are fired from other threads (by handlers that destroy their own
// player or recorder, or another object, or take another handler off, among
// them), and logger changes. Then API engines destroyed from inside
// handlers (their own, after a removal, and each other's), the fake SDK
// engine destroyed from inside handlers while engines built on it go, the
// recorder's and music content centre's slots handed over as the last
// handler of their holder leaves, the recorder of
// one stream created again while handlers are set and unset by its handle,
// a set racing a recorder's destroy, and plain engines coming and going on
// the SDK's shared slots while their events fly. Then, over an SDK engine
// whose recorders really end, the stream's recorder destroyed and created
// again from inside handlers (of engine events and of its own) while host
// threads of several engines create, use and destroy it, handlers set by its
// handle, unset and freed while another thread destroys and creates it, and,
// while handlers destroy it by its handle and create it again and keep the
// engines' deferred threads busy, handlers set by its handle and freed as
// soon as an unset, a destroy or a second destroy of it has returned; and
// engines made and destroyed only inside handlers, on a core that a host
// thread keeps busy, with the peak of the process's threads watched. Run
// under ThreadSanitizer (the linux-tsan preset) it finds data races and
// lock-order inversions; in every build it finds deadlocks (a bounded wait,
// reported with the work that is stuck) and broken promises: a handler
// called after its unregister returned or once its engine had gone, or
// called or still running once the unset or destroy that ended its use had
// returned, an event reaching another engine's handler, a call reaching a
// recorder the SDK had ended or a second destroy of one, a create answering
// no recorder where it had to answer one, and the library's threads growing
// with the destroys handed to them, at their peak or left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>


#include "ending_recorders.h"
#include "fake_media_players.h"
#include "fake_rtc_engine.h"
#include "impl/api_engine_teardowns.h"
#include "tovu_event_handler.h"
#include "tovu_json.h"
#include "sdk_engine_hold.h"
#include "tovu_call.h"
#include "tovu_test_support.h"
#include "velmo_tovu.h"
#include "velmo_tovu_debug.h"
#include "velmo_tovu_rendering.h"

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kRegister = "RtcEngine_registerEventHandler_5fc0465";
constexpr const char* kUnregister = "RtcEngine_unregisterEventHandler_5fc0465";
constexpr const char* kSpectrumRegister = "RtcEngine_registerAudioSpectrumObserver_0406ea7";
constexpr const char* kSpectrumUnregister = "RtcEngine_unregisterAudioSpectrumObserver_0406ea7";

constexpr const char* kCreatePlayer = "RtcEngine_createMediaPlayer";
constexpr const char* kDestroyPlayer = "RtcEngine_destroyMediaPlayer_328a49b";
constexpr const char* kRegisterSource = "MediaPlayer_registerPlayerSourceObserver_15621d7";
constexpr const char* kUnregisterSource = "MediaPlayer_unregisterPlayerSourceObserver_15621d7";
constexpr const char* kCompleted = "MediaPlayerSourceObserver_onCompleted";
constexpr const char* kCreateRecorder = "RtcEngine_createMediaRecorder_f779617";
constexpr const char* kRecorderInfo = R"({"info":{"channelId":"c","uid":7}})";
constexpr const char* kDestroyRecorder = "RtcEngine_destroyMediaRecorder_95cdef5";
constexpr const char* kSetRecorder = "MediaRecorder_setMediaRecorderObserver_e1f7340";
constexpr const char* kUnsetRecorder = "MediaRecorder_unsetMediaRecorderObserver";
constexpr const char* kRecorderState = "MediaRecorderObserver_onRecorderStateChanged_c38849f";
constexpr const char* kRecorderStateData = R"({"channelId":"c","uid":7,"state":1,"reason":2})";
constexpr const char* kRegisterAudioFrame = "MediaEngine_registerAudioFrameObserver_d873a64";
constexpr const char* kUnregisterAudioFrame = "MediaEngine_unregisterAudioFrameObserver";
constexpr const char* kAudioFrame = "AudioFrameObserver_onRecordAudioFrame_4c8de15";
constexpr const char* kInitializeCentre = "MusicContentCenter_initialize_df70304";
constexpr const char* kRegisterCentre = "MusicContentCenter_registerEventHandler_ae49451";
constexpr const char* kChartsResult = "MusicContentCenterEventHandler_onMusicChartsResult_fb18135";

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
  const tovu_test::CallReply reply = tovu_test::callTovuApi(engine, api, params, handler);
  if (answer) {
    velmo::tovu::json doc;
    velmo::tovu::jsonParse(reply.text.data(), reply.text.size(), doc);
    *answer = doc.is_object() && doc.contains("result") ? doc["result"] : velmo::tovu::json();
  }
  return reply.code;
}

// An event described as a trigger takes it; `data` must outlive it.
EventParam eventParam(const char* event, const char* data) {
  EventParam param{};
  param.event = event;
  param.data = data;
  param.data_size = static_cast<uint32_t>(std::string(data).size());
  return param;
}

int trigger(void* engine, const char* event, const char* data = "{}") {
  EventParam param = eventParam(event, data);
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
    if (!player.empty()) code = call(engine_, kDestroyPlayer, ("{\"playerId\":" + player + "}").c_str());
    if (!recorder.empty()) {
      code = call(engine_, kDestroyRecorder, ("{\"nativeHandle\":" + recorder + "}").c_str());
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
      code = destroy ? call(engine_, kDestroyRecorder, recorder.c_str())
                     : call(engine_, kUnsetRecorder, recorder.c_str(), counter_);
    } else {
      const std::string player = current_.get(&CurrentObjects::player);
      if (player.empty()) return;
      code = destroy ? call(engine_, kDestroyPlayer, player.c_str())
                     : call(engine_, kUnregisterSource, player.c_str(), counter_);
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
    {kRegisterSource, ""},
    {"MediaPlayer_registerAudioFrameObserver_89ab9b5", ""},
    {"MediaPlayer_registerVideoFrameObserver_833bd8d", ""},
    {"MediaPlayer_registerMediaPlayerAudioSpectrumObserver_226bb48", ",\"intervalInMS\":10"},
};

const char* const kMediaEvents[][2] = {
    {kCompleted, "{}"},
    {"MediaPlayerSourceObserver_onPlayerEvent_50f16fa", R"({"eventCode":3,"elapsedTime":9,"message":"m"})"},
    {"AudioPcmFrameSink_onFrame_95f515a", R"({"frame":{"samples_per_channel_":480,"num_channels_":2}})"},
    {"MediaPlayerVideoFrameObserver_onFrame", "{}"},
    {"AudioSpectrumObserver_onLocalAudioSpectrum_5822fed", "{}"},
    {"MediaPlayerCustomDataProvider_onReadData_6e75338", R"({"bufferSize":16})"},
    {kRecorderState, kRecorderStateData},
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
  const velmo::tovu::json id = answer(kCreatePlayer, "{}", nullptr);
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

  const velmo::tovu::json handle = answer(kCreateRecorder, R"({"info":{"channelId":"c"}})", nullptr);
  const std::string recorder = "{\"nativeHandle\":" + handle.dump() + "}";
  current.set(&CurrentObjects::recorder, recorder);
  answer(kSetRecorder, recorder, &destroyer);
  answer(kSetRecorder, recorder, &cross);
  answer(kSetRecorder, recorder, &counter);
  for (int i = 0; i < 16; ++i) answer("MediaRecorder_stopRecording", recorder, nullptr);
  if (round % 2 == 0) answer(kUnsetRecorder, recorder, &counter);
  if (round % 3 == 0) {
    // The same stream again: the live recorder comes back under its handle,
    // with a new wrapper that the handlers join.
    if (answer(kCreateRecorder, R"({"info":{"channelId":"c"}})", nullptr) == handle) {
      recreated.fetch_add(1);
    }
    answer(kSetRecorder, recorder, &cross);
    answer(kSetRecorder, recorder, &counter);
    for (int i = 0; i < 16; ++i) answer("MediaRecorder_stopRecording", recorder, nullptr);
  }
  current.set(&CurrentObjects::recorder, "");
  answer(kDestroyRecorder, recorder, nullptr);
  current.set(&CurrentObjects::player, "");
  answer(kDestroyPlayer, player + "}", nullptr);
}

// Kinds of work, each on a thread of its own, for a window of time. The
// window opens once every thread runs, and lasts the given seconds and until
// every kind of work has done a round and nothing else asserted on is
// missing. A window that cannot close by then (work that never comes) fails
// after a limit; threads still blocked long after it has closed are a
// deadlock, reported with the work they were doing, and the program ends
// instead of hanging.
class Window {
 public:
  using Body = std::function<void(std::atomic<long>& rounds)>;

  // Whether the window is still open: each kind of work runs while it is.
  bool open() const { return !closed_.load(); }

  void add(std::string name, Body body) { work_.push_back({std::move(name), std::move(body)}); }

  // Runs the window. `missing` names what has not happened yet ("" once
  // everything has). Answers the rounds done by all the work.
  long run(const std::function<std::string()>& missing) {
    std::deque<std::atomic<long>> rounds(work_.size());
    std::mutex mutex;
    std::condition_variable cv;
    size_t started = 0;
    size_t finished = 0;
    std::vector<bool> done(work_.size(), false);
    std::vector<std::thread> threads;
    for (size_t w = 0; w < work_.size(); ++w) {
      threads.emplace_back([&, w] {
        {
          std::lock_guard<std::mutex> lock(mutex);
          ++started;
          cv.notify_all();
        }
        work_[w].body(rounds[w]);
        std::lock_guard<std::mutex> lock(mutex);
        done[w] = true;
        ++finished;
        cv.notify_all();
      });
    }
    auto absent = [&]() -> std::string {
      for (size_t w = 0; w < work_.size(); ++w) {
        if (rounds[w].load() == 0) return "round of " + work_[w].name;
      }
      return missing ? missing() : std::string();
    };
    std::string notSeen = "start of every thread";
    {
      const auto limit = Clock::now() + std::chrono::seconds(120);
      std::unique_lock<std::mutex> lock(mutex);
      const bool allStarted = cv.wait_until(lock, limit, [&] { return started == work_.size(); });
      lock.unlock();
      if (allStarted) {
        const auto windowEnd = Clock::now() + std::chrono::seconds(seconds());
        while (Clock::now() < windowEnd) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (;;) {
          notSeen = absent();
          if (notSeen.empty() || Clock::now() > windowEnd + std::chrono::seconds(120)) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }
    }
    closed_ = true;
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (!cv.wait_for(lock, std::chrono::seconds(120), [&] { return finished == work_.size(); })) {
        std::string blocked;
        for (size_t w = 0; w < work_.size(); ++w) {
          if (!done[w]) blocked += "\n  " + work_[w].name;
        }
        std::fprintf(stderr, "stress: threads still blocked 120 s after the window closed, a deadlock:%s\n",
                     blocked.c_str());
        std::fflush(stderr);
        std::_Exit(1);
      }
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(notSeen.empty()) << "within the limit, the window saw no " << notSeen;
    long operations = 0;
    for (const std::atomic<long>& r : rounds) operations += r.load();
    return operations;
  }

 private:
  struct Work {
    std::string name;
    Body body;
  };
  std::atomic<bool> closed_{false};
  std::vector<Work> work_;
};

TEST(Stress, ExportedFunctionsFromManyThreads) {
  tovu_test::TempDir logs;
  const std::string logPath = logs.str();
  Window window;

  void* shared = makeDebugEngine();
  ASSERT_NE(shared, nullptr);
  ReentrantHandler reentrant(shared);
  ASSERT_EQ(call(shared, kRegister, "{}", &reentrant), TOVU_OK);
  ASSERT_EQ(call(shared, kSpectrumRegister, "{}", &reentrant), TOVU_OK);

  std::atomic<long> failures{0};
  std::atomic<long> foreignCalls{0};
  WatchedHandler watched;

  for (int t = 0; t < 2; ++t) {
    window.add("callers", [&, t](std::atomic<long>& rounds) {
      for (unsigned i = t; window.open(); ++i) {
        const auto& c = kCalls[i % (sizeof(kCalls) / sizeof(kCalls[0]))];
        call(shared, c[0], c[1]);
        rounds.fetch_add(1);
      }
    });
  }
  window.add("registration while events run", [&](std::atomic<long>& rounds) {
    while (window.open()) {
      watched.registered.store(true);
      if (call(shared, kRegister, "{}", &watched) != TOVU_OK) failures.fetch_add(1);
      if (call(shared, kUnregister, "{}", &watched) != TOVU_OK) failures.fetch_add(1);
      watched.registered.store(false);
      rounds.fetch_add(1);
    }
  });
  for (int t = 0; t < 2; ++t) {
    window.add("triggers with re-entrant handlers", [&, t](std::atomic<long>& rounds) {
      for (unsigned i = t; window.open(); ++i) {
        const char* event = kEvents[i % (sizeof(kEvents) / sizeof(kEvents[0]))];
        if (trigger(shared, event) != TOVU_OK) failures.fetch_add(1);
        rounds.fetch_add(1);
      }
    });
  }
  window.add("rendering handles, on the shared engine and on engines that go", [&](std::atomic<long>& rounds) {
    TovuRtcVideoFrameConfig config = EmptyTovuRtcVideoFrameConfig;
    TovuRtcVideoFrame frame{};
    bool isNew = false;
    TovuRtcRenderingHandle* handle = CreateTovuRtcRendering(shared);
    while (window.open()) {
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
  window.add("engines created and destroyed beside the shared one", [&](std::atomic<long>& rounds) {
    while (window.open()) {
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
  window.add("players and recorders come and go", [&](std::atomic<long>& rounds) {
    for (unsigned i = 0; window.open(); ++i) {
      mediaObjectsCycle(media, destroyer, cross, counter, current, i, recreated, failures);
      rounds.fetch_add(1);
    }
  });
  for (int t = 0; t < 2; ++t) {
    window.add("their events, from other threads", [&, t](std::atomic<long>& rounds) {
      for (unsigned i = t; window.open(); ++i) {
        const auto& e = kMediaEvents[i % (sizeof(kMediaEvents) / sizeof(kMediaEvents[0]))];
        // Nothing may be listening at that instant: "not available" is an answer too.
        const int code = trigger(media, e[0], e[1]);
        if (code != TOVU_OK && code != TOVU_ERR_NOT_AVAILABLE) failures.fetch_add(1);
        if (code == TOVU_OK) mediaEvents.fetch_add(1);
        rounds.fetch_add(1);
      }
    });
  }
  window.add("logger changes under way", [&](std::atomic<long>& rounds) {
    for (int i = 0; window.open(); ++i) {
      InitTovuLogger(logPath.c_str(), 1 << 20, (i % 2) ? 2 : 4);
      WriteTovuLog(2, "stress %d", i);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      rounds.fetch_add(1);
    }
    InitTovuLogger(logPath.c_str(), 1 << 20, 2);
  });

  const long operations = window.run([&]() -> std::string {
    if (reentrant.calls.load() == 0) return "handler call";
    if (mediaEvents.load() == 0) return "media event delivered";
    if (destroyer.destroyed.load() == 0) return "object destroyed from inside its own event";
    if (cross.acted.load() == 0) return "object taken away from inside another's event";
    if (recreated.load() == 0) return "recorder created again";
    return std::string();
  });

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


// ---------------------------------------------------------------------------
// Engines and objects that go while their handlers run

// Engine destroys that have returned, counted. A thread notes the count just
// before it fires an event, so that a handler can tell a trigger fired after
// its engine had gone (which must not reach it) from one fired before (whose
// delivery may still end: a destroy made from inside a handler does not wait
// for deliveries on other threads).
std::atomic<long> g_destroysReturned{0};
thread_local long t_destroysReturnedAtTrigger = 0;

int triggerNoting(void* engine, const char* event, const char* data = "{}") {
  t_destroysReturnedAtTrigger = g_destroysReturned.load();
  return trigger(engine, event, data);
}

int triggerOnSdkNoting(void* sdk, const char* event, const char* data = "{}") {
  t_destroysReturnedAtTrigger = g_destroysReturned.load();
  EventParam param = eventParam(event, data);
  return TriggerEventWithFakeRtcEngine(sdk, &param);
}

// Destroys an API engine (a debug one with the debug export); answers the
// count of destroys returned, this one included.
long destroyNoting(void* engine, bool debug) {
  if (debug) {
    DestroyDebugApiEngine(engine);
  } else {
    DestroyTovuApiEngine(engine);
  }
  return g_destroysReturned.fetch_add(1) + 1;
}

using tovu_test::SdkEngineHold;

// A host's own SDK engine, as the exports take one.
void* asSdk(velmo::rtc::FakeIRtcEngine& engine) { return static_cast<velmo::rtc::IRtcEngine*>(&engine); }

// A handler of one engine. Counts the calls that reached it from a trigger
// fired once its engine's destroy had returned, and those still starting
// once a call that took it off had returned (`off`, set by its owner then).
class EngineHandler : public velmo::tovu::TovuEventHandler {
 public:
  void onEvent(EventParam* param) override {
    const long gone = goneAt.load();
    if ((gone != 0 && gone <= t_destroysReturnedAtTrigger) || off.load()) lateCalls.fetch_add(1);
    active.fetch_add(1);
    calls.fetch_add(1);
    act(param);
    active.fetch_sub(1);
  }
  std::atomic<long> goneAt{0};  // what destroyNoting answered for its engine
  std::atomic<bool> off{false};
  std::atomic<long> calls{0};
  std::atomic<long> lateCalls{0};
  std::atomic<int> active{0};

 protected:
  virtual void act(EventParam*) {}
};

// Handlers live until the end of their test: one the library calls too late
// is counted instead of crashing the program. A thread appends while the
// window's check sums, so both take the lock; what make answers stays put.
template <typename T>
class Kept {
 public:
  template <typename... Args>
  T& make(Args&&... args) {
    auto item = std::make_unique<T>(std::forward<Args>(args)...);
    T& made = *item;
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(std::move(item));
    return made;
  }
  template <typename F>
  long sum(F f) const {
    std::lock_guard<std::mutex> lock(mutex_);
    long total = 0;
    for (const auto& item : items_) total += f(*item);
    return total;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<T>> items_;
};

// In its first call once armed: takes itself off its player, or destroys
// the player, waits a few milliseconds (the SDK's side of that, which waits
// for this very call, gets under way on the engine's thread) and destroys
// its own engine. Its owner arms it once the call that registered it has
// returned: an event may reach it before that, and the engine's destroy
// must follow every call of the host into it.
class EngineEndingHandler : public EngineHandler {
 public:
  EngineEndingHandler(void* engine, bool debug, std::string player, bool destroysPlayer)
      : engine_(engine), debug_(debug), player_(std::move(player)), destroysPlayer_(destroysPlayer) {}
  std::atomic<bool> armed{false};
  std::atomic<bool> ended{false};
  std::atomic<long> failures{0};

 protected:
  void act(EventParam*) override {
    if (!armed.load() || !first_.exchange(false)) return;
    const int code = destroysPlayer_ ? call(engine_, kDestroyPlayer, player_.c_str())
                                     : call(engine_, kUnregisterSource, player_.c_str(), this);
    if (code != TOVU_OK) failures.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    goneAt = destroyNoting(engine_, debug_);
    ended = true;
  }

 private:
  std::atomic<bool> first_{true};
  void* engine_;
  const bool debug_;
  const std::string player_;
  const bool destroysPlayer_;
};

using tovu_test::Meeting;

// In its first call, once the other engine's handler runs too, destroys the
// other engine.
class OtherEngineEndingHandler : public EngineHandler {
 public:
  OtherEngineEndingHandler(Meeting& meeting, void*& other) : meeting_(meeting), other_(other) {}
  std::atomic<bool> ended{false};

 protected:
  void act(EventParam*) override {
    if (!first_.exchange(false)) return;
    meeting_.arrive();
    destroyNoting(other_, true);
    ended = true;
  }

 private:
  std::atomic<bool> first_{true};
  Meeting& meeting_;
  void*& other_;
};

// API engines destroyed from inside handlers: each by a handler of its own
// after that handler took itself or its player away (the SDK's side of which
// waits for that handler), plain and debug engines in turn, while another
// thread raises their events too; and two debug engines at once, each by the
// other's handler. A destroy made there waits for nothing that waits for the
// handler; a hang is a deadlock.
TEST(Stress, EnginesDestroyedFromInsideHandlers) {
  SdkEngineHold hold;
  void* sdk = hold.sdk();
  ASSERT_NE(sdk, nullptr);
  Window window;
  std::atomic<long> failures{0};

  Kept<EngineEndingHandler> ending;
  std::atomic<long> ownEnded{0};
  window.add("engines destroyed from inside their own handlers", [&](std::atomic<long>& rounds) {
    for (unsigned i = 0; window.open(); ++i) {
      const bool debug = i % 2 == 1;
      void* engine = debug ? makeDebugEngine() : CreateTovuApiEngine(nullptr);
      velmo::tovu::json id;
      if (call(engine, kCreatePlayer, "{}", nullptr, &id) != TOVU_OK) failures.fetch_add(1);
      const std::string player = "{\"playerId\":" + id.dump() + "}";
      EngineEndingHandler& handler = ending.make(engine, debug, player, (i / 2) % 2 == 0);
      if (call(engine, kRegisterSource, player.c_str(), &handler) != TOVU_OK) failures.fetch_add(1);
      handler.armed = true;
      // Until the handler has ended the engine, on this thread or another.
      while (!handler.ended.load()) {
        if (debug) {
          triggerNoting(engine, kCompleted);
        } else {
          triggerOnSdkNoting(sdk, kCompleted);
        }
        std::this_thread::yield();
      }
      ownEnded.fetch_add(1);
      rounds.fetch_add(1);
    }
  });
  window.add("their events from another thread", [&](std::atomic<long>& rounds) {
    while (window.open()) {
      triggerOnSdkNoting(sdk, kCompleted);
      rounds.fetch_add(1);
    }
  });

  std::atomic<long> pairsEnded{0};
  Kept<OtherEngineEndingHandler> crossing;
  window.add("two engines destroyed by each other's handlers", [&](std::atomic<long>& rounds) {
    for (unsigned i = 0; window.open(); ++i) {
      const bool recorders = i % 2 == 1;
      void* engines[2] = {makeDebugEngine(), makeDebugEngine()};
      Meeting meeting(2);
      OtherEngineEndingHandler* handlers[2] = {&crossing.make(meeting, engines[1]), &crossing.make(meeting, engines[0])};
      for (int e = 0; e < 2; ++e) {
        int code;
        if (recorders) {
          velmo::tovu::json handle;
          call(engines[e], kCreateRecorder, kRecorderInfo, nullptr, &handle);
          const std::string recorder = "{\"nativeHandle\":" + handle.dump() + "}";
          code = call(engines[e], kSetRecorder, recorder.c_str(), handlers[e]);
        } else {
          code = call(engines[e], kRegisterAudioFrame, "{}", handlers[e]);
        }
        if (code != TOVU_OK) failures.fetch_add(1);
      }
      const char* event = recorders ? kRecorderState : kAudioFrame;
      const char* data = recorders ? kRecorderStateData : "{}";
      int fired[2] = {-1, -1};
      std::thread other([&] { fired[1] = trigger(engines[1], event, data); });
      fired[0] = trigger(engines[0], event, data);
      other.join();
      for (int e = 0; e < 2; ++e) {
        if (fired[e] != TOVU_OK || !handlers[e]->ended.load() || handlers[e]->calls.load() != 1) failures.fetch_add(1);
      }
      pairsEnded.fetch_add(1);
      rounds.fetch_add(1);
    }
  });

  const long operations = window.run([&]() -> std::string {
    if (ownEnded.load() < 4) return "plain and debug engine destroyed by its own handler after each removal";
    if (pairsEnded.load() < 2) return "two engines destroyed by each other's handlers, over each kind of object";
    return std::string();
  });

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(ending.sum([](const EngineEndingHandler& h) { return h.failures.load(); }), 0);
  EXPECT_EQ(ending.sum([](const EngineEndingHandler& h) { return h.lateCalls.load(); }), 0)
      << "a handler heard an event fired after its engine had gone";
  std::printf("stress: %ld operations in %d s; %ld engines destroyed by a handler of their own, %ld pairs by each "
              "other's handlers\n",
              operations, seconds(), ownEnded.load(), pairsEnded.load());
}

// In its first call, from whichever thread: destroys its debug engine, then
// the fake SDK engine, as a test's "shut down" handler would.
class ShutDownHandler : public velmo::tovu::TovuEventHandler {
 public:
  explicit ShutDownHandler(void* engine) : engine_(engine) {}
  void onEvent(EventParam*) override {
    if (!first_.exchange(false)) return;
    DestroyDebugApiEngine(engine_);
    DestroyFakeRtcEngine();
    ended = true;
  }
  std::atomic<bool> ended{false};

 private:
  std::atomic<bool> first_{true};
  void* engine_;
};

class CallCounter : public velmo::tovu::TovuEventHandler {
 public:
  void onEvent(EventParam*) override { calls.fetch_add(1); }
  std::atomic<long> calls{0};
};

// The fake SDK engine destroyed from inside handlers while the engines built
// on it are being destroyed: a handler destroys its debug engine and the
// fake, with the system's threads or (every other round) with none, so that
// the destroy waits in the list for another thread's engine creation or for
// a host's wait; its events fly from another thread meanwhile. An engine
// made after that, of either kind, is built on a fresh fake that stays,
// whatever the old engine's destroy does, and hears its events; the host
// waits for the destroys or destroys the fake again now and then.
TEST(Stress, FakeEngineDestroyedInsideHandlers) {
  Window window;
  std::atomic<long> failures{0};
  velmo::rtc::FakeIRtcEngine own;
  void* ownSdk = asSdk(own);
  std::atomic<void*> current{nullptr};
  Kept<ShutDownHandler> shutDowns;
  Kept<CallCounter> listeners;
  window.add("fake engines destroyed from inside handlers, and engines made after", [&](std::atomic<long>& rounds) {
    for (unsigned i = 0; window.open(); ++i) {
      velmo::tovu::TeardownThreadStart refuse = [](void* (*)(void*), void*) { return false; };
      velmo::tovu::setApiEngineTeardownThreadStart(i % 2 == 1 ? refuse : nullptr);
      void* old = makeDebugEngine();
      ShutDownHandler& shutDown = shutDowns.make(old);
      if (call(old, kRegister, "{}", &shutDown) != TOVU_OK) failures.fetch_add(1);
      current.store(old);
      trigger(old, kEvents[0]);  // or the other thread's trigger gets there first
      while (!shutDown.ended.load()) std::this_thread::yield();
      current.store(nullptr);

      const bool debug = (i / 2) % 2 == 0;
      void* next = debug ? makeDebugEngine() : CreateTovuApiEngine(nullptr);
      if (!debug) call(next, "RtcEngine_initialize_0320339", "{\"context\":{}}");
      void* nextSdk = tovu_test::sdkEngineOf(next);
      CallCounter& listener = listeners.make();
      if (call(next, kRegister, "{}", &listener) != TOVU_OK) failures.fetch_add(1);
      auto hears = [&] {
        const long before = listener.calls.load();
        EventParam param = eventParam(kEvents[0], "{}");
        const int code = debug ? TriggerEventWithFakeApiEngine(next, &param) : TriggerEventWithFakeRtcEngine(nextSdk, &param);
        if (code != TOVU_OK || listener.calls.load() != before + 1) failures.fetch_add(1);
      };
      hears();
      if (i % 3 == 1) AwaitTovuApiEngineDestroys();
      hears();
      if (debug) {
        DestroyDebugApiEngine(next);
      } else {
        DestroyTovuApiEngine(next);
      }
      if (i % 3 == 2) DestroyFakeRtcEngine();
      rounds.fetch_add(1);
    }
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
  });
  window.add("events of the engine whose handler destroys it", [&](std::atomic<long>& rounds) {
    while (window.open()) {
      if (void* engine = current.load()) trigger(engine, kEvents[0]);
      rounds.fetch_add(1);
      std::this_thread::yield();
    }
  });
  for (int t = 0; t < 2; ++t) {
    window.add("engines on a host's own SDK engine made and destroyed", [&](std::atomic<long>& rounds) {
      while (window.open()) {
        void* engine = CreateTovuApiEngine(ownSdk);
        call(engine, "RtcEngine_enableVideo");
        DestroyTovuApiEngine(engine);
        rounds.fetch_add(1);
      }
    });
  }
  window.add("a host waiting for the destroys", [&](std::atomic<long>& rounds) {
    while (window.open()) {
      AwaitTovuApiEngineDestroys();
      rounds.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  const long operations = window.run([] { return std::string(); });
  AwaitTovuApiEngineDestroys();
  EXPECT_EQ(failures.load(), 0) << "an engine made after the fake was destroyed did not hear its events";
  std::printf("stress: %ld operations in %d s; %ld fake engines destroyed from inside handlers\n", operations,
              seconds(), shutDowns.sum([](const ShutDownHandler& h) { return h.ended.load() ? 1L : 0L; }));
}

// The recorder of one stream created again and again (the SDK hands back the
// live one, under the same handle) while its events fly and a third thread
// sets a fresh handler by the handle, unsets it and lets it go; and on
// another engine, a set racing the recorder's destroy while its events fly.
// Once an unset or a destroy has returned, its handler is not called and not
// running.
TEST(Stress, RecorderCreatedAgainWhileHandlersComeAndGo) {
  Window window;
  std::atomic<long> failures{0};
  std::atomic<long> stillRunning{0};

  void* engine = makeDebugEngine();
  ASSERT_NE(engine, nullptr);
  velmo::tovu::json handle;
  ASSERT_EQ(call(engine, kCreateRecorder, kRecorderInfo, nullptr, &handle), TOVU_OK);
  const std::string recorder = "{\"nativeHandle\":" + handle.dump() + "}";
  std::atomic<long> recreated{0};
  std::atomic<long> delivered{0};
  window.add("the recorder of one stream created again", [&](std::atomic<long>& rounds) {
    while (window.open()) {
      velmo::tovu::json again;
      if (call(engine, kCreateRecorder, kRecorderInfo, nullptr, &again) != TOVU_OK || again != handle) {
        failures.fetch_add(1);
      }
      recreated.fetch_add(1);
      rounds.fetch_add(1);
    }
  });
  window.add("its events", [&](std::atomic<long>& rounds) {
    while (window.open()) {
      if (trigger(engine, kRecorderState, kRecorderStateData) == TOVU_OK) delivered.fetch_add(1);
      rounds.fetch_add(1);
    }
  });
  Kept<EngineHandler> setAndUnset;
  window.add("handlers set and unset by its handle", [&](std::atomic<long>& rounds) {
    while (window.open()) {
      EngineHandler& handler = setAndUnset.make();
      if (call(engine, kSetRecorder, recorder.c_str(), &handler) != TOVU_OK) failures.fetch_add(1);
      for (int i = 0; i < 8; ++i) std::this_thread::yield();
      if (call(engine, kUnsetRecorder, recorder.c_str(), &handler) != TOVU_OK) failures.fetch_add(1);
      handler.off = true;
      if (handler.active.load() != 0) stillRunning.fetch_add(1);
      rounds.fetch_add(1);
    }
  });

  // A set racing a destroy, the destroy a little later each round.
  void* sweep = makeDebugEngine();
  ASSERT_NE(sweep, nullptr);
  Kept<EngineHandler> raced;
  window.add("a set racing the recorder's destroy", [&](std::atomic<long>& rounds) {
    for (unsigned round = 0; window.open(); ++round) {
      velmo::tovu::json h;
      call(sweep, kCreateRecorder, kRecorderInfo, nullptr, &h);
      const std::string params = "{\"nativeHandle\":" + h.dump() + "}";
      EngineHandler& handler = raced.make();
      std::atomic<bool> setting{false};
      int set = TOVU_OK;
      std::thread setter([&] {
        setting = true;
        set = call(sweep, kSetRecorder, params.c_str(), &handler);
      });
      while (!setting.load()) std::this_thread::yield();
      for (unsigned i = 0; i < round % 40; ++i) std::this_thread::yield();
      velmo::tovu::json destroyed;
      if (call(sweep, kDestroyRecorder, params.c_str(), nullptr, &destroyed) != TOVU_OK || destroyed != 0) {
        failures.fetch_add(1);
      }
      handler.off = true;
      if (handler.active.load() != 0) stillRunning.fetch_add(1);
      setter.join();
      if (set != TOVU_OK) failures.fetch_add(1);
      rounds.fetch_add(1);
    }
  });
  window.add("that recorder's events", [&](std::atomic<long>& rounds) {
    while (window.open()) {
      trigger(sweep, kRecorderState, kRecorderStateData);
      rounds.fetch_add(1);
    }
  });

  const long operations = window.run([&]() -> std::string {
    if (delivered.load() == 0) return "recorder event delivered";
    if (setAndUnset.sum([](const EngineHandler& h) { return h.calls.load(); }) == 0) {
      return "call of a handler set by the handle";
    }
    return std::string();
  });
  call(engine, kDestroyRecorder, recorder.c_str());
  DestroyDebugApiEngine(engine);
  DestroyDebugApiEngine(sweep);

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(stillRunning.load(), 0) << "an unset or destroy returned while the handler it took off still ran";
  EXPECT_EQ(setAndUnset.sum([](const EngineHandler& h) { return h.lateCalls.load(); }), 0)
      << "a handler was called after its unset returned";
  EXPECT_EQ(raced.sum([](const EngineHandler& h) { return h.lateCalls.load(); }), 0)
      << "a handler was called after its recorder's destroy returned";
  std::printf("stress: %ld operations in %d s; %ld recorders created again, %ld recorder events delivered\n",
              operations, seconds(), recreated.load(), delivered.load());
}

// One plain engine of the shared-slot cycle, with its one handler. It is
// offered to the handlers once its owner has stopped calling it; whoever
// claims it destroys it.
struct PlainEngine {
  void* engine = nullptr;
  std::string recorder;  // its recorder's parameters
  EngineHandler* handler = nullptr;
  std::atomic<bool> claimed{false};
  std::atomic<bool> gone{false};
};

// Listed on a plain engine's media engine, recorder and music content
// centre. Every fourth call it claims the engine on offer, if any: its own
// (it then takes itself off the media engine, destroys the recorder and
// waits a few milliseconds first) or another's, and destroys it from inside
// the event.
class ClaimingHandler : public EngineHandler {
 public:
  ClaimingHandler(PlainEngine& mine, std::atomic<PlainEngine*>& offered, std::atomic<long>& ownDestroys,
                  std::atomic<long>& otherDestroys, std::atomic<long>& failures)
      : mine_(mine),
        offered_(offered),
        ownDestroys_(ownDestroys),
        otherDestroys_(otherDestroys),
        failures_(failures) {}

 protected:
  void act(EventParam*) override {
    if (calls.load() % 4 != 0) return;
    PlainEngine* victim = offered_.exchange(nullptr);
    if (!victim || victim->claimed.exchange(true)) return;
    if (victim == &mine_) {
      if (call(victim->engine, kUnregisterAudioFrame, "{}", this) != TOVU_OK) failures_.fetch_add(1);
      if (call(victim->engine, kDestroyRecorder, victim->recorder.c_str()) != TOVU_OK) failures_.fetch_add(1);
      // Meanwhile the SDK's side of those, left to the engine's thread, gets under way there.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    victim->handler->goneAt = destroyNoting(victim->engine, false);
    victim->gone = true;
    (victim == &mine_ ? ownDestroys_ : otherDestroys_).fetch_add(1);
  }

 private:
  PlainEngine& mine_;
  std::atomic<PlainEngine*>& offered_;
  std::atomic<long>& ownDestroys_;
  std::atomic<long>& otherDestroys_;
  std::atomic<long>& failures_;
};

// Plain engines on the SDK's shared slots (its one media engine, its one
// recorder, its one music content centre): two threads make engines that
// register there (some unregister again) and go, by their owner's destroy or
// from inside a handler, their own engine's or another's, while other
// threads raise those slots' events on the SDK engine. A handler hears
// nothing raised once its engine has gone, the SDK calls no freed bridge, and
// nothing hangs.
TEST(Stress, PlainEnginesOnSharedSlots) {
  SdkEngineHold hold;
  void* sdk = hold.sdk();
  ASSERT_NE(sdk, nullptr);
  Window window;
  std::atomic<long> failures{0};
  std::atomic<long> ownDestroys{0};
  std::atomic<long> otherDestroys{0};
  std::atomic<long> ownerDestroys{0};
  std::atomic<PlainEngine*> offered{nullptr};
  Kept<PlainEngine> engines[2];
  Kept<ClaimingHandler> handlers[2];
  for (int t = 0; t < 2; ++t) {
    window.add("plain engines registering on the shared slots and going", [&, t](std::atomic<long>& rounds) {
      for (unsigned i = 0; window.open(); ++i) {
        PlainEngine& e = engines[t].make();
        ClaimingHandler& h = handlers[t].make(e, offered, ownDestroys, otherDestroys, failures);
        e.handler = &h;
        e.engine = CreateTovuApiEngine(nullptr);
        auto answer = [&](const char* api, const char* params, void* handler, velmo::tovu::json* result = nullptr) {
          if (call(e.engine, api, params, handler, result) != TOVU_OK) failures.fetch_add(1);
        };
        answer(kRegisterAudioFrame, "{}", &h);
        velmo::tovu::json handle;
        answer(kCreateRecorder, kRecorderInfo, nullptr, &handle);
        e.recorder = "{\"nativeHandle\":" + handle.dump() + "}";
        answer(kSetRecorder, e.recorder.c_str(), &h);
        answer(kInitializeCentre, R"({"configuration":{}})", nullptr);
        answer(kRegisterCentre, "{}", &h);
        for (int k = 0; k < 4; ++k) answer("RtcEngine_getVersion_915cb25", "{}", nullptr);
        if (i % 3 == 0) answer(kUnregisterAudioFrame, "{}", &h);
        if (i % 3 == 1) answer(kUnsetRecorder, e.recorder.c_str(), &h);
        // On offer a while: its owner calls it no more unless it takes it back.
        offered.store(&e);
        for (int k = 0; k < 200 && !e.claimed.load(); ++k) std::this_thread::yield();
        PlainEngine* expected = &e;
        offered.compare_exchange_strong(expected, nullptr);
        if (!e.claimed.exchange(true)) {
          if (i % 2 == 0) answer(kDestroyRecorder, e.recorder.c_str(), nullptr);
          h.goneAt = destroyNoting(e.engine, false);
          e.gone = true;
          ownerDestroys.fetch_add(1);
        } else {
          while (!e.gone.load()) std::this_thread::yield();
        }
        rounds.fetch_add(1);
      }
    });
  }
  const char* const kSlotEvents[][2] = {
      {kAudioFrame, "{}"}, {kRecorderState, kRecorderStateData}, {kChartsResult, "{}"}};
  std::atomic<long> delivered{0};
  for (const auto& event : kSlotEvents) {
    window.add(std::string(event[0]) + " raised by the SDK", [&, event](std::atomic<long>& rounds) {
      while (window.open()) {
        if (triggerOnSdkNoting(sdk, event[0], event[1]) == TOVU_OK) delivered.fetch_add(1);
        rounds.fetch_add(1);
      }
    });
  }

  const long operations = window.run([&]() -> std::string {
    if (delivered.load() == 0) return "event delivered";
    if (ownDestroys.load() == 0) return "engine destroyed by a handler of its own";
    if (otherDestroys.load() == 0) return "engine destroyed by another engine's handler";
    if (ownerDestroys.load() == 0) return "engine destroyed by its owner";
    return std::string();
  });

  EXPECT_EQ(failures.load(), 0);
  long late = 0;
  for (const Kept<ClaimingHandler>& kept : handlers) late += kept.sum([](const ClaimingHandler& h) { return h.lateCalls.load(); });
  EXPECT_EQ(late, 0) << "a handler heard an event raised after its engine had gone";
  std::printf("stress: %ld operations in %d s; %ld events delivered; engines destroyed: %ld by a handler of their own, "
              "%ld by another engine's handler, %ld by their owner\n",
              operations, seconds(), delivered.load(), ownDestroys.load(), otherDestroys.load(), ownerDestroys.load());
}

// A slot handed over when its holder's last handler leaves: on the SDK's one
// recorder and one music content centre, an engine stays registered while,
// for each, a thread makes engines that take the slot over with a handler of
// their own and then let that handler go (the recorder's by an unset or by
// creating the recorder again, the centre's by an unregister), while another
// thread raises both slots' events. Once the last handler has left, the
// staying engine hears the slot's next event and the one that left does not.
TEST(Stress, SlotsHandedOverAsLastHandlersLeave) {
  SdkEngineHold hold;
  void* sdk = hold.sdk();
  ASSERT_NE(sdk, nullptr);
  Window window;
  std::atomic<long> failures{0};
  std::atomic<long> lost{0};
  void* staying = CreateTovuApiEngine(nullptr);
  ASSERT_NE(staying, nullptr);
  EngineHandler stayingHandler;
  velmo::tovu::json handle;
  ASSERT_EQ(call(staying, kCreateRecorder, kRecorderInfo, nullptr, &handle), TOVU_OK);
  const std::string recorder = "{\"nativeHandle\":" + handle.dump() + "}";
  ASSERT_EQ(call(staying, kSetRecorder, recorder.c_str(), &stayingHandler), TOVU_OK);
  ASSERT_EQ(call(staying, kInitializeCentre, R"({"configuration":{}})"), TOVU_OK);
  ASSERT_EQ(call(staying, kRegisterCentre, "{}", &stayingHandler), TOVU_OK);

  struct Slot {
    const char* name;
    const char* event;
    const char* data;
  };
  const Slot kSlots[] = {{"recorder", kRecorderState, kRecorderStateData}, {"music content centre", kChartsResult, "{}"}};
  // Whether the staying handler heard `slot`'s event that this thread raised.
  auto stayingHears = [&](const Slot& slot) {
    const long before = stayingHandler.calls.load();
    EventParam param = eventParam(slot.event, slot.data);
    return TriggerEventWithFakeRtcEngine(sdk, &param) == TOVU_OK && stayingHandler.calls.load() > before;
  };
  Kept<EngineHandler> leaving;
  std::atomic<long> handedOver{0};
  for (const Slot& slot : kSlots) {
    const bool isRecorder = slot.event == kRecorderState;
    window.add(std::string("engines taking the ") + slot.name + " and letting their last handler go",
               [&, slot, isRecorder](std::atomic<long>& rounds) {
                 for (unsigned i = 0; window.open(); ++i) {
                   void* engine = CreateTovuApiEngine(nullptr);
                   EngineHandler& handler = leaving.make();
                   auto answer = [&](const char* api, const char* params, void* h) {
                     if (call(engine, api, params, h) != TOVU_OK) failures.fetch_add(1);
                   };
                   if (isRecorder) {
                     answer(kCreateRecorder, kRecorderInfo, nullptr);
                     answer(kSetRecorder, recorder.c_str(), &handler);
                     if (i % 2 == 0) {
                       answer(kUnsetRecorder, recorder.c_str(), &handler);
                     } else {
                       answer(kCreateRecorder, kRecorderInfo, nullptr);  // its handlers are off once it returns
                     }
                   } else {
                     answer(kInitializeCentre, R"({"configuration":{}})", nullptr);
                     answer(kRegisterCentre, "{}", &handler);
                     answer("MusicContentCenter_unregisterEventHandler", "{}", &handler);
                   }
                   handler.off = true;
                   if (stayingHears(slot)) {
                     handedOver.fetch_add(1);
                   } else {
                     lost.fetch_add(1);
                   }
                   DestroyTovuApiEngine(engine);
                   rounds.fetch_add(1);
                 }
               });
  }
  window.add("both slots' events raised by the SDK", [&](std::atomic<long>& rounds) {
    for (unsigned i = 0; window.open(); ++i) {
      const Slot& slot = kSlots[i % 2];
      EventParam param = eventParam(slot.event, slot.data);
      TriggerEventWithFakeRtcEngine(sdk, &param);
      rounds.fetch_add(1);
    }
  });

  const long operations = window.run([] { return std::string(); });
  EXPECT_EQ(call(staying, kDestroyRecorder, recorder.c_str()), TOVU_OK);
  DestroyTovuApiEngine(staying);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(lost.load(), 0) << "the staying engine did not hear a slot whose holder's last handler had left";
  EXPECT_EQ(leaving.sum([](const EngineHandler& h) { return h.lateCalls.load(); }), 0)
      << "a handler was called after the call that took it off returned";
  std::printf("stress: %ld operations in %d s; %ld slots handed over as the last handler left\n", operations,
              seconds(), handedOver.load());
}


// ---------------------------------------------------------------------------
// Recorders that the SDK really ends, and engines that only handlers make

using tovu_test::EndingRecorderEngine;

constexpr const char* kStartRecording = "MediaRecorder_startRecording_94480b3";
constexpr const char* kStopRecording = "MediaRecorder_stopRecording";

// The stream's recorder, by the handle a create answers: "0" when it
// answered none, "" when the call failed.
std::string createRecorder(void* engine) {
  velmo::tovu::json handle;
  if (call(engine, kCreateRecorder, kRecorderInfo, nullptr, &handle) != TOVU_OK || !handle.is_string()) {
    return std::string();
  }
  return handle.get<std::string>();
}

bool answered(const std::string& handle) { return !handle.empty() && handle != "0"; }

std::string recorderParams(const std::string& handle) { return velmo::tovu::json{{"nativeHandle", handle}}.dump(); }

bool answersZero(void* engine, const char* api, const std::string& params, void* handler = nullptr) {
  velmo::tovu::json result;
  return call(engine, api, params.c_str(), handler, &result) == TOVU_OK && result == 0;
}

// Sets `handler` on the recorder, starts and stops it: whether each answered 0.
bool useRecorder(void* engine, const std::string& handle, void* handler) {
  const std::string params = recorderParams(handle);
  const velmo::tovu::json start{{"nativeHandle", handle}, {"config", velmo::tovu::json::object()}};
  return answersZero(engine, kSetRecorder, params, handler) && answersZero(engine, kStartRecording, start.dump()) &&
         answersZero(engine, kStopRecording, params);
}

// The destroys of the stream's recorder under way, the hosts' and the
// handlers'. Only a host's destroy has the SDK destroy the recorder while a
// handler runs (the SDK's side of a handler's own waits for that handler to
// return, and a create later in it takes the recorder back before then); a
// create inside a handler cannot wait for that, so one that met a host's
// destroy may answer none. One that met only another handler's destroy
// answers a recorder, which that destroy may take away before it is used.
class RecorderDestroys {
 public:
  enum By { kHost, kHandler, kNobody };

  // A destroy under way, or (made by nobody) a look at the others.
  class Scope {
   public:
    Scope(RecorderDestroys& all, By by) : all_(all), by_(by) {
      std::lock_guard<std::mutex> lock(all_.mutex_);
      for (int k = 0; k < 2; ++k) busy_[k] = all_.underWay_[k] > 0;
      if (by_ != kNobody) {
        ++all_.underWay_[by_];
        ++all_.begun_[by_];
      }
      for (int k = 0; k < 2; ++k) seen_[k] = all_.begun_[k];
    }
    ~Scope() {
      std::lock_guard<std::mutex> lock(all_.mutex_);
      if (by_ != kNobody) --all_.underWay_[by_];
    }
    // Whether another destroy made `by` was under way when this scope began, or began since.
    bool met(By by) const {
      std::lock_guard<std::mutex> lock(all_.mutex_);
      return busy_[by] || all_.begun_[by] != seen_[by];
    }

   private:
    RecorderDestroys& all_;
    const By by_;
    bool busy_[2] = {};
    long seen_[2] = {};
  };

 private:
  std::mutex mutex_;  // held for the counts only, never across a call of the library
  int underWay_[2] = {};
  long begun_[2] = {};
};

// Listens to an engine's events and to the stream's recorder. Each call, on
// the next engine in turn, creates the recorder, sets itself on it, starts
// and stops it; every other call first destroys it and creates it again at
// once. (Were every call to destroy, the handlers on the SDK's threads would
// hardly ever restart with no other handler's destroy under way.)
class RestartingHandler : public velmo::tovu::TovuEventHandler {
 public:
  RestartingHandler(const std::vector<void*>& engines, RecorderDestroys& destroys)
      : engines_(engines), destroys_(destroys) {}
  void onEvent(EventParam* param) override {
    const unsigned n = calls_.fetch_add(1);
    void* engine = engines_[n % engines_.size()];
    const bool restart = n % 2 == 0;
    const RecorderDestroys::Scope scope(destroys_, restart ? RecorderDestroys::kHandler : RecorderDestroys::kNobody);
    std::string handle = createRecorder(engine);
    bool working = answered(handle);
    if (restart) {
      working = answersZero(engine, kDestroyRecorder, recorderParams(handle)) && working;
      handle = createRecorder(engine);
      working = answered(handle) && working;
    }
    working = working && useRecorder(engine, handle, this);
    if (scope.met(RecorderDestroys::kHost)) return;
    if (!answered(handle)) faults.fetch_add(1);
    if (restart) restartsChecked[std::strcmp(param->event, kRecorderState) == 0].fetch_add(1);
    if (scope.met(RecorderDestroys::kHandler)) return;
    if (!working) faults.fetch_add(1);
    if (restart) restartsAlone.fetch_add(1);
  }
  std::atomic<long> restartsChecked[2] = {};  // restarts no host's destroy met: in engine, in recorder events
  std::atomic<long> restartsAlone{0};         // restarts no other destroy met
  std::atomic<long> faults{0};

 private:
  const std::vector<void*>& engines_;
  RecorderDestroys& destroys_;
  std::atomic<unsigned> calls_{0};
};

// Two of the SDK's threads delivering the live recorder's events; counts
// those that reached an observer.
void deliverRecorderEvents(Window& window, EndingRecorderEngine& sdk, std::atomic<long>& delivered) {
  for (int t = 0; t < 2; ++t) {
    window.add("the recorder's events delivered by the SDK's threads",
               [&window, &sdk, &delivered](std::atomic<long>& rounds) {
                 while (window.open()) {
                   if (sdk.deliverRecorderState()) delivered.fetch_add(1);
                   rounds.fetch_add(1);
                 }
               });
  }
}

// The SDK raises an engine event, over and over, while the window is open.
void raiseEngineEvents(Window& window, EndingRecorderEngine& sdk) {
  window.add("engine events raised by the SDK", [&window, &sdk](std::atomic<long>& rounds) {
    while (window.open()) {
      triggerOnSdkNoting(asSdk(sdk), kEvents[0]);
      rounds.fetch_add(1);
    }
  });
}

void expectNoEndedRecorderUsed(const EndingRecorderEngine& sdk) {
  EXPECT_EQ(sdk.lateCalls.load(), 0) << "calls reached a recorder the SDK had ended";
  EXPECT_EQ(sdk.destroyedAgain.load(), 0) << "the SDK was asked to destroy a recorder it had ended";
}

// Plain engines over one SDK engine whose recorders end, sharing the
// stream's recorder: host threads of two of them create it, use it and now
// and then destroy it, while handlers of the engine events raised on the SDK
// and of the recorder's own events (delivered by the SDK's threads, which
// its destroy waits for) destroy it and create it again at once. The SDK
// sees no call on an ended recorder and no second destroy; a create outside
// handlers always answers a recorder, and one inside a handler does unless a
// host's destroy met it; a handler's destroy and create again that no other
// destroy met answers a working recorder.
TEST(Stress, RecordersRestartedInsideHandlersAndOnHostThreads) {
  EndingRecorderEngine sdk;
  Window window;
  RecorderDestroys destroys;
  std::vector<void*> engines;
  for (int e = 0; e < 3; ++e) engines.push_back(CreateTovuApiEngine(asSdk(sdk)));
  Kept<RestartingHandler> restarters;
  std::vector<RestartingHandler*> handlers;
  for (void* engine : engines) {
    ASSERT_NE(engine, nullptr);
    RestartingHandler& handler = restarters.make(engines, destroys);
    handlers.push_back(&handler);
    ASSERT_EQ(call(engine, "RtcEngine_initialize_0320339", "{\"context\":{}}"), TOVU_OK);
    ASSERT_EQ(call(engine, kRegister, "{}", &handler), TOVU_OK);
    ASSERT_TRUE(useRecorder(engine, createRecorder(engine), &handler));
  }
  std::atomic<long> noneOutside{0};
  for (int t = 0; t < 2; ++t) {
    window.add("hosts creating, using and destroying the recorder", [&, t](std::atomic<long>& rounds) {
      for (unsigned i = 0; window.open(); ++i) {
        const std::string handle = createRecorder(engines[t]);
        if (!answered(handle)) noneOutside.fetch_add(1);
        useRecorder(engines[t], handle, handlers[t]);
        if (i % 4 == 0) {
          const RecorderDestroys::Scope scope(destroys, RecorderDestroys::kHost);
          call(engines[t], kDestroyRecorder, recorderParams(handle).c_str());
        }
        rounds.fetch_add(1);
      }
    });
  }
  std::atomic<long> delivered{0};
  raiseEngineEvents(window, sdk);
  deliverRecorderEvents(window, sdk, delivered);

  auto total = [&](long (*count)(const RestartingHandler&)) { return restarters.sum(count); };
  auto inEngineEvents = [](const RestartingHandler& h) { return h.restartsChecked[0].load(); };
  auto inRecorderEvents = [](const RestartingHandler& h) { return h.restartsChecked[1].load(); };
  auto alone = [](const RestartingHandler& h) { return h.restartsAlone.load(); };
  const long operations = window.run([&]() -> std::string {
    if (total(inEngineEvents) == 0) return "restart in an engine event that no host's destroy met";
    if (total(inRecorderEvents) == 0) return "restart in a recorder event that no host's destroy met";
    if (total(alone) == 0) return "restart that no other destroy met";
    return std::string();
  });
  expectNoEndedRecorderUsed(sdk);
  for (void* engine : engines) DestroyTovuApiEngine(engine);
  expectNoEndedRecorderUsed(sdk);
  EXPECT_EQ(sdk.alive.load(), 0) << "the library still holds a recorder of engines that have gone";
  EXPECT_EQ(noneOutside.load(), 0) << "a create outside handlers answered no recorder";
  EXPECT_EQ(total([](const RestartingHandler& h) { return h.faults.load(); }), 0)
      << "a create inside a handler answered no recorder though no host's destroy met it, or one that did not "
         "work though no other destroy met it";
  std::printf("stress: %ld operations in %d s; restarts inside handlers that no host's destroy met: %ld in engine "
              "events, %ld in recorder events; %ld that no other destroy met; %ld recorder events delivered\n",
              operations, seconds(), total(inEngineEvents), total(inRecorderEvents), total(alone), delivered.load());
}

// Over an SDK engine whose recorders end: two host threads each create the
// stream's recorder, set a fresh handler by its handle, unset it and free it
// whatever the unset answered, while another destroys the recorder by its
// handle and creates it again and the SDK's threads deliver its events. Once
// an unset made outside handlers has returned, its handler is neither called
// nor running (under ASan a late call is a use after free).
TEST(Stress, RecorderUnsetsRacingItsDestroysFreeTheirHandlers) {
  EndingRecorderEngine sdk;
  Window window;
  void* engine = CreateTovuApiEngine(asSdk(sdk));
  ASSERT_NE(engine, nullptr);
  std::atomic<long> noneOutside{0};
  std::atomic<long> stillRunning{0};
  std::atomic<long> late{0};
  std::atomic<long> heard{0};
  for (int t = 0; t < 2; ++t) {
    window.add("handlers set by the handle, unset and freed", [&](std::atomic<long>& rounds) {
      while (window.open()) {
        const std::string handle = createRecorder(engine);
        if (!answered(handle)) noneOutside.fetch_add(1);
        const std::string params = recorderParams(handle);
        auto* handler = new EngineHandler();
        call(engine, kSetRecorder, params.c_str(), handler);
        for (int i = 0; i < 4; ++i) call(engine, kStopRecording, params.c_str());
        call(engine, kUnsetRecorder, params.c_str(), handler);
        handler->off = true;
        if (handler->active.load() != 0) stillRunning.fetch_add(1);
        late.fetch_add(handler->lateCalls.load());
        heard.fetch_add(handler->calls.load());
        delete handler;
        rounds.fetch_add(1);
      }
    });
  }
  window.add("the recorder destroyed by its handle and created again", [&](std::atomic<long>& rounds) {
    std::string handle = createRecorder(engine);
    while (window.open()) {
      call(engine, kDestroyRecorder, recorderParams(handle).c_str());
      handle = createRecorder(engine);
      if (!answered(handle)) noneOutside.fetch_add(1);
      rounds.fetch_add(1);
    }
  });
  std::atomic<long> delivered{0};
  deliverRecorderEvents(window, sdk, delivered);

  const long operations = window.run([&]() -> std::string {
    if (heard.load() == 0) return "call of a handler set by the handle";
    return std::string();
  });
  DestroyTovuApiEngine(engine);
  expectNoEndedRecorderUsed(sdk);
  EXPECT_EQ(noneOutside.load(), 0) << "a create outside handlers answered no recorder";
  EXPECT_EQ(stillRunning.load(), 0) << "an unset returned while the handler it took off still ran";
  EXPECT_EQ(late.load(), 0) << "a handler was called after its unset returned";
  std::printf("stress: %ld operations in %d s; %ld recorder events delivered, %ld of them to handlers unset and "
              "freed since\n",
              operations, seconds(), delivered.load(), heard.load());
}

// The while a handler of the part below works on, and a host waits for it to
// be called and to see a restart: the chance a fault gets to show. A handler
// whose use ends while it runs is seen running then only if the call that
// ended it does not wait for it; where the call rightly waits, the handler
// returns once this has passed, so a loaded machine can only make the fault
// miss its chance, never make a right answer look wrong. The part repeats it
// round after round.
constexpr std::chrono::milliseconds kChanceToShow(5);
// Meanwhile they look again after this (a loop of yields would take the CPU
// from the threads that restart the recorder on a loaded machine).
constexpr std::chrono::microseconds kGlance(100);

// The engines of the part below, which share the stream's recorder, and the
// restarts of that recorder made inside handlers, by engine.
constexpr size_t kSharingEngines = 3;
struct RecorderRestarts {
  std::atomic<long> ofEngine[kSharingEngines] = {};
  std::atomic<long> inEvents[2] = {};  // in engine events, in recorder events
};

// Listens to an engine's events and to the stream's recorder. Each call, on
// the next engine in turn (the SDK raises its engine events to one of them
// only), destroys the recorder by its handle and creates it again at once
// (the handle then names a new wrapper there, the old one's teardown left
// to that engine's deferred thread), sets itself on it, starts and stops it.
class HandleRestartingHandler : public velmo::tovu::TovuEventHandler {
 public:
  HandleRestartingHandler(const std::vector<void*>& engines, RecorderRestarts& restarts)
      : engines_(engines), restarts_(restarts) {}
  void onEvent(EventParam* param) override {
    const size_t e = calls_.fetch_add(1) % engines_.size();
    void* engine = engines_[e];
    const std::string handle = createRecorder(engine);
    // None while a host's destroy has the SDK destroy it.
    if (!answered(handle)) return;
    call(engine, kDestroyRecorder, recorderParams(handle).c_str());
    const std::string again = createRecorder(engine);
    restarts_.ofEngine[e].fetch_add(1);
    restarts_.inEvents[std::strcmp(param->event, kRecorderState) == 0].fetch_add(1);
    if (answered(again)) useRecorder(engine, again, this);
  }

 private:
  const std::vector<void*>& engines_;
  RecorderRestarts& restarts_;
  std::atomic<unsigned> calls_{0};
};

// Listens to an engine's events: each call, on the next engine in turn,
// makes a player, listens to it and destroys it from inside the event. The
// SDK's side of that keeps the engine's deferred thread busy, where the
// library's own teardown of a recorder's old wrapper waits its turn.
class PlayerDestroyingHandler : public velmo::tovu::TovuEventHandler {
 public:
  explicit PlayerDestroyingHandler(const std::vector<void*>& engines) : engines_(engines) {}
  void onEvent(EventParam*) override {
    void* engine = engines_[calls_.fetch_add(1) % engines_.size()];
    velmo::tovu::json id;
    if (call(engine, kCreatePlayer, "{}", nullptr, &id) != TOVU_OK || !id.is_number()) {
      failures.fetch_add(1);
      return;
    }
    const std::string player = "{\"playerId\":" + id.dump() + "}";
    if (call(engine, kRegisterSource, player.c_str(), this) != TOVU_OK) failures.fetch_add(1);
    if (!answersZero(engine, kDestroyPlayer, player)) failures.fetch_add(1);
    destroyed.fetch_add(1);
  }
  std::atomic<long> destroyed{0};
  std::atomic<long> failures{0};

 private:
  const std::vector<void*>& engines_;
  std::atomic<unsigned> calls_{0};
};

// What a host's handler leaves behind once it is freed: the host marks it
// freed as soon as the call that ended its use has returned, then frees the
// handler; a call of the handler that finds it so, or is still running then,
// is counted. It lives to the end of the test, the handler does not.
struct HandlerLife {
  explicit HandlerLife(size_t endedBy) : end(endedBy) {}
  const size_t end;  // the row of kHandlerEnds that ended its use
  std::atomic<bool> freed{false};
  std::atomic<bool> sawRestart{false};  // a call of it saw its engine's recorder restarted
  std::atomic<int> active{0};
  std::atomic<long> calls{0};
  std::atomic<long> late{0};  // calls that began or ended once it was freed
};

// A handler that a host thread sets by the recorder's handle and frees once
// it has ended its use. Each call works on until its life is marked freed or
// kChanceToShow has passed, noting whether its engine's recorder was
// restarted meanwhile. It reads its life once, on entry: by the end of a
// late call the handler may be gone (a fault, which ASan reports).
class FreedHandler : public velmo::tovu::TovuEventHandler {
 public:
  FreedHandler(HandlerLife& life, const std::atomic<long>& restarts) : life_(life), restarts_(restarts) {}
  void onEvent(EventParam*) override {
    HandlerLife& life = life_;
    const std::atomic<long>& restarts = restarts_;
    life.active.fetch_add(1);
    bool late = life.freed.load();
    const long before = restarts.load();
    life.calls.fetch_add(1);
    const auto limit = Clock::now() + kChanceToShow;
    while (!life.freed.load() && Clock::now() < limit) {
      if (restarts.load() != before) life.sawRestart = true;
      std::this_thread::sleep_for(kGlance);
    }
    late = late || life.freed.load();
    if (late) life.late.fetch_add(1);
    life.active.fetch_sub(1);
  }

 private:
  HandlerLife& life_;
  const std::atomic<long>& restarts_;
};

// The ways a host thread ends the use of a handler it set by the recorder's
// handle; once the last call has returned, whatever it answered, the
// handler may be freed.
struct HandlerEnd {
  const char* name;
  const char* calls[2];  // made in turn; null for none
};

const HandlerEnd kHandlerEnds[] = {
    {"unset", {kUnsetRecorder, nullptr}},
    {"destroy", {kDestroyRecorder, nullptr}},
    {"destroy and a second destroy", {kDestroyRecorder, kDestroyRecorder}},
};
constexpr size_t kHandlerEndCount = sizeof(kHandlerEnds) / sizeof(kHandlerEnds[0]);

// Over an SDK engine whose recorders end, three plain engines sharing the
// stream's recorder: handlers of each engine's events raised on the SDK and
// of the recorder's own events destroy the recorder by its handle and create
// it again, and handlers destroy players there, which keeps the engine's
// deferred thread busy. Meanwhile host threads, outside handlers, create the
// recorder, set a fresh handler by its handle and, once a call of it has
// seen the recorder restarted (so that the handle names a newer wrapper than
// the one running it), end its use by an unset, a destroy, or a destroy and
// a second destroy, then free the handler as soon as that returns, whatever
// it answered. None of those handlers runs once freed (under ASan a late
// call is a use after free), the SDK sees no call on an ended recorder and
// no second destroy, and nothing hangs.
TEST(Stress, HandlersFreedOnceTheirHandleIsUnsetOrDestroyedWhileHandlersRestartIt) {
  EndingRecorderEngine sdk;
  Window window;
  std::vector<void*> engines;
  for (size_t e = 0; e < kSharingEngines; ++e) engines.push_back(CreateTovuApiEngine(asSdk(sdk)));
  RecorderRestarts restarts;
  Kept<HandleRestartingHandler> restarters;
  Kept<PlayerDestroyingHandler> busy;
  for (void* engine : engines) {
    ASSERT_NE(engine, nullptr);
    HandleRestartingHandler& restarter = restarters.make(engines, restarts);
    ASSERT_EQ(call(engine, "RtcEngine_initialize_0320339", "{\"context\":{}}"), TOVU_OK);
    ASSERT_EQ(call(engine, kRegister, "{}", &restarter), TOVU_OK);
    ASSERT_EQ(call(engine, kRegister, "{}", &busy.make(engines)), TOVU_OK);
    ASSERT_TRUE(useRecorder(engine, createRecorder(engine), &restarter));
  }

  Kept<HandlerLife> lives;
  std::atomic<long> runningWhenFreed[kHandlerEndCount] = {};
  std::atomic<long> noneOutside{0};
  for (size_t t = 0; t < 2; ++t) {
    window.add("hosts setting a handler by the handle, ending its use and freeing it", [&, t](std::atomic<long>& rounds) {
      for (size_t i = t; window.open(); ++i) {
        const size_t e = i % engines.size();
        const size_t end = (i / engines.size()) % kHandlerEndCount;
        const std::string handle = createRecorder(engines[e]);
        if (!answered(handle)) noneOutside.fetch_add(1);
        const std::string params = recorderParams(handle);
        HandlerLife& life = lives.make(end);
        auto* handler = new FreedHandler(life, restarts.ofEngine[e]);
        call(engines[e], kSetRecorder, params.c_str(), handler);
        call(engines[e], kStopRecording, params.c_str());
        const auto limit = Clock::now() + kChanceToShow;
        while (!life.sawRestart.load() && Clock::now() < limit) std::this_thread::sleep_for(kGlance);
        for (const char* api : kHandlerEnds[end].calls) {
          if (api) call(engines[e], api, params.c_str(), api == kUnsetRecorder ? handler : nullptr);
        }
        life.freed = true;
        if (life.active.load() != 0) runningWhenFreed[end].fetch_add(1);
        delete handler;
        rounds.fetch_add(1);
      }
    });
  }
  std::atomic<long> delivered{0};
  raiseEngineEvents(window, sdk);
  deliverRecorderEvents(window, sdk, delivered);

  auto endedWhileRunning = [&](size_t end) {
    return lives.sum([end](const HandlerLife& l) { return l.end == end && l.sawRestart.load() ? 1L : 0L; });
  };
  auto playersDestroyed = [&] { return busy.sum([](const PlayerDestroyingHandler& h) { return h.destroyed.load(); }); };
  const long operations = window.run([&]() -> std::string {
    for (size_t end = 0; end < kHandlerEndCount; ++end) {
      if (endedWhileRunning(end) == 0) {
        return std::string(kHandlerEnds[end].name) + " of a handle whose handler saw it restarted in a call";
      }
    }
    if (restarts.inEvents[1].load() == 0) return "restart inside a handler of a recorder event";
    if (playersDestroyed() == 0) return "player destroyed inside a handler";
    return std::string();
  });
  expectNoEndedRecorderUsed(sdk);
  tovu_test::runWithin(120, [&] {
    for (void* engine : engines) DestroyTovuApiEngine(engine);
  });
  expectNoEndedRecorderUsed(sdk);
  for (size_t end = 0; end < kHandlerEndCount; ++end) {
    EXPECT_EQ(runningWhenFreed[end].load(), 0)
        << "a handler still ran once the " << kHandlerEnds[end].name << " of its handle had returned";
    EXPECT_EQ(lives.sum([end](const HandlerLife& l) { return l.end == end ? l.late.load() : 0L; }), 0)
        << "a handler was called once the " << kHandlerEnds[end].name << " of its handle had returned";
  }
  EXPECT_EQ(noneOutside.load(), 0) << "a create outside handlers answered no recorder";
  EXPECT_EQ(busy.sum([](const PlayerDestroyingHandler& h) { return h.failures.load(); }), 0);
  std::printf("stress: %ld operations in %d s; %ld recorder events delivered; handlers whose call saw the recorder "
              "restarted, then freed after an unset %ld, a destroy %ld, two destroys %ld; restarts inside handlers "
              "%ld in engine events, %ld in recorder events; %ld players destroyed inside handlers\n",
              operations, seconds(), delivered.load(), endedWhileRunning(0), endedWhileRunning(1),
              endedWhileRunning(2), restarts.inEvents[0].load(), restarts.inEvents[1].load(), playersDestroyed());
}

// Makes an API engine, on the host's own SDK engine or the shared one in
// turn, and destroys it from inside the event: the rest of the destroy goes
// on a thread of the library's.
class EngineMakingHandler : public velmo::tovu::TovuEventHandler {
 public:
  explicit EngineMakingHandler(void* sdk) : sdk_(sdk) {}
  void onEvent(EventParam*) override {
    void* engine = CreateTovuApiEngine(calls_.fetch_add(1) % 2 == 0 ? sdk_ : nullptr);
    if (!engine) {
      failures.fetch_add(1);
      return;
    }
    if (call(engine, kCreatePlayer) != TOVU_OK) failures.fetch_add(1);
    DestroyTovuApiEngine(engine);
    destroyed.fetch_add(1);
  }
  std::atomic<long> destroyed{0};
  std::atomic<long> failures{0};

 private:
  void* sdk_;
  std::atomic<unsigned> calls_{0};
};

// The process's threads and memory mappings, -1 where /proc tells neither: a
// thread left unjoined keeps its stack mapped once it has ended.
long threadCount() {
  std::error_code error;
  long n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    ++n;
  }
  return error ? -1 : n;
}

long mappingCount() {
  std::ifstream maps("/proc/self/maps");
  if (!maps) return -1;
  long n = 0;
  for (std::string line; std::getline(maps, line);) ++n;
  return n;
}

// Whether the process's mappings grow with the threads it has run, joined or
// not: ThreadSanitizer maps its bookkeeping for each thread it sees and keeps
// it for threads to come. It reports any thread left unjoined at exit itself.
constexpr bool kMappingsGrowWithThreadsRun = tovu_test::kThreadSanitizer;

// One core this process may run on (the last of them), -1 where the system
// does not tell; and the pinning of the calling thread to it, where the
// system allows (Linux). Elsewhere threads run where the system puts them.
int lastAllowedCore() {
#if defined(__linux__)
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return -1;
  for (int core = CPU_SETSIZE - 1; core >= 0; --core) {
    if (CPU_ISSET(core, &allowed)) return core;
  }
#endif
  return -1;
}

void pinTo(int core) {
#if defined(__linux__)
  if (core < 0) return;
  cpu_set_t only;
  CPU_ZERO(&only);
  CPU_SET(core, &only);
  pthread_setaffinity_np(pthread_self(), sizeof(only), &only);
#else
  (void)core;
#endif
}

// Engines made and destroyed only inside handlers, on the events of
// `eventThreads` threads at once, and no host waiting for those destroys
// until the end, or (`hostWaits`) a host waiting for them again and again
// meanwhile: the library joins the threads it hands them to by itself, so
// its threads and their mappings do not grow with the destroys, the line of
// destroys waiting for a thread stays within its bound however many threads
// hand them off, and every wait returns. The event threads share one core
// with a host thread that keeps it busy (the threads of the destroys start
// there too, and get little of it), while another thread watches the
// process's live threads: their peak stays a few dozen above the start and
// the event threads however many engines come and go. No handler waits for
// a destroy, so no held handler needs the pool's way outs; they are made
// impossible, as a starved core would otherwise bring them (each handler
// let go there adds one past the bound).
void engineFlood(int eventThreads, bool hostWaits) {
  struct NoWayOut {
    NoWayOut() { velmo::tovu::setApiEngineTeardownStillness(std::chrono::hours(24), std::chrono::hours(24)); }
    ~NoWayOut() {
      velmo::tovu::setApiEngineTeardownStillness(velmo::tovu::kTeardownStill, velmo::tovu::kTeardownStillMost);
    }
  } noWayOut;
  velmo::rtc::FakeIRtcEngine own;
  Window window;
  void* engine = makeDebugEngine();
  ASSERT_NE(engine, nullptr);
  EngineMakingHandler maker(asSdk(own));
  ASSERT_EQ(call(engine, kRegister, "{}", &maker), TOVU_OK);
  const long threads = threadCount();
  const long mappings = mappingCount();
  const int core = lastAllowedCore();
  velmo::tovu::takeApiEngineTeardownLinePeak();
  for (int t = 0; t < eventThreads; ++t) {
    window.add("events whose handlers make an engine and destroy it", [&](std::atomic<long>& rounds) {
      pinTo(core);
      while (window.open()) {
        trigger(engine, kEvents[0]);
        rounds.fetch_add(1);
      }
    });
  }
  window.add("a host busy on the core of those events", [&](std::atomic<long>& rounds) {
    pinTo(core);
    rounds.fetch_add(1);
    // Spins: it never gives the core up of its own accord.
    while (window.open()) {
    }
  });
  std::atomic<long> peak{threads};
  window.add("the process's live threads watched", [&](std::atomic<long>& rounds) {
    while (window.open()) {
      const long now = threadCount();
      if (now > peak.load()) peak = now;
      rounds.fetch_add(1);
    }
  });
  if (hostWaits) {
    window.add("the host's waits for the destroys", [&](std::atomic<long>& rounds) {
      while (window.open()) {
        AwaitTovuApiEngineDestroys();
        rounds.fetch_add(1);
      }
    });
  }

  // The mappings' slack: glibc's malloc gives threads up to eight arenas a
  // core, two mappings each, and keeps them. Enough destroys that a stack
  // left for each (two mappings) would show well above it. The threads'
  // peak: the window's own, the few that run the destroys and their
  // engines' workers, but not one for each engine made.
  const long threadSlack = 8;
  const long peakSlack = eventThreads + 30;
  const long mappingSlack = 32 + 16 * static_cast<long>(std::thread::hardware_concurrency());
  const long operations = window.run([&]() -> std::string {
    return maker.destroyed.load() < 2 * mappingSlack ? "engine destroys inside handlers outnumbering the slack"
                                                     : std::string();
  });
  const size_t linePeak = velmo::tovu::takeApiEngineTeardownLinePeak();
  // The bound, and one destroy for each event thread that waits for its
  // handler's delivery to end and is queued again, first.
  EXPECT_LE(linePeak, velmo::tovu::kTeardownLine + static_cast<size_t>(eventThreads))
      << "destroys waiting in line at the peak, handed off by " << eventThreads << " threads";
  if (threads > 0 && mappings > 0) {
    EXPECT_LE(peak.load(), threads + peakSlack)
        << "while " << maker.destroyed.load() << " engine destroys were handed off, live threads peaked at "
        << peak.load() << " from " << threads;
    const auto limit = Clock::now() + std::chrono::seconds(60);
    auto settled = [&] {
      return threadCount() <= threads + threadSlack &&
             (kMappingsGrowWithThreadsRun || mappingCount() <= mappings + mappingSlack);
    };
    while (!settled() && Clock::now() < limit) std::this_thread::yield();
    EXPECT_TRUE(settled()) << "after " << maker.destroyed.load() << " engine destroys handed off: threads " << threads
                           << " -> " << threadCount() << ", mappings " << mappings << " -> " << mappingCount();
  }
  // Before the host's engine goes: the destroys under way use it.
  tovu_test::runWithin(120, [] { AwaitTovuApiEngineDestroys(); });
  EXPECT_EQ(call(engine, kUnregister, "{}", &maker), TOVU_OK);
  DestroyDebugApiEngine(engine);
  EXPECT_EQ(maker.failures.load(), 0);
  std::printf("stress: %ld operations in %d s; %ld engines made and destroyed inside handlers on %d threads; line's "
              "peak %zu; threads %ld -> %ld (at most %ld meanwhile), mappings %ld -> %ld\n",
              operations, seconds(), maker.destroyed.load(), eventThreads, linePeak, threads, threadCount(),
              peak.load(), mappings, mappingCount());
}

TEST(Stress, EnginesMadeAndDestroyedOnlyInsideHandlers) { engineFlood(2, false); }

// Thirty-two threads hand destroys off, beside a host that waits for them.
TEST(Stress, EnginesHandedOffFromThirtyTwoThreadsWhileTheHostWaits) { engineFlood(32, true); }

// An SDK engine that gives a destroyed player's id to the next player it
// makes, as an SDK may: the lowest of a few ids that no live player has
// (none when all are taken). Its players' destroy waits for the deliveries
// through them, as a real SDK's does.
class PlayerIdsAgainEngine : public velmo::rtc::FakeIRtcEngine {
 public:
  static constexpr int kFirstId = 1000;
  static constexpr int kIds = 3;

  velmo::rtc::RefPtr<velmo::rtc::IMediaPlayer> createMediaPlayer() override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < kIds; ++i) {
      if (players_[i]) continue;
      players_[i] = velmo::rtc::RefPtr<velmo::rtc::FakeIMediaPlayer>(new velmo::rtc::FakeIMediaPlayer(kFirstId + i));
      return velmo::rtc::RefPtr<velmo::rtc::IMediaPlayer>(players_[i]);
    }
    return velmo::rtc::RefPtr<velmo::rtc::IMediaPlayer>();
  }
  // The id is free from the start of the destroy, which then waits for the
  // deliveries through the player.
  int destroyMediaPlayer(velmo::rtc::RefPtr<velmo::rtc::IMediaPlayer> player) override {
    velmo::rtc::RefPtr<velmo::rtc::FakeIMediaPlayer> gone;  // let go after the lock
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& live : players_) {
        if (live.get() == player.get()) gone.swap(live);
      }
    }
    return velmo::rtc::FakeIRtcEngine::destroyMediaPlayer(player);
  }
  // The SDK's thread: a source event through every live player.
  void deliver() {
    std::vector<velmo::rtc::RefPtr<velmo::rtc::FakeIMediaPlayer>> live;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& p : players_) {
        if (p) live.push_back(p);
      }
    }
    for (const auto& p : live) {
      if (const auto use = p->useSourceObserver()) use.get()->onCompleted();
    }
  }

 private:
  std::mutex mutex_;
  velmo::rtc::RefPtr<velmo::rtc::FakeIMediaPlayer> players_[kIds];
};

// On every event, destroys the next of the few players' ids (inside a
// handler: at once, the SDK's destroy waiting for the deliveries).
class PlayerIdDestroyer : public EngineHandler {
 public:
  explicit PlayerIdDestroyer(void* engine) : engine_(engine) {}

 protected:
  void act(EventParam*) override {
    const int id = PlayerIdsAgainEngine::kFirstId + static_cast<int>(next_.fetch_add(1) % PlayerIdsAgainEngine::kIds);
    call(engine_, kDestroyPlayer, ("{\"playerId\":" + std::to_string(id) + "}").c_str());
  }

 private:
  void* const engine_;
  std::atomic<unsigned> next_{0};
};

// Works on, on each call, for kChanceToShow or until its host took it off.
class LingeringHandler : public EngineHandler {
 protected:
  void act(EventParam*) override {
    const auto until = Clock::now() + kChanceToShow;
    while (!off.load() && Clock::now() < until) std::this_thread::sleep_for(kGlance);
  }
};

// Players whose ids the SDK gives out again: two host threads each make a
// player, put a fresh handler on it by its id (which works on a while on
// each event), take it off by the id and free it whatever the call answered, while handlers destroy the players by
// their ids and the SDK's thread delivers through every live player. Once
// an unregistration by the id has returned outside handlers, the handler it
// took off runs and is called no more, through whichever player the id
// named before (under ASan a late call is a use after free).
TEST(Stress, PlayerIdsGivenOutAgainWhileHandlersDestroyThem) {
  PlayerIdsAgainEngine sdk;
  Window window;
  void* engine = CreateTovuApiEngine(asSdk(sdk));
  ASSERT_NE(engine, nullptr);
  void* host = makeDebugEngine();
  ASSERT_NE(host, nullptr);
  PlayerIdDestroyer destroyer(engine);
  ASSERT_EQ(call(host, kRegister, "{}", &destroyer), TOVU_OK);
  std::atomic<long> stillRunning{0};
  std::atomic<long> late{0};
  std::atomic<long> heard{0};
  for (int t = 0; t < 2; ++t) {
    window.add("handlers put on by a player's id, taken off by it and freed", [&](std::atomic<long>& rounds) {
      while (window.open()) {
        velmo::tovu::json id;
        call(engine, kCreatePlayer, "{}", nullptr, &id);
        if (!id.is_number_integer() || id.get<int>() < PlayerIdsAgainEngine::kFirstId) {
          // Every id is taken: the handlers' destroys free one.
          std::this_thread::yield();
          continue;
        }
        const std::string params = "{\"playerId\":" + std::to_string(id.get<int>()) + "}";
        auto* handler = new LingeringHandler();
        call(engine, kRegisterSource, params.c_str(), handler);
        // A while for the deliveries to reach it.
        for (int i = 0; i < 4; ++i) call(engine, "MediaPlayer_getPlayoutVolume_9cfaa7e", params.c_str());
        call(engine, kUnregisterSource, params.c_str(), handler);
        handler->off = true;
        if (handler->active.load() != 0) stillRunning.fetch_add(1);
        late.fetch_add(handler->lateCalls.load());
        heard.fetch_add(handler->calls.load());
        delete handler;
        rounds.fetch_add(1);
      }
    });
  }
  window.add("events whose handler destroys the players by their ids", [&](std::atomic<long>& rounds) {
    while (window.open()) {
      trigger(host, kEvents[0]);
      rounds.fetch_add(1);
    }
  });
  window.add("the SDK's deliveries through every live player", [&](std::atomic<long>& rounds) {
    while (window.open()) {
      sdk.deliver();
      rounds.fetch_add(1);
    }
  });

  const long operations = window.run([&]() -> std::string {
    if (heard.load() == 0) return "call of a handler put on by the id";
    if (destroyer.calls.load() == 0) return "destroy by the id inside a handler";
    return std::string();
  });
  EXPECT_EQ(call(host, kUnregister, "{}", &destroyer), TOVU_OK);
  DestroyDebugApiEngine(host);
  DestroyTovuApiEngine(engine);
  EXPECT_EQ(stillRunning.load(), 0) << "an unregistration by the id returned while the handler it took off still ran";
  EXPECT_EQ(late.load(), 0) << "a handler was called after its unregistration by the id returned";
  std::printf("stress: %ld operations in %d s; %ld players destroyed by their ids inside handlers, %ld events heard "
              "by handlers taken off and freed since\n",
              operations, seconds(), destroyer.calls.load(), heard.load());
}

}  // namespace
