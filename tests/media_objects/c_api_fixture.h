// A host's view of the recorder, music content centre and transcoder
// families: a debug API engine driven through CallTovuApi, C handlers made
// with CreateTovuEventHandler, and events fired with
// TriggerEventWithFakeApiEngine.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tovu_json.h"
#include "velmo_tovu.h"
#include "velmo_tovu_debug.h"

namespace tovu_media_objects_test {

using velmo::tovu::json;

struct Seen {
  std::string event;
  json data;
};

// What one C handler received. The C callback has no context argument, so
// each of the few handlers a test needs has a callback of its own.
struct Sink {
  std::vector<Seen> events;
  void (*action)(EventParam*) = nullptr;
  size_t count(const std::string& event) const {
    size_t n = 0;
    for (const Seen& s : events) n += s.event == event;
    return n;
  }
};

extern Sink g_sinks[3];

// A CreateTovuEventHandler handler writing into g_sinks[index].
class CHandler {
 public:
  explicit CHandler(int index);
  ~CHandler();
  CHandler(const CHandler&) = delete;
  CHandler& operator=(const CHandler&) = delete;

  void* address() const { return handler_; }
  uint64_t number() const { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handler_)); }
  Sink& sink() const { return g_sinks[index_]; }

 private:
  int index_;
  void* handler_;
};

struct Answer {
  int code;
  json result;  // the parsed result text; null when it is "null"
  std::string text;
};

class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 public:
  // Public so that handlers, which run outside the test body, can call in.
  // One call; `buffer`, when given, travels as raw buffer 0.
  Answer call(const char* api, const std::string& params, void* buffer = nullptr) {
    return callOn(engine_, api, params, buffer);
  }
  // The same on another API engine.
  static Answer callOn(void* engine, const char* api, const std::string& params, void* buffer = nullptr);
  Answer call(const char* api, const char* params = "{}", void* buffer = nullptr) {
    return call(api, std::string(params), buffer);
  }
  Answer call(const char* api, const json& params, void* buffer = nullptr) { return call(api, params.dump(), buffer); }
  int trigger(const char* event, const std::string& text);
  int trigger(const char* event, const char* text) { return trigger(event, std::string(text)); }
  int trigger(const char* event, const json& data) { return trigger(event, data.dump()); }

  void* engine_ = nullptr;
};

}  // namespace tovu_media_objects_test
