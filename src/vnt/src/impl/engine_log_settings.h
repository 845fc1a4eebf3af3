// The engine's log settings, mirrored onto the library's own logger.
#pragma once

#include <cstdint>

namespace velmo {
namespace rtc {
struct LogConfig;
}  // namespace rtc

namespace tovu {
namespace rtc {

// The logger level (0 trace ... 6 off) that an SDK log level stands for; an
// unknown SDK level means info.
int loggerLevelForSdkLevel(int sdkLevel);

// A size in KiB as the logger's byte count, which is a 32-bit int: sizes of
// 2 GiB and more saturate rather than wrapping to a negative or tiny size.
int logFileBytesForKilobytes(uint32_t kilobytes);

// The engine context's log settings: folder (when given), size (when not 0)
// and level (always).
void applySdkLogConfig(const velmo::rtc::LogConfig& config);

// The debug switch inside an engine parameter text: a top-level boolean
// "rtc.enable_debug_log" turns the logger's debug mode on or off; anything
// else, text that is not JSON included, changes nothing.
void applyDebugLogSwitch(const char* parameters);

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
