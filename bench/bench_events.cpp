// Events, logging off.
//
// An SDK callback delivered by the engine's event bridge to one and to four C
// handlers, against the floor of building and serialising the same payload
// and handing it to the same handlers directly.
//
// A trigger (TriggerEventWithFakeApiEngine) of the same callbacks to one C
// handler, against the floor of parsing the trigger text, reading the
// callback's arguments from it and the bridge's floor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "bridges/RtcEngineEventHandler.h"
#include "model/tovu_json_convert.h"
#include "sdk/gen/velmo_records.h"
#include "tovu_event_handler.h"
#include "tovu_json.h"
#include "tovu_logger.h"
#include "velmo_tovu.h"
#include "velmo_tovu_debug.h"

namespace {

using namespace velmo::tovu;
namespace sdk = ::velmo::rtc;

constexpr int kLogOff = 6;
constexpr int kLogInfo = 2;

// The floors hand the handlers these same event names, so a handler cannot tell a floor delivery
// from a bridge delivery or a trigger.
constexpr const char kJoined[] = "RtcEngineEventHandler_onJoinChannelSuccess_ee6b011";
constexpr const char kStats[] = "RtcEngineEventHandler_onRtcStats_40ef426";
const std::string kJoinedText = R"({"channel":"bench-channel-0001","uid":123456789,"elapsed":42})";

// Each delivery adds its payload's byte count, so every delivery reads the parameter; for example,
// four handlers each given a 60-byte text add 240.
size_t g_received = 0;
void onEvent(EventParam* param) { g_received += param->data_size; }
CEventHandler g_callbacks = {onEvent};

// One fixed record shared by the bridge, its floor and the trigger text; fields not set here keep
// their RtcStats defaults.
sdk::RtcStats sampleStats() {
  sdk::RtcStats stats;
  stats.duration = 1234;
  stats.txBytes = 987654;
  stats.rxBytes = 876543;
  stats.userCount = 3;
  stats.cpuAppUsage = 12.5;
  return stats;
}

// The trigger text wraps the same sample under "stats", which is the key statsTriggerFloor reads
// back.
std::string statsText() {
  json doc = json::object();
  to_json(doc["stats"], sampleStats());
  return jsonDump(doc);
}

// C handlers as a host makes them.
struct Handlers {
  // The count comes from the benchmark argument, 1 or 4; every handler shares g_callbacks and so
  // the one counter.
  explicit Handlers(int count) {
    for (int i = 0; i < count; ++i) list.push_back(CreateTovuEventHandler(&g_callbacks));
  }
  ~Handlers() {
    for (void* h : list) DestroyTovuEventHandler(h);
  }
  std::vector<void*> list;
};

// The floor of a delivery: the text, then each handler called with it.
void deliverDirectly(const Handlers& handlers, const char* name, const std::string& text) {
  // Each handler gets its own zeroed EventParam pointing at the one serialised text, so the
  // payload is built once however many handlers there are.
  for (void* h : handlers.list) {
    EventParam param{};
    param.event = name;
    param.data = text.c_str();
    param.data_size = static_cast<uint32_t>(text.size());
    static_cast<TovuEventHandler*>(h)->onEvent(&param);
  }
}

// The floors are functions of their own, so that a profile shows their cost
// per call (see bench/callgrind_per_call.py).
__attribute__((noinline)) void joinedFloor(const Handlers& handlers, const char* channel, uint32_t uid, int elapsed) {
  // The bridge's work done by hand: build the payload object, serialise it once, then deliver it.
  json event = json::object();
  event["channel"] = channel;
  event["uid"] = uid;
  event["elapsed"] = elapsed;
  deliverDirectly(handlers, kJoined, jsonDump(event));
}

__attribute__((noinline)) void statsFloor(const Handlers& handlers, const sdk::RtcStats& stats) {
  json event = json::object();
  to_json(event["stats"], stats);
  deliverDirectly(handlers, kStats, jsonDump(event));
}

// ---------------------------------------------------------------------------
// Bridge deliveries.

void BM_BridgeFloor_Joined(benchmark::State& state) {
  // Logging is off only for the measured loop; info is set back afterwards so the next benchmark
  // starts from the same level.
  setLogLevel(kLogOff);
  Handlers handlers(static_cast<int>(state.range(0)));
  for (auto _ : state) joinedFloor(handlers, "bench-channel-0001", 123456789, 42);
  setLogLevel(kLogInfo);
}

void BM_Bridge_Joined(benchmark::State& state) {
  setLogLevel(kLogOff);
  Handlers handlers(static_cast<int>(state.range(0)));
  // The bridge is declared after the handlers, so it is destroyed before the handlers it was
  // given.
  rtc::RtcEngineEventHandler bridge;
  for (void* h : handlers.list) bridge.addEventHandler(static_cast<TovuEventHandler*>(h));
  // Calling through the SDK interface reference makes the measured call the one the SDK side would
  // make.
  sdk::IRtcEngineEventHandler& sdkSide = bridge;
  for (auto _ : state) sdkSide.onJoinChannelSuccess("bench-channel-0001", 123456789, 42);
  setLogLevel(kLogInfo);
}

void BM_BridgeFloor_Stats(benchmark::State& state) {
  setLogLevel(kLogOff);
  Handlers handlers(static_cast<int>(state.range(0)));
  const sdk::RtcStats stats = sampleStats();
  for (auto _ : state) statsFloor(handlers, stats);
  setLogLevel(kLogInfo);
}

void BM_Bridge_Stats(benchmark::State& state) {
  setLogLevel(kLogOff);
  Handlers handlers(static_cast<int>(state.range(0)));
  rtc::RtcEngineEventHandler bridge;
  for (void* h : handlers.list) bridge.addEventHandler(static_cast<TovuEventHandler*>(h));
  sdk::IRtcEngineEventHandler& sdkSide = bridge;
  const sdk::RtcStats stats = sampleStats();
  for (auto _ : state) sdkSide.onRtcStats(stats);
  setLogLevel(kLogInfo);
}

// ---------------------------------------------------------------------------
// Triggers.

// A debug engine whose engine event handler has one C handler. Its
// initialize sets the log level: levels are set after it is made.
struct DebugEngine {
  // The handler must exist before registration, which passes its address as a decimal integer in
  // "event".
  DebugEngine() {
    engine = CreateDebugApiEngine();
    handler = CreateTovuEventHandler(&g_callbacks);
    // Initialize must come before the handler is registered; it also sets the log level, so the
    // trigger benchmarks call setLogLevel only after the DebugEngine is built.
    call("RtcEngine_initialize_0320339", R"({"context":{"appId":"bench-app"}})");
    call("RtcEngine_registerEventHandler_5fc0465",
         "{\"event\":" + std::to_string(reinterpret_cast<uintptr_t>(handler)) + "}");
  }
  ~DebugEngine() {
    DestroyDebugApiEngine(engine);
    DestroyTovuEventHandler(handler);
  }
  // The call's code is dropped; the constructor does not check that initialize or registration
  // succeeded.
  void call(const char* api, const std::string& params) {
    bench::callApi(engine, api, params, result);
  }
  // The code is returned so the benchmarks can keep it alive with DoNotOptimize.
  int trigger(const char* event, const std::string& text) {
    return bench::triggerEvent(engine, event, text);
  }
  void* engine = nullptr;
  void* handler = nullptr;
  char result[TOVU_RESULT_BUFFER_SIZE];
};

// The trigger's parsing floor: read channel, uid and elapsed from the text, then do exactly the
// bridge floor's work.
__attribute__((noinline)) void joinedTriggerFloor(const Handlers& handlers, const std::string& text) {
  json args;
  jsonParse(text.data(), text.size(), args);
  const std::string* channel = args["channel"].get_ptr<const std::string*>();
  joinedFloor(handlers, channel->c_str(), args["uid"].get<uint32_t>(), args["elapsed"].get<int>());
}

__attribute__((noinline)) void statsTriggerFloor(const Handlers& handlers, const std::string& text) {
  json args;
  jsonParse(text.data(), text.size(), args);
  // The record is zeroed first, so fields missing from the text keep zero; decoding happens inside
  // a DecodeScope that closes before delivery.
  sdk::RtcStats stats{};
  {
    DecodeScope scope;
    from_json(args["stats"], stats);
  }
  statsFloor(handlers, stats);
}

// One handler, because the debug engine registers exactly one.
void BM_TriggerFloor_Joined(benchmark::State& state) {
  setLogLevel(kLogOff);
  Handlers handlers(1);
  for (auto _ : state) joinedTriggerFloor(handlers, kJoinedText);
  setLogLevel(kLogInfo);
}

void BM_Trigger_Joined(benchmark::State& state) {
  DebugEngine debug;
  setLogLevel(kLogOff);
  for (auto _ : state) {
    const int code = debug.trigger(kJoined, kJoinedText);
    benchmark::DoNotOptimize(code);
  }
  setLogLevel(kLogInfo);
}

void BM_TriggerFloor_Stats(benchmark::State& state) {
  setLogLevel(kLogOff);
  Handlers handlers(1);
  // The text is built once outside the loop, so only parsing and delivery are timed.
  const std::string text = statsText();
  for (auto _ : state) statsTriggerFloor(handlers, text);
  setLogLevel(kLogInfo);
}

void BM_Trigger_Stats(benchmark::State& state) {
  DebugEngine debug;
  setLogLevel(kLogOff);
  const std::string text = statsText();
  for (auto _ : state) {
    const int code = debug.trigger(kStats, text);
    benchmark::DoNotOptimize(code);
  }
  setLogLevel(kLogInfo);
}

// The argument is the handler count, giving names such as BM_Bridge_Joined/4, which main's ratios
// refer to.
BENCHMARK(BM_BridgeFloor_Joined)->Arg(1)->Arg(4);
BENCHMARK(BM_Bridge_Joined)->Arg(1)->Arg(4);
BENCHMARK(BM_BridgeFloor_Stats)->Arg(1)->Arg(4);
BENCHMARK(BM_Bridge_Stats)->Arg(1)->Arg(4);
BENCHMARK(BM_TriggerFloor_Joined);
BENCHMARK(BM_Trigger_Joined);
BENCHMARK(BM_TriggerFloor_Stats);
BENCHMARK(BM_Trigger_Stats);

}  // namespace

// Each Ratio pairs a benchmark with its floor by registered name, so the names must match the
// BENCHMARK lines exactly, including the /1 and /4 suffixes.
int main(int argc, char** argv) {
  using velmo::tovu::bench::Ratio;
  return velmo::tovu::bench::runWithRatios(
      argc, argv,
      {
          Ratio{"bridge, join success, 1 handler", "BM_Bridge_Joined/1", "BM_BridgeFloor_Joined/1", ""},
          Ratio{"bridge, join success, 4 handlers", "BM_Bridge_Joined/4", "BM_BridgeFloor_Joined/4", ""},
          Ratio{"bridge, statistics record, 1 handler", "BM_Bridge_Stats/1", "BM_BridgeFloor_Stats/1", ""},
          Ratio{"bridge, statistics record, 4 handlers", "BM_Bridge_Stats/4", "BM_BridgeFloor_Stats/4", ""},
          Ratio{"trigger, join success", "BM_Trigger_Joined", "BM_TriggerFloor_Joined", ""},
          Ratio{"trigger, statistics record", "BM_Trigger_Stats", "BM_TriggerFloor_Stats", ""},
      });
}
