// Logging macros of the library. Every line carries the source file and line
// of the call. A line below the current level costs one atomic load.
#pragma once

#include <spdlog/logger.h>

#include <cstdint>
#include <memory>
#include <string>

namespace velmo {
namespace tovu {

// Addresses are logged as plain numbers, the same on every platform.
inline uint64_t addressOf(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

namespace logging {

// Level numbers: 0 trace ... 5 critical, 6 off (same numbering as spdlog).
// True when a line of `level` would be written by the current logger.
bool isEnabled(int level) noexcept;

// The current process-wide logger, or null while none is installed (before
// load-time set-up and after unload). Returned by value so that a rebuild on
// another thread cannot free it under the caller.
std::shared_ptr<spdlog::logger> current() noexcept;

// Formats the message and hands it to `logger` as it is. The logger's own
// formatting starts from a buffer too small for the long lines of a call's
// parameters and grows it several times per line; this one holds them.
template <typename... Args>
void writeLine(spdlog::logger& logger, spdlog::source_loc source, spdlog::level::level_enum level,
               spdlog::format_string_t<Args...> format, Args&&... args) {
  fmt::basic_memory_buffer<char, 2048> text;
  fmt::vformat_to(fmt::appender(text), format, fmt::make_format_args(args...));
  logger.log(source, level, spdlog::string_view_t(text.data(), text.size()));
}

}  // namespace logging
}  // namespace tovu
}  // namespace velmo

// The place in the source where it is written, as log lines name it.
#define TOVU_SOURCE_LOC (::spdlog::source_loc{__FILE__, __LINE__, SPDLOG_FUNCTION})

// A line that names `source` instead of the place of the macro: a helper
// shared by several callers writes its lines in its caller's name, handed
// in as TOVU_SOURCE_LOC.
#define TOVU_LOG_AT_SOURCE(source, lvl, ...)                                                         \
  do {                                                                                              \
    if (::velmo::tovu::logging::isEnabled(static_cast<int>(lvl))) {                                 \
      if (auto tovu_logger_ = ::velmo::tovu::logging::current()) {                                  \
        ::velmo::tovu::logging::writeLine(*tovu_logger_, (source), (lvl), __VA_ARGS__);              \
      }                                                                                             \
    }                                                                                               \
  } while (0)

#define TOVU_LOG_AT(lvl, ...) TOVU_LOG_AT_SOURCE(TOVU_SOURCE_LOC, lvl, __VA_ARGS__)

#define TOVU_LOG_TRACE(...) TOVU_LOG_AT(::spdlog::level::trace, __VA_ARGS__)
#define TOVU_LOG_DEBUG(...) TOVU_LOG_AT(::spdlog::level::debug, __VA_ARGS__)
#define TOVU_LOG_INFO(...) TOVU_LOG_AT(::spdlog::level::info, __VA_ARGS__)
#define TOVU_LOG_WARN(...) TOVU_LOG_AT(::spdlog::level::warn, __VA_ARGS__)
#define TOVU_LOG_ERROR(...) TOVU_LOG_AT(::spdlog::level::err, __VA_ARGS__)
#define TOVU_LOG_CRITICAL(...) TOVU_LOG_AT(::spdlog::level::critical, __VA_ARGS__)

namespace velmo {
namespace tovu {

// The debug line of every event fan-out, written before any lock is taken.
inline void logEventDispatch(const char* event, const std::string& data) {
  TOVU_LOG_DEBUG("event {}, data: {}", event ? event : "", data);
}

}  // namespace tovu
}  // namespace velmo
