// CallTovuApi through the real engine wrappers on the fake SDK, against the
// floor of the same work done directly: parsing the parameters, reading what
// the SDK call takes, the SDK call itself, building and serialising the
// result and copying it into the caller's buffer.
//
// At the info level, the logging a call adds is set against the floor of
// writing the same lines to the same places (standard output and the log
// file), each line flushed as the logger does.
//
// Run with the library's copy of its log on standard output sent elsewhere:
//   build/linux/bin/bench_call_api >/dev/null
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "bench_support.h"
#include "model/tovu_json_convert.h"
#include "sdk/gen/velmo_call_interfaces.h"
#include "sdk/gen/velmo_records.h"
#include "sdk/velmo_sdk_factory.h"
#include "tovu_event_handler.h"
#include "tovu_api_tables.h"
#include "tovu_json.h"
#include "tovu_logger.h"
#include "tovu_macro.h"
#include "velmo_tovu.h"
#include "velmo_tovu_debug.h"

namespace {

using namespace velmo::tovu;
namespace sdk = ::velmo::rtc;

constexpr int kLogInfo = 2;
constexpr int kLogOff = 6;

// ---------------------------------------------------------------------------
// The calls.

constexpr const char kJoin[] = "RtcEngine_joinChannel_cdbb747";
const std::string kJoinParams =
    R"({"token":"007eJxTYBBZ4Lxqz+Ov/1b/Pr+6qPnK3ZyvZT6/Mef5KVgwMDAwMjA0MDAxMjA0","channelId":"bench-channel-0001","uid":123456789,"options":{"publishCameraTrack":true,"publishMicrophoneTrack":true,"publishScreenTrack":false,"publishCustomAudioTrack":false,"publishCustomVideoTrack":false,"publishEncodedVideoTrack":false,"publishMediaPlayerAudioTrack":false,"publishMediaPlayerVideoTrack":false,"publishTranscodedVideoTrack":false,"autoSubscribeAudio":true,"autoSubscribeVideo":true,"enableAudioRecordingOrPlayout":true,"publishMediaPlayerId":0,"clientRoleType":1,"audienceLatencyLevel":2,"defaultVideoStreamType":0,"channelProfile":1,"audioDelayMs":0,"mediaPlayerAudioDelayMs":0,"enableBuiltInMediaEncryption":false,"publishRhythmPlayerTrack":false,"isInteractiveAudience":false,"customVideoTrackId":0,"isAudioFilterable":true}})";

// A call whose answer is an out-parameter record.
constexpr const char kUserInfo[] = "RtcEngine_getUserInfoByUid_6b7aee8";
const std::string kUserInfoParams = R"({"uid":123456789})";

// An observer registration, in its steady state (the handler is already
// registered, the bridge already attached).
constexpr const char kObserver[] = "RtcEngine_registerAudioEncodedFrameObserver_ed4a177";

void onEvent(EventParam*) {}
CEventHandler g_callbacks = {onEvent};

std::string observerParams(void* handler) {
  return "{\"event\":" + std::to_string(reinterpret_cast<uintptr_t>(handler)) +
         ",\"config\":{\"postionType\":1,\"encodingType\":65793}}";
}

// The real engine with the SDK engine it drives; the engine is initialised as
// a host does first (which sets the log level, so levels are set after it).
struct RealEngine {
  RealEngine() {
    engine = CreateTovuApiEngine(nullptr);
    call("RtcEngine_initialize_0320339", R"({"context":{"appId":"bench-app"}})");
    handler = CreateTovuEventHandler(&g_callbacks);
    observer = observerParams(handler);
  }
  ~RealEngine() {
    DestroyTovuApiEngine(engine);
    DestroyTovuEventHandler(handler);
  }
  int call(const char* api, const std::string& params) {
    return bench::callApi(engine, api, params, result);
  }
  void* engine = nullptr;
  void* handler = nullptr;
  std::string observer;
  char result[TOVU_RESULT_BUFFER_SIZE];
};

// With `rotate` false the log file's size limit is lifted for the run, which
// tells the cost of moving full files aside from the cost of the lines.
void runCall(benchmark::State& state, const char* api, int logLevel, bool rotate = true) {
  RealEngine real;
  // After initialize, which sets the level from the engine's log settings.
  setLogLevel(logLevel);
  const int maxFileSize = getLoggerConfig().max_file_size;
  if (!rotate) setLogMaxFileSize(std::numeric_limits<int>::max());
  const std::string& params =
      api == kJoin ? kJoinParams : api == kUserInfo ? kUserInfoParams : real.observer;
  for (auto _ : state) {
    const int code = real.call(api, params);
    benchmark::DoNotOptimize(code);
    benchmark::DoNotOptimize(real.result[0]);
  }
  setLogMaxFileSize(maxFileSize);
  setLogLevel(kLogInfo);
}

// ---------------------------------------------------------------------------
// The floors: the same work with the SDK engine called directly.

sdk::IRtcEngine* fakeEngine() { return createVelmoRtcEngine(); }

void finish(const json& result, char* out) {
  const std::string text = jsonDump(result);
  std::memcpy(out, text.c_str(), text.size() + 1);
}

// Each floor is a function of its own, so that a profile shows its cost per
// call beside CallTovuApi's (see bench/callgrind_per_call.py).
__attribute__((noinline)) void floorJoin(sdk::IRtcEngine* engine, char* out) {
  {
    json params;
    jsonParse(kJoinParams.data(), kJoinParams.size(), params);
    const std::string* token = params["token"].get_ptr<const std::string*>();
    const std::string* channel = params["channelId"].get_ptr<const std::string*>();
    uint32_t uid = params["uid"].get<uint32_t>();
    sdk::ChannelMediaOptions options;
    {
      DecodeScope scope;
      from_json(params["options"], options);
    }
    json result;
    result["result"] = engine->joinChannel(token->c_str(), channel->c_str(), uid, options);
    finish(result, out);
  }
}

void BM_Floor_Join(benchmark::State& state) {
  sdk::IRtcEngine* engine = fakeEngine();
  char out[TOVU_RESULT_BUFFER_SIZE];
  for (auto _ : state) {
    floorJoin(engine, out);
    benchmark::DoNotOptimize(out[0]);
  }
}

__attribute__((noinline)) void floorUserInfo(sdk::IRtcEngine* engine, char* out) {
  {
    json params;
    jsonParse(kUserInfoParams.data(), kUserInfoParams.size(), params);
    sdk::UserInfo info;
    json result;
    result["result"] = engine->getUserInfoByUid(params["uid"].get<uint32_t>(), &info);
    to_json(result["userInfo"], info);
    finish(result, out);
  }
}

void BM_Floor_UserInfo(benchmark::State& state) {
  sdk::IRtcEngine* engine = fakeEngine();
  char out[TOVU_RESULT_BUFFER_SIZE];
  for (auto _ : state) {
    floorUserInfo(engine, out);
    benchmark::DoNotOptimize(out[0]);
  }
}

__attribute__((noinline)) void floorObserver(const std::string& text, EventHandlerList& list, char* out) {
  {
    json params;
    jsonParse(text.data(), text.size(), params);
    auto* handler = reinterpret_cast<TovuEventHandler*>(params["event"].get<uint64_t>());
    sdk::AudioEncodedFrameObserverConfig config;
    {
      DecodeScope scope;
      from_json(params["config"], config);
    }
    json result;
    result["result"] = list.addEventHandler(handler) ? 1 : 0;
    finish(result, out);
  }
}

void BM_Floor_Observer(benchmark::State& state) {
  void* handlerAddress = CreateTovuEventHandler(&g_callbacks);
  const std::string text = observerParams(handlerAddress);
  EventHandlerList list;
  list.addEventHandler(static_cast<TovuEventHandler*>(handlerAddress));
  char out[TOVU_RESULT_BUFFER_SIZE];
  for (auto _ : state) {
    floorObserver(text, list, out);
    benchmark::DoNotOptimize(out[0]);
  }
  DestroyTovuEventHandler(handlerAddress);
}

// ---------------------------------------------------------------------------
// The floor of the logging at the info level: the lines a join writes (its
// parameters, masked, and its result), formatted once beforehand, written to
// standard output and to the log file and flushed after each line.

std::string lineOf(const char* text) {
  return "[2026-12-14 21:55:33.123][123456][I][tovu_rtc_api_engine.cpp:118] " + std::string(text) + "\r\n";
}

// One iteration of the floor, a function of its own for the profile.
__attribute__((noinline)) void writeFloorLines(const std::string& first, const std::string& second, std::FILE* file) {
  for (const std::string* line : {&first, &second}) {
    std::fwrite(line->data(), 1, line->size(), stdout);
    std::fflush(stdout);
    if (file) {
      std::fwrite(line->data(), 1, line->size(), file);
      std::fflush(file);
    }
  }
}

void runLogFloor(benchmark::State& state, const std::string& first, const std::string& second) {
  setLogLevel(kLogInfo);
  const std::string path = getLoggerConfig().log_path;
  std::FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "ab");
  for (auto _ : state) writeFloorLines(first, second, file);
  if (file) std::fclose(file);
}

