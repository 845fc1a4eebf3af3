// The process-wide logger: its configuration and the operations that change
// it. Every change rebuilds the logger whole (a new logger with fresh sinks
// replaces the current one).
#pragma once

#include <string>

namespace velmo {
namespace tovu {

// Levels: 0 trace, 1 debug, 2 info, 3 warn, 4 error, 5 critical, 6 off.
struct LoggerConfig {
  std::string log_path;  // full path of the log file (UTF-8); "" writes no file
  bool debug_mode = false;
  int log_level = 2;
  int max_file_size = 5 * 1024 * 1024;
};

// A copy of the current configuration.
LoggerConfig getLoggerConfig();

// 1, 3, 4, 5 and 6 are kept; any other level becomes 2 (info). Rebuilds only
// when the level changes.
void setLogLevel(int level);
// Rebuilds only when the size changes. A size below one byte cannot rotate
// anything and is ignored.
void setLogMaxFileSize(int bytes);
// Rebuilds only when the switch changes; debug mode logs at debug level
// whatever the configured level is.
void setLogDebugMode(bool on);
// `folder` (UTF-8) is a folder, or a file path whose folder is taken; empty
// means the default folder. Always rebuilds.
void setLogPath(const std::string& folder);
// 1 in debug mode, else the configured level.
int getEffectiveLogLevel();
// Rebuilds the logger from the current configuration.
void resetLogger();

// Load-time set-up and unload; run by a static object of the logger.
void setUpLogger();
void shutDownLogger();

// The file name of the log inside its folder.
constexpr const char* kLogFileName = "velmo-tovu.log";
// The line pattern: local time with milliseconds, thread, level letter,
// source file and line, message.
constexpr const char* kLogPattern = "[%Y-%m-%d %H:%M:%S.%e][%t][%L][%s:%#] %v";
constexpr int kLogFileCount = 3;
constexpr int kLogFlushSeconds = 2;

}  // namespace tovu
}  // namespace velmo
