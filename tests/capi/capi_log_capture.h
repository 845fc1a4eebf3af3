// Logs into a fresh folder for a test's duration and hands back the messages
// that the high-performance functions wrote.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tovu_log_capture.h"

namespace tovu_capi_test {

class LogCapture : public tovu_test::LogCapture {
 public:
  using tovu_test::LogCapture::LogCapture;

  // The messages (without time, thread, level and source) of the debug lines
  // written from the high-performance source file, in order.
  std::vector<std::string> messages() {
    std::istringstream in(text());
    std::vector<std::string> out;
    const std::string source = "[D][tovu_rtc_high_performance_c_api.cpp:";
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t at = line.find(source);
      if (at == std::string::npos) continue;
      const size_t end = line.find("] ", at);
      if (end != std::string::npos) out.push_back(line.substr(end + 2));
    }
    return out;
  }
};

}  // namespace tovu_capi_test
