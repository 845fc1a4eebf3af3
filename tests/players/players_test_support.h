// What the player tests share: a handler that records every event and may
// answer through the reply buffer, and JSON helpers.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tovu_event_handler.h"
#include "tovu_json.h"

namespace players_test {

using velmo::tovu::json;

// Failed parses come back as a JSON string that quotes the text, so an assertion shows the raw
// text instead of comparing against an empty value.
inline json parse(const std::string& text) {
  json out;
  if (!velmo::tovu::jsonParse(text.data(), text.size(), out)) return json("<not json: " + text + ">");
  return out;
}

// Turns a pointer into a plain integer so a test can compare addresses with numbers carried in
// event payloads.
inline uint64_t address(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

struct ReceivedEvent {
  std::string name;
  std::string data;
  bool hadReplyBuffer = false;
  std::vector<void*> buffers;
  std::vector<uint32_t> lengths;

  json payload() const { return parse(data); }
};

class RecordingHandler : public velmo::tovu::TovuEventHandler {
 public:
  RecordingHandler() = default;
  explicit RecordingHandler(std::string reply) : reply_(std::move(reply)) {}

  void onEvent(EventParam* param) override {
    ReceivedEvent e;
    e.name = param->event ? param->event : "";
    // The data is copied by data_size rather than up to a terminator, so embedded NULs survive and
    // a null pointer gives an empty string.
    e.data.assign(param->data ? param->data : "", param->data_size);
    e.hadReplyBuffer = param->result != nullptr;
    for (uint32_t i = 0; i < param->buffer_count; ++i) {
      e.buffers.push_back(param->buffer[i]);
      e.lengths.push_back(param->length[i]);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events.push_back(e);
    }
    // The reply is written with its terminating NUL, so it takes reply_.size() + 1 bytes of the
    // caller's buffer; an empty reply leaves the buffer untouched.
    if (param->result && !reply_.empty()) std::memcpy(param->result, reply_.c_str(), reply_.size() + 1);
    // The hook runs after the lock is released, so it may call take() without deadlocking.
    if (onEventHook) onEventHook(e);
  }

  // Reads without the lock and requires at least one recorded event.
  const ReceivedEvent& last() const { return events.back(); }
  std::vector<ReceivedEvent> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ReceivedEvent> out;
    out.swap(events);
    return out;
  }

  std::vector<ReceivedEvent> events;
  // Runs after the event is recorded, on the dispatching thread.
  std::function<void(const ReceivedEvent&)> onEventHook;

 private:
  std::mutex mutex_;
  std::string reply_;
};

}  // namespace players_test
