// Logs into a fresh folder for a test's duration: the library's log level
// and folder are set for the test and put back (info, no folder) after it.
#pragma once

#include <string>

#include "tovu_logger.h"
#include "tovu_test_support.h"

namespace tovu_test {

class LogCapture {
 public:
  // 1 is debug, 2 (the default) info.
  explicit LogCapture(int level = 2) {
    velmo::tovu::setLogLevel(level);
    velmo::tovu::setLogPath(dir_.str());
  }
  ~LogCapture() {
    velmo::tovu::setLogLevel(2);
    velmo::tovu::setLogPath("");
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // What the log holds so far.
  std::string text() {
    velmo::tovu::resetLogger();  // flushes and reopens the file
    return readFile(dir_.file(velmo::tovu::kLogFileName));
  }

 private:
  TempDir dir_;
};

}  // namespace tovu_test
