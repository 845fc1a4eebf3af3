// Shared by the fuzz targets: how an input is cut into the parts of a call,
// and a handler that calls back into the library.
//
// Inputs are "<name>\n<rest>": the first line names the API or event (the
// seed corpora hold every name of the SDK description), the rest is data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "tovu_event_handler.h"
#include "velmo_tovu.h"
#include "velmo_tovu_debug.h"

namespace tovu_fuzz {

struct Split {
  std::string name;
  const uint8_t* rest = nullptr;
  size_t restSize = 0;
};

inline Split splitInput(const uint8_t* data, size_t size) {
  Split s;
  const void* nl = std::memchr(data, '\n', size);
  const size_t nameSize = nl ? static_cast<size_t>(static_cast<const uint8_t*>(nl) - data) : size;
  s.name.assign(reinterpret_cast<const char*>(data), nameSize);
  if (nl) {
    s.rest = data + nameSize + 1;
    s.restSize = size - nameSize - 1;
  }
  return s;
}

// Calls an API of its engine from inside every event, and once in a while
// fires another event (never more than one level deep), as hosts may.
class ReentrantHandler : public velmo::tovu::TovuEventHandler {
 public:
  void onEvent(EventParam* param) override {
    if (!engine || depth_ > 0) return;
    ++depth_;
    char result[TOVU_RESULT_BUFFER_SIZE];
    ApiParam p{};
    p.api_name = "RtcEngine_getVersion_915cb25";
    p.params = "{}";
    p.params_size = 2;
    p.result = result;
    CallTovuApi(engine, &p);
    if (param && param->data_size % 7 == 0) {
      EventParam again{};
      again.event = "RtcEngineEventHandler_onConnectionLost";
      again.data = "{}";
      again.data_size = 2;
      TriggerEventWithFakeApiEngine(engine, &again);
    }
    // A reply, where the event expects one.
    if (param && param->result) std::memcpy(param->result, "{\"result\":true}", 16);
    --depth_;
  }
  void* engine = nullptr;

 private:
  int depth_ = 0;
};

}  // namespace tovu_fuzz
