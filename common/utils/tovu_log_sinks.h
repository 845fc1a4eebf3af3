// The sink of the library's logger. It is the library's own because the
// logging library's file and console sinks abort the process, in a build
// without exceptions, when a file cannot be opened, renamed or written; a log
// that cannot be written must never end the host.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "tovu_log_formatter.h"

namespace velmo {
namespace tovu {

// Writes to `path` (UTF-8) and, once a line would take the file past
// `maxSize` bytes, moves it to name.1.ext, name.1.ext to name.2.ext and so on,
// keeping at most `maxFiles` older files. Opening never rotates. When the file
// cannot be opened, one line on stderr says so and the lines are dropped.
// Not thread-safe: its owner serialises the calls.
class RotatingFile {
 public:
  RotatingFile(std::string path, size_t maxSize, size_t maxFiles);
  ~RotatingFile();
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  bool isOpen() const { return file_ != nullptr; }
  void write(const char* data, size_t size);
  void flush();
  // The name of the index-th file: the base name for 0, else name.index.ext.
  static std::string fileName(const std::string& path, size_t index);

 private:
  void open(const char* mode);
  void rotate();

  std::string path_;
  size_t max_size_;
  size_t max_files_;
  std::FILE* file_ = nullptr;
  size_t current_size_ = 0;
};

// Formats each line once and writes it to the process's standard output (its
// "\r\n" line end unchanged on every platform) and, when there is one, to the
// log file, flushing both after every line so that a crash loses none. One
// lock around the whole line keeps the lines of different threads whole and
// in the same order in both places. Write errors are ignored.
class LineSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // `file` may be null: the lines then go to standard output only.
  explicit LineSink(std::unique_ptr<RotatingFile> file);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  std::unique_ptr<RotatingFile> file_;
  // kLogPattern with "\r\n", written without the pattern's flag formatters;
  // the logger's formatter (set_formatter) is not used.
  LineFormatter line_;
};

}  // namespace tovu
}  // namespace velmo
