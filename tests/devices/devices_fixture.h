// The three device-side wrappers built on the doubles of device_doubles.h,
// a call helper that routes by API prefix as the API engine does, and a log
// capture that hands back the lines the wrappers wrote.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "device_doubles.h"
#include "impl/IAudioDeviceManager_wrapper.h"
#include "impl/ILocalSpatialAudioEngine_wrapper.h"
#include "impl/IVideoDeviceManager_wrapper.h"
#include "tovu_json.h"
#include "tovu_log_capture.h"
#include "tovu_logger.h"
#include "tovu_test_support.h"

namespace devices_test {

using velmo::tovu::json;
using velmo::tovu::rtc::IAudioDeviceManagerWrapper;
using velmo::tovu::rtc::ILocalSpatialAudioEngineWrapper;
using velmo::tovu::rtc::IVideoDeviceManagerWrapper;

inline json parse(const std::string& text) {
  json out;
  if (!text.empty()) {
    EXPECT_TRUE(velmo::tovu::jsonParse(text.data(), text.size(), out)) << text;
  }
  return out;
}

// Logs into a fresh folder for a test's duration.
class LogCapture : public tovu_test::LogCapture {
 public:
  // "<level letter> <message>" of every line that a wrapper source wrote.
  std::vector<std::string> lines() {
    std::istringstream in(text());
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      for (const char* source :
           {"IAudioDeviceManager_wrapper.cpp:", "IVideoDeviceManager_wrapper.cpp:", "ILocalSpatialAudioEngine_wrapper.cpp:"}) {
        const size_t at = line.find(std::string("][") + source);
        if (at == std::string::npos || at < 2) continue;
        const size_t end = line.find("] ", at);
        if (end != std::string::npos) out.push_back(line.substr(at - 1, 1) + " " + line.substr(end + 2));
      }
    }
    return out;
  }
};

class DevicesTest : public ::testing::Test {
 protected:
  // With `withEngine` false the wrappers have no SDK engine.
  void build(bool withEngine) {
    velmo::rtc::IRtcEngine* engine = withEngine ? &engine_ : nullptr;
    audio_.reset(new IAudioDeviceManagerWrapper(engine));
    video_.reset(new IVideoDeviceManagerWrapper(engine));
    spatial_.reset(new ILocalSpatialAudioEngineWrapper(engine));
  }

  // Calls `api` on the wrapper of its prefix with parameters given as JSON
  // text ("" for none) and keeps the result document in result_.
  int call(const std::string& api, const std::string& params = "") {
    const json p = parse(params);
    result_ = json();
    const std::string prefix = api.substr(0, api.find('_'));
    if (prefix == "AudioDeviceManager") return audio_->CallApi(api.c_str(), p, result_);
    if (prefix == "VideoDeviceManager") return video_->CallApi(api.c_str(), p, result_);
    if (prefix == "LocalSpatialAudioEngine") return spatial_->CallApi(api.c_str(), p, result_);
    ADD_FAILURE() << "no wrapper for " << api;
    return 0;
  }

  DeviceEngine engine_;
  std::unique_ptr<IAudioDeviceManagerWrapper> audio_{new IAudioDeviceManagerWrapper(&engine_)};
  std::unique_ptr<IVideoDeviceManagerWrapper> video_{new IVideoDeviceManagerWrapper(&engine_)};
  std::unique_ptr<ILocalSpatialAudioEngineWrapper> spatial_{new ILocalSpatialAudioEngineWrapper(&engine_)};
  json result_;
};

}  // namespace devices_test
