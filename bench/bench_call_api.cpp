// Cost of one CallTovuApi against the floor of the same work done directly:
// parsing the parameters, the wrapper's own work and serialising the result.
//
// Run with the library's stdout copy redirected, for example
//   bench_call_api --benchmark_out=bench.txt --benchmark_out_format=console >/dev/null
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "tovu_json.h"
#include "tovu_logger.h"
#include "tovu_rtc_api_engine.h"

namespace {

using namespace velmo::tovu;

constexpr const char* kApi = "RtcEngine_joinChannel_f097389";

// A join-channel-sized parameter object.
const std::string kParams = R"({"token":"007eJxTYBBZ4Lxqz+Ov/1b/Pr+6qPnK3ZyvZT6/Mef5KVgwMDAwMjA0MDAxMjA0","channelId":"bench-channel-0001","uid":123456789,"options":{"publishCameraTrack":true,"publishMicrophoneTrack":true,"publishScreenTrack":false,"publishCustomAudioTrack":false,"publishCustomVideoTrack":false,"publishEncodedVideoTrack":false,"publishMediaPlayerAudioTrack":false,"publishMediaPlayerVideoTrack":false,"publishTranscodedVideoTrack":false,"autoSubscribeAudio":true,"autoSubscribeVideo":true,"enableAudioRecordingOrPlayout":true,"publishMediaPlayerId":0,"clientRoleType":1,"audienceLatencyLevel":2,"defaultVideoStreamType":0,"channelProfile":1,"audioDelayMs":0,"mediaPlayerAudioDelayMs":0,"enableBuiltInMediaEncryption":false,"publishRhythmPlayerTrack":false,"isInteractiveAudience":false,"customVideoTrackId":0,"isAudioFilterable":true}})";

// The work of a trivial wrapper method: read what the call needs, write the
// result.
int joinChannel(const json& params, json& result) {
  std::string channel;
  int64_t uid = 0;
  bool publishCamera = false;
  jsonGetIfPresent(params, "channelId", channel);
  jsonGetIfPresent(params, "uid", uid);
  if (jsonHasObject(params, "options")) jsonGetIfPresent(params["options"], "publishCameraTrack", publishCamera);
  jsonSet(result, "result", static_cast<int>(channel.size() + uid + publishCamera) * 0);
  return 0;
}

class JoinWrapper : public ApiWrapperBase {
 public:
  JoinWrapper() { RegisterApi(kApi, [](const json& p, json& r) { return joinChannel(p, r); }); }
};

class BenchEngine : public TovuRtcApiEngineImpl {
 public:
  BenchEngine() : TovuRtcApiEngineImpl(nullptr) { setWrapper("RtcEngine", std::make_shared<JoinWrapper>()); }
};

void BM_Floor(benchmark::State& state) {
  for (auto _ : state) {
    json params;
    jsonParse(kParams.data(), kParams.size(), params);
    json result;
    joinChannel(params, result);
    std::string text = jsonDump(result);
    benchmark::DoNotOptimize(text.data());
  }
}

void runCallTovuApi(benchmark::State& state, int logLevel) {
  setLogLevel(logLevel);
  BenchEngine engine;
  for (auto _ : state) {
    ApiParam param{};
    uint32_t length = 0;
    param.api_name = kApi;
    param.params = kParams.c_str();
    param.params_size = static_cast<uint32_t>(kParams.size());
    param.result_length = &length;
    const int code = engine.CallTovuApi(&param);
    benchmark::DoNotOptimize(code);
    benchmark::DoNotOptimize(param.result);
  }
  setLogLevel(2);
}

void BM_CallTovuApi_LogOff(benchmark::State& state) { runCallTovuApi(state, 6); }
void BM_CallTovuApi_LogInfo(benchmark::State& state) { runCallTovuApi(state, 2); }

BENCHMARK(BM_Floor);
BENCHMARK(BM_CallTovuApi_LogOff);
BENCHMARK(BM_CallTovuApi_LogInfo);

}  // namespace

BENCHMARK_MAIN();
