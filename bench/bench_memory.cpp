// Memory over a million calls, a million triggers, a hundred thousand
// players opened on a media source and destroyed, and twenty thousand debug
// engines made and destroyed one after another, logging off: the resident
// set size after a warm-up and after the run, in KiB, as the counters
// rss_before_kib and rss_after_kib. The two stay the same when nothing
// accumulates per call, player or engine. The engine churn also reports the
// milliseconds per engine over its first and its last thousand engines
// (ms_per_engine_first, ms_per_engine_last), which stay alike when an
// engine's cost does not grow with the engines made before it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>

#include "bench_support.h"
#include "fake_handler_slot.h"
#include "tovu_debug.h"
#include "tovu_json.h"
#include "tovu_logger.h"
#include "velmo_tovu.h"
#include "velmo_tovu_debug.h"

namespace {

using namespace velmo::tovu;

constexpr int kLogOff = 6;
constexpr int kLogInfo = 2;
constexpr int kMillion = 1000000;
constexpr int kPlayerCycles = 100000;
constexpr int kWarmUp = 10000;
constexpr int kEngineCycles = 20000;
constexpr int kEngineWindow = 1000;

void onEvent(EventParam*) {}
CEventHandler g_callbacks = {onEvent};

// Calls go to a plain engine (a debug engine remembers every call it
// answered, by design); triggers need a debug engine.
struct Engine {
  explicit Engine(bool debug) {
    engine = debug ? CreateDebugApiEngine() : CreateTovuApiEngine(nullptr);
    debug_ = debug;
    handler = CreateTovuEventHandler(&g_callbacks);
    call("RtcEngine_initialize_0320339", R"({"context":{"appId":"bench-app"}})");
    call("RtcEngine_registerEventHandler_5fc0465",
         "{\"event\":" + std::to_string(reinterpret_cast<uintptr_t>(handler)) + "}");
  }
  ~Engine() {
    if (debug_) {
      DestroyDebugApiEngine(engine);
    } else {
      DestroyTovuApiEngine(engine);
    }
    DestroyTovuEventHandler(handler);
  }
  int call(const char* api, const std::string& params) {
    return bench::callApi(engine, api, params, result);
  }
  int trigger(const char* event, const std::string& text) {
    return bench::triggerEvent(engine, event, text);
  }
  void* engine = nullptr;
  void* handler = nullptr;
  bool debug_ = false;
  char result[TOVU_RESULT_BUFFER_SIZE];
};

template <typename Step>
void runMillion(benchmark::State& state, bool debug, Step step, int count = kMillion) {
  Engine engine(debug);
  // After initialize, which sets the level from the engine's log settings.
  setLogLevel(kLogOff);
  for (auto _ : state) {
    for (int i = 0; i < kWarmUp; ++i) step(engine, i);
    const double before = bench::residentKiB();
    for (int i = 0; i < count; ++i) step(engine, i);
    state.counters["rss_before_kib"] = before;
    state.counters["rss_after_kib"] = bench::residentKiB();
  }
  setLogLevel(kLogInfo);
}

// Different channel names and uids each time, so that no answer repeats.
void BM_MillionCalls(benchmark::State& state) {
  runMillion(state, false, [](Engine& e, int i) {
    e.call("RtcEngine_joinChannel_f097389", "{\"token\":\"t\",\"channelId\":\"c" + std::to_string(i % 977) +
                                                "\",\"info\":\"\",\"uid\":" + std::to_string(i) + "}");
    e.call("RtcEngine_getUserInfoByUid_6b7aee8", "{\"uid\":" + std::to_string(i) + "}");
  });
}

void BM_MillionTriggers(benchmark::State& state) {
  runMillion(state, true, [](Engine& e, int i) {
    e.trigger("RtcEngineEventHandler_onJoinChannelSuccess_ee6b011",
              "{\"channel\":\"c" + std::to_string(i % 977) + "\",\"uid\":" + std::to_string(i) + ",\"elapsed\":1}");
  });
}

// Each player gets the engine's data provider through its media source; the
// provider must go with the player the SDK destroyed.
void BM_PlayerChurnWithMediaSource(benchmark::State& state) {
  runMillion(
      state, false,
      [](Engine& e, int) {
        e.call("RtcEngine_createMediaPlayer", "{}");
        json created;
        jsonParse(e.result, std::strlen(e.result), created);
        const std::string player = "{\"playerId\":" + std::to_string(created.value("result", 0));
        e.call("MediaPlayer_openWithMediaSource_3c11499",
               player + ",\"source\":{\"url\":\"clip.mp4\"},\"event\":" +
                   std::to_string(reinterpret_cast<uintptr_t>(e.handler)) + "}");
        e.call("RtcEngine_destroyMediaPlayer_328a49b", player + "}");
      },
      kPlayerCycles);
}

// One debug engine's life, the same in every round: initialized (with the
// log off, which initialize would otherwise set from its context), an engine
// event handler, a player with a source observer, a media engine audio frame
// observer and a recorder with an observer, then destroyed. The debug engine
// remembers every distinct call for the whole process, by design, so the two
// calls that must name this round's player or recorder go to its inner engine
// unremembered, as its client; every other call has the same parameters in
// every round. `event` names the handler ("event":<address>). Answers whether
// every call did what it should: a round that did less would measure nothing.
bool debugEngineLife(const std::string& event) {
  char result[TOVU_RESULT_BUFFER_SIZE];
  void* engine = CreateDebugApiEngine();
  velmo::rtc::IRtcEngine* rtcEngine = nullptr;
  uint64_t client = 0;
  if (!DebugApiEngine::rtcEngineOf(static_cast<TovuApiEngine*>(engine), rtcEngine, client)) return false;
  void* inner = static_cast<DebugApiEngine*>(static_cast<TovuApiEngine*>(engine))->innerEngine();
  bool ok = true;
  auto call = [&](void* target, const char* api, const std::string& params) {
    ok = bench::callApi(target, api, params, result) == TOVU_OK && ok;
    json parsed;
    jsonParse(result, std::strlen(result), parsed);
    return parsed.is_object() && parsed.contains("result") ? parsed["result"] : json();
  };
  auto registered = [&](void* target, const char* api, const std::string& params) {
    ok = call(target, api, params) == json(0) && ok;
  };
  registered(engine, "RtcEngine_initialize_0320339", R"({"context":{"logConfig":{"level":0}}})");
  registered(engine, "RtcEngine_registerEventHandler_5fc0465", "{" + event + "}");
  const json player = call(engine, "RtcEngine_createMediaPlayer", "{}");
  {
    velmo::rtc::FakeClientScope scope(client);
    registered(inner, "MediaPlayer_registerPlayerSourceObserver_15621d7",
               "{\"playerId\":" + player.dump() + "," + event + "}");
  }
  registered(engine, "MediaEngine_registerAudioFrameObserver_d873a64", "{" + event + "}");
  const json recorder = call(engine, "RtcEngine_createMediaRecorder_f779617", R"({"info":{"channelId":"c","uid":7}})");
  {
    velmo::rtc::FakeClientScope scope(client);
    registered(inner, "MediaRecorder_setMediaRecorderObserver_e1f7340",
               "{\"nativeHandle\":" + recorder.dump() + "," + event + "}");
  }
  DestroyDebugApiEngine(engine);
  return ok && player.is_number() && recorder.is_string();
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The first thousand engines also serve as the warm-up of the memory figure.
void BM_DebugEngineChurn(benchmark::State& state) {
  void* handler = CreateTovuEventHandler(&g_callbacks);
  const std::string event = "\"event\":" + std::to_string(reinterpret_cast<uintptr_t>(handler));
  setLogLevel(kLogOff);
  for (auto _ : state) {
    double first = 0;
    double before = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kEngineCycles; ++i) {
      if (i == kEngineWindow) {
        first = millisecondsSince(start);
        before = bench::residentKiB();
      }
      if (i == kEngineCycles - kEngineWindow) start = std::chrono::steady_clock::now();
      if (!debugEngineLife(event)) {
        state.SkipWithError("a call of a debug engine's life failed");
        break;
      }
    }
    state.counters["ms_per_engine_first"] = first / kEngineWindow;
    state.counters["ms_per_engine_last"] = millisecondsSince(start) / kEngineWindow;
    state.counters["rss_before_kib"] = before;
    state.counters["rss_after_kib"] = bench::residentKiB();
  }
  setLogLevel(kLogInfo);
  DestroyTovuEventHandler(handler);
}

BENCHMARK(BM_MillionCalls)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MillionTriggers)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayerChurnWithMediaSource)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DebugEngineChurn)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return velmo::tovu::bench::runWithRatios(argc, argv, {}); }
