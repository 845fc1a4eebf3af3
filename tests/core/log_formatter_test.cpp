// The library's line formatter writes exactly what the logging library's
// pattern formatter writes for kLogPattern with "\r\n" line ends.
#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>

#include <chrono>
#include <string>

#include "tovu_log_formatter.h"
#include "tovu_logger.h"

namespace velmo {
namespace tovu {
namespace {

// One message to format. A null file yields an empty source_loc, and millisSinceEpoch becomes
// msg.time.
struct LineCase {
  const char* name;
  const char* file;  // null: no source location
  int line;
  spdlog::level::level_enum level;
  size_t thread;
  long long millisSinceEpoch;
  const char* text;
};

// The rows cover every level, a message without a source, a file name that is only a folder, empty
// text, thread id 4294967295, a long line, and times ending in 000 and 999 milliseconds.
const LineCase kLineCases[] = {
    {"InfoWithSource", "/work/src/vnt/src/tovu_rtc_api_engine.cpp", 118, spdlog::level::info, 9811,
     1797285333123LL, "api name X params \"{}\""},
    {"ErrorAtMidnight", "tovu_rtc_api_engine.cpp", 151, spdlog::level::err, 1, 1797292800000LL, "result -2"},
    {"WarnNoSource", nullptr, 0, spdlog::level::warn, 4294967295u, 1797285333999LL, "no source"},
    {"DebugEmptyText", "a/b/c.cpp", 7, spdlog::level::debug, 0, 1797285333001LL, ""},
    {"CriticalFolderOnly", "dir/", 12, spdlog::level::critical, 77, 1797285333050LL, "x"},
    {"TraceLongLine", "x.cpp", 99999, spdlog::level::trace, 123456, 1797285333500LL,
     "{\"token\":\"007e***************MjA0\",\"channelId\":\"bench-channel-0001\",\"uid\":123456789,"
     "\"options\":{\"publishCameraTrack\":true,\"publishMicrophoneTrack\":true}} and more text after it"},
};

class LineFormatterTest : public ::testing::TestWithParam<LineCase> {};

// Formats into a fresh buffer each time, so no output carries over between calls.
std::string formatted(spdlog::formatter& formatter, const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t buf;
  formatter.format(msg, buf);
  return std::string(buf.data(), buf.size());
}

TEST_P(LineFormatterTest, WritesWhatThePatternWrites) {
  const LineCase& c = GetParam();
  // An empty source_loc exercises the pattern's output when no source location is given.
  const spdlog::source_loc source = c.file ? spdlog::source_loc{c.file, c.line, "f"} : spdlog::source_loc{};
  spdlog::details::log_msg msg(source, "logger", c.level, c.text);
  msg.thread_id = c.thread;
  msg.time = spdlog::log_clock::time_point(
      std::chrono::duration_cast<spdlog::log_clock::duration>(std::chrono::milliseconds(c.millisSinceEpoch)));

  // Both formatters use local time, so the comparison holds in any time zone.
  spdlog::pattern_formatter pattern(kLogPattern, spdlog::pattern_time_type::local, "\r\n");
  LineFormatter line;
  EXPECT_EQ(formatted(line, msg), formatted(pattern, msg));
  // Again within the same second, from the formatter's cached date, and from
  // a copy made as the logger makes one per sink.
  msg.time += std::chrono::milliseconds(1);
  // One millisecond later usually lands in the same second. For WarnNoSource it goes from
  // ...333999 to ...334000 and crosses into the next second, so a stale cached date would show
  // here.
  EXPECT_EQ(formatted(line, msg), formatted(pattern, msg));
  EXPECT_EQ(formatted(*line.clone(), msg), formatted(pattern, msg));
}

INSTANTIATE_TEST_SUITE_P(Lines, LineFormatterTest, ::testing::ValuesIn(kLineCases),
                         [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovu
}  // namespace velmo
