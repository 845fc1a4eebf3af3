// Logs into a fresh folder for a test's duration and hands back the messages
// that the high-performance functions wrote.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tovu_logger.h"
#include "tovu_test_support.h"

namespace tovu_capi_test {

class LogCapture {
 public:
  // 1 is debug, 2 (the default) info.
  explicit LogCapture(int level) {
    velmo::tovu::setLogLevel(level);
    velmo::tovu::setLogPath(dir_.str());
  }
  ~LogCapture() {
    velmo::tovu::setLogLevel(2);
    velmo::tovu::setLogPath("");
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The messages (without time, thread, level and source) of the debug lines
  // written from the high-performance source file, in order.
  std::vector<std::string> messages() {
    velmo::tovu::resetLogger();  // flushes and reopens the file
    std::istringstream in(tovu_test::readFile(dir_.file(velmo::tovu::kLogFileName)));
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

 private:
  tovu_test::TempDir dir_;
};

}  // namespace tovu_capi_test
