// TriggerEventWithFakeApiEngine with any event name and any data, on a debug
// engine whose every bridge has a handler that calls back into the library
// (an API, and now and then another event).
//
// Input: "<event name>\n<data bytes>". Buffers are never read from the data:
// addresses in a trigger text are the test's to get right.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "tovu_api_tables.h"

namespace {

bool isRegistration(const std::string& name) {
  return name.find("_unregister") == std::string::npos && name.find("_unset") == std::string::npos &&
         name.find("_remove") == std::string::npos && name.find("_un") == std::string::npos;
}

int call(void* engine, const char* api, const std::string& params, void* handler = nullptr) {
  char result[TOVU_RESULT_BUFFER_SIZE];
  void* buffers[1] = {handler};
  ApiParam p{};
  p.api_name = api;
  p.params = params.c_str();
  p.params_size = static_cast<uint32_t>(params.size());
  p.result = result;
  p.buffer = handler ? buffers : nullptr;
  p.buffer_count = handler ? 1 : 0;
  return CallTovuApi(engine, &p);
}

struct Fixture {
  Fixture() {
    InitTovuLogger(nullptr, 1 << 20, 2);
    SetShouldReadBufferFromJson(false);
    engine = CreateDebugApiEngine();
    handler.engine = engine;
    call(engine, "RtcEngine_initialize_0320339", "{\"context\":{}}");
    call(engine, "RtcEngine_createMediaPlayer", "{}");
    call(engine, "RtcEngine_createMediaRecorder_f779617", "{\"info\":{\"channelId\":\"c\",\"uid\":1}}");
    // Every registration API that takes a handler, on the engine and on the
    // first player.
    for (const auto& entry : velmo::tovu::g_extended_params_funcs) {
      if (entry.second != &velmo::tovu::injectEvent || !isRegistration(entry.first)) continue;
      call(engine, entry.first, "{\"playerId\":1,\"nativeHandle\":0}", &handler);
    }
  }
  void* engine = nullptr;
  tovu_fuzz::ReentrantHandler handler;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  const tovu_fuzz::Split in = tovu_fuzz::splitInput(data, size);
  // The data is NUL-terminated text, as the export reads it.
  const std::string text(reinterpret_cast<const char*>(in.rest ? in.rest : data), in.rest ? in.restSize : 0);
  EventParam param{};
  param.event = in.name.c_str();
  param.data = text.c_str();
  param.data_size = static_cast<uint32_t>(text.size());
  TriggerEventWithFakeApiEngine(fixture.engine, &param);
  return 0;
}
