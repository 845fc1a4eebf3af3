// The log and settings exports. The lines that WriteTovuLog writes carry
// this file's name and one fixed line per level (31 to 35), so keep the
// statements of writeExternalLine where they are.
#include "tovu_base.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "tovu_logger.h"
#include "tovu_macro.h"
#include "velmo_tovu.h"

namespace velmo {
namespace tovu {

namespace {

std::atomic<int> g_app_type{0};
std::atomic<bool> g_use_json_array{false};

// Writes `text` as a plain message (never as a format: caller text may hold
// braces) at the level named by `level`.
void writeExternalLine(int level, const std::string& text) {
  // Levels outside 1..5 (0 and 6 included) write nothing.
  switch (level) {
    // clang-format off
    /* level 1..5 keep their source lines: */
    case 1: TOVU_LOG_DEBUG("{}", text); break;
    case 2: TOVU_LOG_INFO("{}", text); break;
    case 3: TOVU_LOG_WARN("{}", text); break;
    case 4: TOVU_LOG_ERROR("{}", text); break;
    case 5: TOVU_LOG_CRITICAL("{}", text); break;
    // clang-format on
    default: break;
  }
}

void writeTovuLogV(int level, const char* fmt, va_list args) {
  if (!fmt || level < 1 || level > 5 || !logging::isEnabled(level)) return;
  const std::string format = std::string("[external] ") + fmt;
  va_list measure;
  va_copy(measure, args);
  const int needed = std::vsnprintf(nullptr, 0, format.c_str(), measure);
  va_end(measure);
  // A format the C library cannot expand is not written.
  if (needed < 0) return;
  std::vector<char> buf(static_cast<size_t>(needed) + 1);
  if (std::vsnprintf(buf.data(), buf.size(), format.c_str(), args) < 0) return;
  writeExternalLine(level, std::string(buf.data(), static_cast<size_t>(needed)));
}

}  // namespace

void setCurrentAppType(int appType) { g_app_type.store(appType, std::memory_order_release); }
int getCurrentAppType() { return g_app_type.load(std::memory_order_acquire); }
bool isJsonArrayEnabled() { return g_use_json_array.load(std::memory_order_acquire); }

}  // namespace tovu
}  // namespace velmo

using namespace velmo::tovu;

TOVU_EXTERN_C TOVU_API void InitTovuLogger(const char* path, int maxFileSize, int level) {
  setLogLevel(level);
  setLogMaxFileSize(maxFileSize);
  setLogPath(path ? path : "");
}

TOVU_EXTERN_C TOVU_API void WriteTovuLogInternal(int level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  writeTovuLogV(level, fmt, args);
  va_end(args);
}

TOVU_EXTERN_C TOVU_API void WriteTovuLog(int level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  writeTovuLogV(level, fmt, args);
  va_end(args);
}

TOVU_EXTERN_C TOVU_API void enableUseJsonArray(bool enable) {
  g_use_json_array.store(enable, std::memory_order_release);
}