void BM_LogFloor_Join(benchmark::State& state) {
  std::string masked = kJoinParams;
  const std::string token = "007eJxTYBBZ4Lxqz+Ov/1b/Pr+6qPnK3ZyvZT6/Mef5KVgwMDAwMjA0MDAxMjA0";
  masked.replace(masked.find(token), token.size(), "007e***************MjA0");
  runLogFloor(state, lineOf(("api name RtcEngine_joinChannel_cdbb747 params \"" + masked + "\"").c_str()),
              lineOf("api name RtcEngine_joinChannel_cdbb747 result 0 outdata {\"result\":0}"));
}

void BM_LogFloor_UserInfo(benchmark::State& state) {
  runLogFloor(state, lineOf("api name RtcEngine_getUserInfoByUid_6b7aee8 params \"{\"uid\":123456789}\""),
              lineOf("api name RtcEngine_getUserInfoByUid_6b7aee8 result 0 outdata "
                     "{\"result\":0,\"userInfo\":{\"uid\":0,\"userAccount\":\"\"}}"));
}

// One iteration of the logging, a function of its own for the profile.
__attribute__((noinline)) void logCallLines(const std::string& apiName, const std::string& params,
                                            const std::string& result) {
  std::string logged(params);
  maskForLog(apiName, logged);
  TOVU_LOG_INFO("api name {} params \"{}\"", apiName, logged);
  TOVU_LOG_INFO("api name {} result {} outdata {}", apiName, 0, result);
}

