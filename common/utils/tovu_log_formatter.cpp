/*
 * Formats each log message straight into the sink's buffer as the library's fixed line. It writes
 * a date-time prefix that is rebuilt only when the second changes, then three millisecond digits,
 * the thread id, the short level name, the source file's base name and line, the payload and
 * "\r\n". The helpers append raw bytes and decimal numbers without a formatting library.
 */
#include "tovu_log_formatter.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/details/os.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace velmo {
namespace tovu {

namespace {

void append(spdlog::memory_buf_t& dest, const char* text, size_t size) { dest.append(text, text + size); }

void appendUnsigned(spdlog::memory_buf_t& dest, unsigned long long value) {
  // 24 bytes hold the 20 digits of the largest unsigned long long.
  char digits[24];
  char* end = digits + sizeof(digits);
  char* p = end;
  // Digits are written from the end backwards, so 407 places '7', '0', '4' right to left and is
  // appended in one call. The do-while writes "0" for zero.
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  append(dest, p, static_cast<size_t>(end - p));
}

// The file name without its folders, as the pattern's %s shows it.
const char* baseName(const char* path) {
  const char* end = path + std::strlen(path);
  const std::reverse_iterator<const char*> first(end);
  const std::reverse_iterator<const char*> last(path);
  const char* seps = spdlog::details::os::folder_seps;
  // Searching from the end finds the last separator; base() then points one past it, so
  // "a/b/c.cpp" gives "c.cpp" and a path with no separator is returned whole.
  const auto it = std::find_first_of(first, last, seps, seps + std::strlen(seps));
  return it != last ? it.base() : path;
}

}  // namespace

std::unique_ptr<spdlog::formatter> LineFormatter::clone() const { return std::unique_ptr<spdlog::formatter>(new LineFormatter()); }

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  using std::chrono::duration_cast;
  const auto sinceEpoch = msg.time.time_since_epoch();
  const std::time_t second = spdlog::log_clock::to_time_t(msg.time);
  // cached_second_ starts at -1, so the first line always builds the prefix.
  if (second != cached_second_) {
    const std::tm tm = spdlog::details::os::localtime(second);
    const int n = std::snprintf(prefix_, sizeof(prefix_), "[%d-%02d-%02d %02d:%02d:%02d.", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // snprintf reports the length it wanted, which can exceed the buffer, or a negative value on
    // error. Clamping keeps the append within prefix_.
    prefix_size_ = n > 0 ? std::min(static_cast<size_t>(n), sizeof(prefix_) - 1) : 0;
    cached_second_ = second;
  }
  // One allocation for the whole line: the file name, thread id and line
  // number take less than the slack.
  dest.reserve(dest.size() + prefix_size_ + msg.payload.size() + 128);
  append(dest, prefix_, prefix_size_);
  // Only the part below the second is kept: 5,007 ms since the epoch minus 5 s × 1000 gives 7,
  // written as "007".
  const long long millis = static_cast<long long>(duration_cast<std::chrono::milliseconds>(sinceEpoch).count() -
                                                  duration_cast<std::chrono::seconds>(sinceEpoch).count() * 1000);
  const char fraction[3] = {static_cast<char>('0' + millis / 100 % 10), static_cast<char>('0' + millis / 10 % 10),
                            static_cast<char>('0' + millis % 10)};
  append(dest, fraction, 3);
  append(dest, "][", 2);
  appendUnsigned(dest, msg.thread_id);
  append(dest, "][", 2);
  const char* level = spdlog::level::to_short_c_str(msg.level);
  append(dest, level, std::strlen(level));
  append(dest, "][", 2);
  if (!msg.source.empty()) {
    const char* file = baseName(msg.source.filename);
    append(dest, file, std::strlen(file));
    dest.push_back(':');
    appendUnsigned(dest, static_cast<unsigned long long>(msg.source.line));
  } else {
    dest.push_back(':');
  }
  append(dest, "] ", 2);
  append(dest, msg.payload.data(), msg.payload.size());
  append(dest, "\r\n", 2);
}

}  // namespace tovu
}  // namespace velmo
