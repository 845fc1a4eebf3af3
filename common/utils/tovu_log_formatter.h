// The formatter of the library's log lines: kLogPattern followed by "\r\n",
// byte for byte, written directly instead of through a pattern of flag
// formatters. The date and time up to the second is made once per second.
#pragma once

#include <spdlog/formatter.h>

#include <ctime>
#include <memory>

namespace velmo {
namespace tovu {

class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;

 private:
  // "[YYYY-MM-DD HH:MM:SS." of cached_second_; each sink has its own
  // formatter and calls it under its own lock.
  std::time_t cached_second_ = -1;
  char prefix_[48] = {};
  size_t prefix_size_ = 0;
};

}  // namespace tovu
}  // namespace velmo