// The logging of a call by itself, as CallTovuApi does it (the parameters
// masked, then the two lines), without the parse and the call whose times
// move much more than the logging's on a shared machine.
void runLogLines(benchmark::State& state, const char* api, const std::string& params, const std::string& result,
                 bool rotate) {
  setLogLevel(kLogInfo);
  const int maxFileSize = getLoggerConfig().max_file_size;
  if (!rotate) setLogMaxFileSize(std::numeric_limits<int>::max());
  const std::string apiName(api);
  for (auto _ : state) logCallLines(apiName, params, result);
  setLogMaxFileSize(maxFileSize);
}

void BM_LogLines_Join(benchmark::State& state) { runLogLines(state, kJoin, kJoinParams, "{\"result\":0}", true); }
void BM_LogLines_Join_NoRotation(benchmark::State& state) {
  runLogLines(state, kJoin, kJoinParams, "{\"result\":0}", false);
}

void BM_Call_Join_LogOff(benchmark::State& state) { runCall(state, kJoin, kLogOff); }
void BM_Call_Join_LogInfo(benchmark::State& state) { runCall(state, kJoin, kLogInfo); }
void BM_Call_Join_LogInfoNoRotation(benchmark::State& state) { runCall(state, kJoin, kLogInfo, false); }
void BM_Call_UserInfo_LogOff(benchmark::State& state) { runCall(state, kUserInfo, kLogOff); }
void BM_Call_UserInfo_LogInfo(benchmark::State& state) { runCall(state, kUserInfo, kLogInfo); }
void BM_Call_UserInfo_LogInfoNoRotation(benchmark::State& state) { runCall(state, kUserInfo, kLogInfo, false); }
void BM_Call_Observer_LogOff(benchmark::State& state) { runCall(state, kObserver, kLogOff); }

BENCHMARK(BM_Floor_Join);
BENCHMARK(BM_Call_Join_LogOff);
BENCHMARK(BM_Floor_UserInfo);
BENCHMARK(BM_Call_UserInfo_LogOff);
BENCHMARK(BM_Floor_Observer);
BENCHMARK(BM_Call_Observer_LogOff);
BENCHMARK(BM_LogFloor_Join);
BENCHMARK(BM_Call_Join_LogInfo);
BENCHMARK(BM_Call_Join_LogInfoNoRotation);
BENCHMARK(BM_LogLines_Join);
BENCHMARK(BM_LogLines_Join_NoRotation);
BENCHMARK(BM_LogFloor_UserInfo);
BENCHMARK(BM_Call_UserInfo_LogInfo);
BENCHMARK(BM_Call_UserInfo_LogInfoNoRotation);

}  // namespace

int main(int argc, char** argv) {
  using velmo::tovu::bench::Ratio;
  return velmo::tovu::bench::runWithRatios(
      argc, argv,
      {
          Ratio{"join, logging off", "BM_Call_Join_LogOff", "BM_Floor_Join", ""},
          Ratio{"out-parameter record, logging off", "BM_Call_UserInfo_LogOff", "BM_Floor_UserInfo", ""},
          Ratio{"observer registration, logging off", "BM_Call_Observer_LogOff", "BM_Floor_Observer", ""},
          Ratio{"join, logging cost at info", "BM_Call_Join_LogInfo", "BM_LogFloor_Join", "BM_Call_Join_LogOff"},
          Ratio{"out-parameter record, logging cost at info", "BM_Call_UserInfo_LogInfo", "BM_LogFloor_UserInfo",
                "BM_Call_UserInfo_LogOff"},
          Ratio{"join's log lines by themselves", "BM_LogLines_Join", "BM_LogFloor_Join", ""},
          Ratio{"join's log lines by themselves, file never full", "BM_LogLines_Join_NoRotation", "BM_LogFloor_Join",
                ""},
          Ratio{"join, logging cost at info, file never full", "BM_Call_Join_LogInfoNoRotation", "BM_LogFloor_Join",
                "BM_Call_Join_LogOff"},
          Ratio{"out-parameter record, logging cost at info, file never full", "BM_Call_UserInfo_LogInfoNoRotation",
                "BM_LogFloor_UserInfo", "BM_Call_UserInfo_LogOff"},
      });
}
