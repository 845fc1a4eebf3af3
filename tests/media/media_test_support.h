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

// One observer kind of the media engine as a host reaches it: its API names
// and an event the trigger centre fires through its bridge.
struct ObserverApis {
  const char* name;
  const char* registerApi;
  const char* unregisterApi;
  const char* event;
};

inline const std::vector<ObserverApis>& observerApis() {
  static const std::vector<ObserverApis> table = {
      {"AudioFrame", "MediaEngine_registerAudioFrameObserver_d873a64", "MediaEngine_unregisterAudioFrameObserver",
       "AudioFrameObserver_onRecordAudioFrame_4c8de15"},
      {"VideoFrame", "MediaEngine_registerVideoFrameObserver_2cc0ef1", "MediaEngine_unregisterVideoFrameObserver",
       "VideoFrameObserver_onCaptureVideoFrame_1673590"},
      {"VideoEncodedFrame", "MediaEngine_registerVideoEncodedFrameObserver_d45d579",
       "MediaEngine_unregisterVideoEncodedFrameObserver",
       "VideoEncodedFrameObserver_onEncodedVideoFrameReceived_6922697"},
      {"FaceInfo", "MediaEngine_registerFaceInfoObserver_0303ed6", "MediaEngine_unregisterFaceInfoObserver",
       "FaceInfoObserver_onFaceInfo_3a2037f"},
  };
  return table;
}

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
