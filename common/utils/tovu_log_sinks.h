// The two sinks of the library's logger. They are the library's own because
// the logging library's file and console sinks abort the process, in a build
// without exceptions, when a file cannot be opened, renamed or written; a
// log that cannot be written must never end the host.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace velmo {
namespace tovu {

// Writes to `path` (UTF-8) and, once a line would take the file past
// `maxSize` bytes, moves it to name.1.ext, name.1.ext to name.2.ext and so on,
// keeping at most `maxFiles` older files. Opening never rotates. When the file
// cannot be opened, one line on stderr says so and the lines are dropped.
class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  RotatingFileSink(std::string path, size_t maxSize, size_t maxFiles);
  ~RotatingFileSink() override;

  bool isOpen() const { return file_ != nullptr; }
  // The name of the index-th file: the base name for 0, else name.index.ext.
  static std::string fileName(const std::string& path, size_t index);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  void open(const char* mode);
  void rotate();

  std::string path_;
  size_t max_size_;
  size_t max_files_;
  std::FILE* file_ = nullptr;
  size_t current_size_ = 0;
};

// Copies lines to the process's standard output, their "\r\n" line ends
// unchanged on every platform; write errors are ignored.
class StdoutSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;
};

}  // namespace tovu
}  // namespace velmo
