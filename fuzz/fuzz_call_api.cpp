// CallTovuApi on a debug engine with any API name, any parameter bytes and
// any number of raw buffers.
//
// Input: "<api name>\n<count byte><parameter bytes>". Raw addresses are the
// caller's to get right (a host passes real ones), so the target passes only
// addresses valid for what an API does with them: entry 0 of an API that
// takes an event handler is a live handler, every other entry is null.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "tovu_api_tables.h"
#include "tovu_logger.h"

namespace {

struct Fixture {
  Fixture() {
    InitTovuLogger(nullptr, 1 << 20, 2);
    engine = CreateDebugApiEngine();
    handler.engine = engine;
    char result[TOVU_RESULT_BUFFER_SIZE];
    ApiParam p{};
    p.api_name = "RtcEngine_initialize_0320339";
    p.params = "{\"context\":{}}";
    p.params_size = 14;
    p.result = result;
    CallTovuApi(engine, &p);
  }
  void* engine = nullptr;
  tovu_fuzz::ReentrantHandler handler;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  const tovu_fuzz::Split in = tovu_fuzz::splitInput(data, size);
  uint32_t count = 0;
  const uint8_t* params = in.rest;
  size_t paramsSize = in.restSize;
  if (paramsSize > 0) {
    count = params[0];
    ++params;
    --paramsSize;
  }
  std::vector<void*> buffers(count, nullptr);
  const bool takesHandler = velmo::tovu::findExtendedParamsFunc(in.name) == &velmo::tovu::injectEvent;
  if (takesHandler) {
    if (buffers.empty()) buffers.push_back(nullptr);
    buffers[0] = &fixture.handler;
  }

  char result[TOVU_RESULT_BUFFER_SIZE];
  ApiParam p{};
  p.api_name = in.name.c_str();
  p.params = reinterpret_cast<const char*>(params);
  p.params_size = static_cast<uint32_t>(paramsSize);
  p.result = (size & 1) ? result : nullptr;  // both the caller's and the engine's buffer
  p.buffer = buffers.empty() ? nullptr : buffers.data();
  p.buffer_count = static_cast<uint32_t>(buffers.size());
  uint32_t resultLength = 0;
  p.result_length = &resultLength;
  CallTovuApi(fixture.engine, &p);
  return 0;
}
