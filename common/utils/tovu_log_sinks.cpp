/*
 * Implements the two sinks that base_sink calls under its own mutex. The file sink counts the
 * bytes it writes and rotates numbered files before a line would take the file past its limit. The
 * stdout sink formats each line and writes it unchanged.
 */
#include "tovu_log_sinks.h"

#include "tovu_platform.h"

namespace velmo {
namespace tovu {

RotatingFileSink::RotatingFileSink(std::string path, size_t maxSize, size_t maxFiles)
    : path_(std::move(path)), max_size_(maxSize), max_files_(maxFiles) {
  // Appending keeps what earlier runs wrote; open() measures that size, so rotation counts it.
  open("ab");
  if (!file_) std::fprintf(stderr, "velmo_tovu: cannot open the log file %s\n", path_.c_str());
}

RotatingFileSink::~RotatingFileSink() {
  if (file_) std::fclose(file_);
}

std::string RotatingFileSink::fileName(const std::string& path, size_t index) {
  if (index == 0) return path;
  // The extension is the last "." of the last component, not a leading one.
  size_t start = 0;
  for (size_t i = path.size(); i > 0; --i) {
    if (isPathSeparator(path[i - 1])) {
      start = i;
      break;
    }
  }
  const size_t dot = path.rfind('.');
  // A dot at or before the last component's start gets the index appended: "a/velmo-tovu.log" with
  // 2 gives "a/velmo-tovu.2.log", but ".hidden" gives ".hidden.2".
  if (dot == std::string::npos || dot <= start) return path + "." + std::to_string(index);
  return path.substr(0, dot) + "." + std::to_string(index) + path.substr(dot);
}

void RotatingFileSink::open(const char* mode) {
  file_ = openFileUtf8(path_, mode);
  current_size_ = 0;
  // When the seek fails the size counts from 0.
  if (file_ && std::fseek(file_, 0, SEEK_END) == 0) {
    const long size = std::ftell(file_);
    if (size > 0) current_size_ = static_cast<size_t>(size);
  }
}

void RotatingFileSink::rotate() {
  std::fclose(file_);
  file_ = nullptr;
  bool moved = true;
  // Renaming runs from the highest index down; with three files, .2 goes to .3, then .1 to .2,
  // then the base name to .1.
  for (size_t i = max_files_; i > 0; --i) {
    const std::string src = fileName(path_, i - 1);
    if (!fileExistsUtf8(src)) continue;
    if (!renameFileUtf8(src, fileName(path_, i)) && i == 1) moved = false;
  }
  // When the current file could not be moved aside (another process holds
  // it), appending keeps its lines; truncating would lose them.
  open(moved ? "wb" : "ab");
}

void RotatingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  if (!file_) return;
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  // The size test lets a line longer than max_size_ go into an empty file instead of rotating an
  // empty file.
  if (current_size_ > 0 && current_size_ + formatted.size() > max_size_) {
    rotate();
    if (!file_) return;
  }
  const size_t written = std::fwrite(formatted.data(), 1, formatted.size(), file_);
  // Only the bytes fwrite reports are counted, so a short write is not over-counted.
  current_size_ += written;
}

void RotatingFileSink::flush_() {
  if (file_) std::fflush(file_);
}

void StdoutSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  writeStdout(formatted.data(), formatted.size());
}

void StdoutSink::flush_() { std::fflush(stdout); }

}  // namespace tovu
}  // namespace velmo
