#include "tovu_log_formatter.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/details/os.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace velmo {
namespace tovu {

namespace {

// Writes at `p` and answers the end of what it wrote.
char* put(char* p, const char* text, size_t size) {
  std::memcpy(p, text, size);
  return p + size;
}

constexpr size_t kMaxDigits = 20;  // of an unsigned 64-bit number

char* putUnsigned(char* p, unsigned long long value) {
  char digits[kMaxDigits];
  char* end = digits + sizeof(digits);
  char* d = end;
  do {
    *--d = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return put(p, d, static_cast<size_t>(end - d));
}

bool isFolderSeparator(char c) {
#if defined(_WIN32)
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

// The file name without its folders, as the pattern's %s shows it.
const char* baseName(const char* path, size_t size) {
  for (const char* p = path + size; p != path; --p) {
    if (isFolderSeparator(p[-1])) return p;
  }
  return path;
}

}  // namespace

std::unique_ptr<spdlog::formatter> LineFormatter::clone() const { return std::unique_ptr<spdlog::formatter>(new LineFormatter()); }

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) { formatTo(msg, dest); }

void LineFormatter::formatTo(const spdlog::details::log_msg& msg, fmt::detail::buffer<char>& dest) {
  using std::chrono::duration_cast;
  const auto sinceEpoch = msg.time.time_since_epoch();
  const std::time_t second = spdlog::log_clock::to_time_t(msg.time);
  if (second != cached_second_) {
    const std::tm tm = spdlog::details::os::localtime(second);
    const int n = std::snprintf(prefix_, sizeof(prefix_), "[%d-%02d-%02d %02d:%02d:%02d.", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    prefix_size_ = n > 0 ? std::min(static_cast<size_t>(n), sizeof(prefix_) - 1) : 0;
    cached_second_ = second;
  }
  const long long millis = static_cast<long long>(duration_cast<std::chrono::milliseconds>(sinceEpoch).count() -
                                                  duration_cast<std::chrono::seconds>(sinceEpoch).count() * 1000);
  const char* level = spdlog::level::to_short_c_str(msg.level);
  const size_t levelSize = std::strlen(level);
  const char* file = "";
  size_t fileSize = 0;
  if (!msg.source.empty()) {
    const size_t pathSize = std::strlen(msg.source.filename);
    file = baseName(msg.source.filename, pathSize);
    fileSize = static_cast<size_t>(msg.source.filename + pathSize - file);
  }
  // The whole line is written into room made once; the numbers take at most
  // their digits.
  const size_t most = prefix_size_ + 3 + 2 + kMaxDigits + 2 + levelSize + 2 + fileSize + 1 + kMaxDigits + 2 +
                      msg.payload.size() + 2;
  const size_t start = dest.size();
  dest.try_resize(start + most);
  // A buffer that cannot grow (none that the logger uses) gets no line.
  if (dest.size() != start + most) {
    dest.try_resize(start);
    return;
  }
  char* p = dest.data() + start;
  p = put(p, prefix_, prefix_size_);
  *p++ = static_cast<char>('0' + millis / 100 % 10);
  *p++ = static_cast<char>('0' + millis / 10 % 10);
  *p++ = static_cast<char>('0' + millis % 10);
  p = put(p, "][", 2);
  p = putUnsigned(p, msg.thread_id);
  p = put(p, "][", 2);
  p = put(p, level, levelSize);
  p = put(p, "][", 2);
  p = put(p, file, fileSize);
  *p++ = ':';
  if (!msg.source.empty()) p = putUnsigned(p, static_cast<unsigned long long>(msg.source.line));
  p = put(p, "] ", 2);
  p = put(p, msg.payload.data(), msg.payload.size());
  p = put(p, "\r\n", 2);
  dest.try_resize(static_cast<size_t>(p - dest.data()));
}

}  // namespace tovu
}  // namespace velmo
