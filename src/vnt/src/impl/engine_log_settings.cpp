/*
 * Turns the engine's log configuration and parameter text into calls on the library's own logger.
 * The level table and the KiB-to-byte conversion are used by applySdkLogConfig, while
 * applyDebugLogSwitch works alone on free-form engine parameters.
 */
#include "impl/engine_log_settings.h"

#include <climits>
#include <cstring>
#include <string>

#include "sdk/gen/velmo_records.h"
#include "tovu_json.h"
#include "tovu_logger.h"

namespace velmo {
namespace tovu {
namespace rtc {

namespace {
constexpr const char* kDebugLogKey = "rtc.enable_debug_log";
}  // namespace

int loggerLevelForSdkLevel(int sdkLevel) {
  switch (sdkLevel) {
    case 0:
      return 6;  // none: off
    case 2:
      return 3;  // warn
    case 4:
      return 4;  // error
    case 8:
      return 5;  // fatal: critical
    case 32:
      return 1;  // api call: debug
    default:
      return 2;  // info, and anything unknown
  }
}

int logFileBytesForKilobytes(uint32_t kilobytes) {
  // The value is widened to 64 bits before the multiply, so 4194304 KiB gives 4294967296 rather
  // than wrapping to 0; that is above INT_MAX, so INT_MAX is returned.
  const uint64_t bytes = static_cast<uint64_t>(kilobytes) * 1024u;
  return bytes > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes);
}

void applySdkLogConfig(const velmo::rtc::LogConfig& config) {
  // An empty path is skipped just like a null one, so the logger keeps its current folder.
  if (config.filePath && config.filePath[0] != '\0') setLogPath(config.filePath);
  if (config.fileSizeInKB != 0) setLogMaxFileSize(logFileBytesForKilobytes(config.fileSizeInKB));
  setLogLevel(loggerLevelForSdkLevel(config.level));
}

void applyDebugLogSwitch(const char* parameters) {
  // The substring test avoids parsing texts that cannot hold the key; a hit may still carry a
  // non-boolean value, which the later checks turn away.
  if (!parameters || !std::strstr(parameters, kDebugLogKey)) return;
  json parsed;
  if (!jsonParse(parameters, std::strlen(parameters), parsed)) return;
  if (!jsonHasBool(parsed, kDebugLogKey)) return;
  setLogDebugMode(parsed[kDebugLogKey].get<bool>());
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
