// What the media tests share: a handler that records every event it gets and
// can answer through the reply buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tovu_event_handler.h"
#include "tovu_json.h"

namespace media_test {

using velmo::tovu::json;

struct ReceivedEvent {
  std::string name;
  std::string data;
  bool hadReplyBuffer = false;
  std::vector<void*> buffers;
  std::vector<uint32_t> lengths;

  json payload() const {
    json j;
    velmo::tovu::jsonParse(data.data(), data.size(), j);
    return j;
  }
};

class RecordingHandler : public velmo::tovu::TovuEventHandler {
 public:
  RecordingHandler() = default;
  explicit RecordingHandler(std::string reply) : reply_(std::move(reply)) {}

  void onEvent(EventParam* param) override {
    ReceivedEvent e;
    e.name = param->event ? param->event : "";
    e.data.assign(param->data ? param->data : "", param->data_size);
    e.hadReplyBuffer = param->result != nullptr;
    for (uint32_t i = 0; i < param->buffer_count; ++i) {
      e.buffers.push_back(param->buffer[i]);
      e.lengths.push_back(param->length[i]);
    }
    events.push_back(std::move(e));
    if (param->result && !reply_.empty()) {
      // Filled whole when the reply is as long as the buffer: no terminator.
      const size_t n = reply_.size() < TOVU_REPLY_BUFFER_SIZE ? reply_.size() + 1 : TOVU_REPLY_BUFFER_SIZE;
      std::memcpy(param->result, reply_.c_str(), n);
    }
  }

  const ReceivedEvent& last() const { return events.back(); }

  std::vector<ReceivedEvent> events;

 private:
  std::string reply_;
};

}  // namespace media_test
