// One call through the exported CallTovuApi, the way a host makes it: the
// parameters' text, at most one raw buffer (a handler's address) and a
// result buffer of the documented size.
#pragma once

#include <cstdint>
#include <string>

#include "velmo_tovu.h"

namespace tovu_test {

struct CallReply {
  int code;
  std::string text;  // the result buffer's text ("" when nothing was written)
};

inline CallReply callTovuApi(void* engine, const char* api, const std::string& params, void* buffer = nullptr) {
  char result[TOVU_RESULT_BUFFER_SIZE] = {};
  void* buffers[1] = {buffer};
  ApiParam p{};
  p.api_name = api;
  p.params = params.c_str();
  p.params_size = static_cast<uint32_t>(params.size());
  p.result = result;
  p.buffer = buffer ? buffers : nullptr;
  p.buffer_count = buffer ? 1 : 0;
  const int code = CallTovuApi(engine, &p);
  return {code, result};
}

}  // namespace tovu_test
