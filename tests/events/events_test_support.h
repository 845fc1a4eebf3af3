// Handlers that record what a bridge hands them, and small helpers shared by
// the event tests.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tovu_event_handler.h"
#include "tovu_json.h"
#include "tovu_log_capture.h"
#include "tovu_logger.h"
#include "tovu_test_support.h"
#include "velmo_tovu_debug.h"

namespace tovu_events_test {

using velmo::tovu::json;

// One event as a handler saw it, copied while onEvent ran.
struct CapturedEvent {
  std::string name;
  std::string data;
  uint32_t data_size = 0;
  bool has_reply = false;
  std::vector<void*> buffers;
  std::vector<uint32_t> lengths;
  std::thread::id thread;

  json payload() const {
    json j;
    velmo::tovu::jsonParse(data.data(), data.size(), j);
    return j;
  }
};

class CaptureHandler : public velmo::tovu::TovuEventHandler {
 public:
  void onEvent(EventParam* param) override {
    CapturedEvent e;
    e.name = param->event ? param->event : "";
    e.data = param->data ? param->data : "";
    e.data_size = param->data_size;
    e.has_reply = param->result != nullptr;
    for (uint32_t i = 0; i < param->buffer_count; ++i) {
      e.buffers.push_back(param->buffer[i]);
      e.lengths.push_back(param->length[i]);
    }
    e.thread = std::this_thread::get_id();
    events.push_back(e);
    if (param->result && !reply.empty()) {
      std::memset(param->result, 0, TOVU_REPLY_BUFFER_SIZE);
      std::memcpy(param->result, reply.data(), std::min(reply.size(), size_t{TOVU_REPLY_BUFFER_SIZE}));
    }
    if (onEventHook) onEventHook(param);
  }

  std::vector<CapturedEvent> events;
  // Written into the reply buffer (when there is one) after recording.
  std::string reply;
  std::function<void(EventParam*)> onEventHook;
};

// Sets ShouldReadBufferFromJson for one scope and puts the old value back.
class BufferFlagScope {
 public:
  explicit BufferFlagScope(bool value) : old_(GetShouldReadBufferFromJson()) { SetShouldReadBufferFromJson(value); }
  ~BufferFlagScope() { SetShouldReadBufferFromJson(old_); }

 private:
  bool old_;
};

using tovu_test::LogCapture;

// A readable test name from an event name.
inline std::string caseName(const std::string& event) {
  std::string out;
  for (char c : event) out.push_back((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? c : '_');
  return out;
}

}  // namespace tovu_events_test
