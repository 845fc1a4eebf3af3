/*
 * Tests the library's process-wide logger through its setters (level, path, maximum file size,
 * debug mode), the entry points WriteTovuLog, WriteTovuLogInternal and InitTovuLogger, and the
 * TOVU_LOG_* macros. Each test reads back the log file those calls write. LoggerTest points the
 * logger at a fresh temporary folder before each test and restores the defaults afterwards,
 * because the state is shared by the whole process. The checks cover line shape, level filtering,
 * when a rebuild happens (counted by "reset logger to" lines), path resolution, rotation,
 * unwritable folders, CRLF on a redirected standard output, and a clash of names in the logging
 * library's registry.
 */
#include "tovu_logger.h"

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/spdlog.h>

#include <string>

#include "tovu_log_sinks.h"
#include "tovu_macro.h"
#include "tovu_platform.h"
#include "tovu_test_support.h"
#include "velmo_tovu.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
// Maps the POSIX descriptor calls to the Windows C runtime's underscore names.
#define TEST_GETPID _getpid
#define TEST_DUP _dup
#define TEST_DUP2 _dup2
#define TEST_CLOSE _close
#else
#include <fcntl.h>
#include <unistd.h>
#define TEST_GETPID getpid
#define TEST_DUP dup
#define TEST_DUP2 dup2
#define TEST_CLOSE close
#endif

namespace {

using namespace velmo::tovu;

// 5 MiB, i.e. 5242880 bytes; SetUp and TearDown restore it, and IgnoresFileSizesThatCannotRotate
// expects it to be kept.
constexpr int kDefaultSize = 5 * 1024 * 1024;

// Every test logs into a fresh folder and leaves the default configuration
// behind.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setLogDebugMode(false);
    setLogLevel(2);
    setLogMaxFileSize(kDefaultSize);
    setLogPath(dir_.str());
  }
  void TearDown() override {
    setLogDebugMode(false);
    setLogLevel(2);
    setLogMaxFileSize(kDefaultSize);
    // The empty path returns the logger to its default folder, as EmptyPathMeansTheDefaultFolder
    // checks.
    setLogPath("");
  }
  std::string logFile() const { return dir_.file(kLogFileName); }
  // Reads the whole file on each call, so a test can compare snapshots taken before and after.
  std::string log() const { return tovu_test::readFile(logFile()); }

  tovu_test::TempDir dir_;
};

// Digits become '9' and a run of them one '9', so a line can be compared
// with its shape.
std::string shapeOf(const std::string& line) {
  std::string shape;
  for (char c : line) {
    if (c >= '0' && c <= '9') {
      if (shape.empty() || shape.back() != '9') shape.push_back('9');
    } else {
      shape.push_back(c);
    }
  }
  return shape;
}

TEST_F(LoggerTest, WritesTheLinePatternWithCrLf) {
  WriteTovuLog(2, "n=%d", 5);
  const std::string text = log();
  // 16 is the length of "[external] n=5\r\n", used below to cut the line out.
  const size_t end = text.find("[external] n=5\r\n");
  ASSERT_NE(end, std::string::npos) << text;
  // If the line is the first in the file, rfind gives npos and npos + 1 wraps to 0, the start of
  // the text.
  const size_t begin = text.rfind('\n', end) + 1;
  const std::string line = text.substr(begin, end + 16 - begin);
  EXPECT_EQ(shapeOf(line), "[9-9-9 9:9:9.9][9][I][tovu_base.cpp:9] [external] n=9\r\n") << line;
  EXPECT_NE(line.find("[I][tovu_base.cpp:32] "), std::string::npos) << line;
  EXPECT_EQ(line.find('-'), 5u) << line;    // four-digit year
  EXPECT_EQ(line.find('.'), 20u) << line;   // seconds, then milliseconds
  EXPECT_EQ(line.find(']'), 24u) << line;   // three digits of milliseconds
}

struct ExternalLevel {
  const char* name;
  int level;
  const char* tag;  // level letter and source line, or "" when nothing is written
};

class WriteTovuLogLevels : public LoggerTest, public ::testing::WithParamInterface<ExternalLevel> {};

TEST_P(WriteTovuLogLevels, WritesAtItsLevelFromItsFixedLine) {
  setLogLevel(1);
  const std::string marker = std::string("marker-") + GetParam().name;
  WriteTovuLogInternal(GetParam().level, "%s", marker.c_str());
  const std::string text = log();
  if (GetParam().tag[0] == '\0') {
    EXPECT_EQ(text.find(marker), std::string::npos) << text;
  } else {
    EXPECT_NE(text.find(std::string(GetParam().tag) + " [external] " + marker + "\r\n"), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, WriteTovuLogLevels,
                         ::testing::Values(ExternalLevel{"Trace", 0, ""},
                                           ExternalLevel{"Debug", 1, "[D][tovu_base.cpp:31]"},
                                           ExternalLevel{"Info", 2, "[I][tovu_base.cpp:32]"},
                                           ExternalLevel{"Warn", 3, "[W][tovu_base.cpp:33]"},
                                           ExternalLevel{"Error", 4, "[E][tovu_base.cpp:34]"},
                                           ExternalLevel{"Critical", 5, "[C][tovu_base.cpp:35]"},
                                           ExternalLevel{"Off", 6, ""}, ExternalLevel{"Negative", -3, ""}),
                         [](const ::testing::TestParamInfo<ExternalLevel>& info) { return info.param.name; });

// "{} {0}" is kept literally, so the text is formatted printf-style and never treated as a brace
// pattern. A 5000-character result is written whole, and a null format must not crash.
TEST_F(LoggerTest, WriteTovuLogKeepsBracesAndLongTextsAndIgnoresNull) {
  WriteTovuLog(2, "{} {0} %s", "x");
  const std::string longText(5000, 'z');
  WriteTovuLog(2, "%s", longText.c_str());
  WriteTovuLog(2, nullptr);
  const std::string text = log();
  EXPECT_NE(text.find("[external] {} {0} x\r\n"), std::string::npos);
  EXPECT_NE(text.find("[external] " + longText + "\r\n"), std::string::npos);
}

struct LevelCase {
  const char* name;
  int given;
  int stored;
};

class SetLogLevelTest : public LoggerTest, public ::testing::WithParamInterface<LevelCase> {};

// setLogLevel keeps 1 through 6 and maps everything else to 2. This includes 0 (trace), so trace
// cannot be selected here.
TEST_P(SetLogLevelTest, KeepsKnownLevelsAndMapsTheRestToInfo) {
  setLogLevel(GetParam().given);
  EXPECT_EQ(getLoggerConfig().log_level, GetParam().stored);
  EXPECT_EQ(getEffectiveLogLevel(), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Levels, SetLogLevelTest,
                         ::testing::Values(LevelCase{"Trace", 0, 2}, LevelCase{"Debug", 1, 1}, LevelCase{"Info", 2, 2},
                                           LevelCase{"Warn", 3, 3}, LevelCase{"Error", 4, 4},
                                           LevelCase{"Critical", 5, 5}, LevelCase{"Off", 6, 6},
                                           LevelCase{"Seven", 7, 2}, LevelCase{"Negative", -1, 2}),
                         [](const ::testing::TestParamInfo<LevelCase>& info) { return info.param.name; });

// At level 4, info is dropped and error is kept. At 6 (off), neither the critical macro nor
// WriteTovuLog at 5 changes the file at all.
TEST_F(LoggerTest, LevelFiltersLinesAndOffWritesNothing) {
  setLogLevel(4);
  TOVU_LOG_INFO("below-error");
  TOVU_LOG_ERROR("at-error");
  EXPECT_FALSE(logging::isEnabled(2));
  EXPECT_TRUE(logging::isEnabled(4));
  setLogLevel(6);
  const std::string before = log();
  TOVU_LOG_CRITICAL("while-off");
  WriteTovuLog(5, "while-off");
  EXPECT_FALSE(logging::isEnabled(5));
  EXPECT_EQ(log(), before);
  EXPECT_EQ(before.find("below-error"), std::string::npos);
  EXPECT_NE(before.find("at-error"), std::string::npos);
}

// Debug mode makes the effective level 1 while the configured 4 stays stored, and turning debug
// mode off returns to 4. Turning it on also writes its own "set logger debug mode enabled" line.
TEST_F(LoggerTest, DebugModeWritesDebugLinesWhateverTheLevel) {
  setLogLevel(4);
  setLogDebugMode(true);
  EXPECT_EQ(getEffectiveLogLevel(), 1);
  TOVU_LOG_DEBUG("debug-line");
  setLogDebugMode(false);
  TOVU_LOG_DEBUG("after-debug-mode");
  const std::string text = log();
  EXPECT_NE(text.find("[D]"), std::string::npos);
  EXPECT_NE(text.find("set logger debug mode enabled"), std::string::npos);
  EXPECT_NE(text.find("debug-line"), std::string::npos);
  EXPECT_EQ(text.find("after-debug-mode"), std::string::npos);
  EXPECT_EQ(getEffectiveLogLevel(), 4);
}

// Only a change of value rebuilds the logger. The two equal setLogLevel(1) calls add 1 rebuild,
// the size change adds 1, and the unchanged debug mode adds none. Each setLogPath call rebuilds,
// even with the same folder, adding 2 more for +4.
TEST_F(LoggerTest, RebuildsOnlyOnChangesButAlwaysForAFolder) {
  const std::string reset = "reset logger to " + logFile();
  const size_t start = tovu_test::countOccurrences(log(), reset);
  setLogLevel(1);
  setLogLevel(1);
  EXPECT_EQ(tovu_test::countOccurrences(log(), reset), start + 1);
  setLogMaxFileSize(1 << 20);
  setLogMaxFileSize(1 << 20);
  setLogDebugMode(false);
  EXPECT_EQ(tovu_test::countOccurrences(log(), reset), start + 2);
  setLogPath(dir_.str());
  setLogPath(dir_.str());
  EXPECT_EQ(tovu_test::countOccurrences(log(), reset), start + 4);
  EXPECT_NE(log().find("tovu version: "), std::string::npos);
}

// Zero and negative sizes are ignored, so the 5 MiB set in SetUp remains.
TEST_F(LoggerTest, IgnoresFileSizesThatCannotRotate) {
  setLogMaxFileSize(0);
  setLogMaxFileSize(-5);
  EXPECT_EQ(getLoggerConfig().max_file_size, kDefaultSize);
}

struct PathCase {
  const char* name;
  std::string given;     // below the test's folder, where my.logs/today exists
  std::string expected;  // folder of the log file below the test's folder
};

class InitTovuLoggerPathTest : public LoggerTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(InitTovuLoggerPathTest, PutsTheFileInTheMeantFolderAndMakesIt) {
  const std::string sep(1, pathSeparator());
  // my.logs/today is created first, so the rows below can name a folder with a dot that already
  // exists.
  std::filesystem::create_directories(std::filesystem::u8path(dir_.file("my.logs")) / "today");
  InitTovuLogger((dir_.str() + sep + GetParam().given).c_str(), kDefaultSize, 2);
  const std::string expected = dir_.str() + (GetParam().expected.empty() ? "" : sep + GetParam().expected) + sep +
                               kLogFileName;
  EXPECT_EQ(getLoggerConfig().log_path, expected);
  TOVU_LOG_INFO("in-the-folder");
  EXPECT_NE(tovu_test::readFile(expected).find("in-the-folder"), std::string::npos);
}

// The log file is always named kLogFileName. A path to a name that does not exist and contains a
// dot, such as app.txt, only picks the folder above it. Missing folders, such as new/nested/logs
// or fresh, are created.
INSTANTIATE_TEST_SUITE_P(
    Paths, InitTovuLoggerPathTest,
    ::testing::Values(PathCase{"Folder", "my.logs/today", "my.logs/today"},
                      PathCase{"TrailingSeparator", "", ""},
                      // A name with a dot is a file name only when nothing
                      // of that name exists.
                      PathCase{"ExistingFolderWithADot", "my.logs", "my.logs"},
                      PathCase{"FilePath", "app.txt", ""},
                      PathCase{"NewNestedFolder", "new/nested/logs", "new/nested/logs"},
                      PathCase{"FileInANewFolder", "fresh/app.txt", "fresh"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; });

TEST_F(LoggerTest, EmptyPathMeansTheDefaultFolder) {
  setLogPath("");
  EXPECT_EQ(getLoggerConfig().log_path, getDefaultLogDir() + pathSeparator() + kLogFileName);
}

TEST_F(LoggerTest, InitTovuLoggerSetsLevelSizeAndFolder) {
  InitTovuLogger(nullptr, 1048576, 1);
  LoggerConfig config = getLoggerConfig();
  EXPECT_EQ(config.log_level, 1);
  EXPECT_EQ(config.max_file_size, 1048576);
  EXPECT_EQ(config.log_path, getDefaultLogDir() + pathSeparator() + kLogFileName);
  InitTovuLogger(dir_.str().c_str(), 2048, 3);
  config = getLoggerConfig();
  EXPECT_EQ(config.log_level, 3);
  EXPECT_EQ(config.max_file_size, 2048);
  EXPECT_EQ(config.log_path, logFile());
}

// With a 4096-byte limit, 200 lines of over 200 bytes fill the current file and files 1, 2 and 3.
// None of them exceeds 4096 bytes, file 4 never appears, and the newest line is in the current
// file.
TEST_F(LoggerTest, RotatesIntoAtMostThreeOlderFiles) {
  setLogMaxFileSize(4096);
  const std::string filler(200, 'r');
  for (int i = 0; i < 200; ++i) TOVU_LOG_INFO("{} {}", i, filler);
  for (int i = 0; i <= 3; ++i) {
    const std::string name = RotatingFileSink::fileName(logFile(), static_cast<size_t>(i));
    ASSERT_TRUE(fileExistsUtf8(name)) << name;
    EXPECT_LE(std::filesystem::file_size(std::filesystem::u8path(name)), 4096u) << name;
  }
  EXPECT_FALSE(fileExistsUtf8(RotatingFileSink::fileName(logFile(), 4)));
  EXPECT_NE(log().find("199 " + filler), std::string::npos);
}

// Index 0 is the base name. The number goes before the last extension of the file name, and a dot
// in a folder name does not count, so "a.b/log" gets ".1" appended.
TEST(RotatingFileSinkNames, NumberGoesBeforeTheExtension) {
  EXPECT_EQ(RotatingFileSink::fileName("a/velmo-tovu.log", 0), "a/velmo-tovu.log");
  EXPECT_EQ(RotatingFileSink::fileName("a/velmo-tovu.log", 2), "a/velmo-tovu.2.log");
  EXPECT_EQ(RotatingFileSink::fileName("a.b/log", 1), "a.b/log.1");
}

// "plain" is a regular file, so plain/sub cannot become a folder; logging must stay enabled with a
// current logger anyway.
TEST_F(LoggerTest, AFolderThatCannotBeWrittenKeepsTheProcessAndStdoutGoing) {
  std::FILE* f = openFileUtf8(dir_.file("plain"), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  setLogPath(dir_.file("plain") + pathSeparator() + "sub");
  TOVU_LOG_INFO("still logging");
  EXPECT_TRUE(logging::isEnabled(2));
  EXPECT_NE(logging::current(), nullptr);
}

// Standard output redirected to a file, as a host's launcher does; on
// Windows the C runtime opens it in text mode.
class RedirectedStdout {
 public:
  explicit RedirectedStdout(const std::string& path) {
    // Flushing first sends text already buffered to the original standard output before fd 1 is
    // swapped. saved_ keeps the original, and if open fails, fd 1 stays as it was.
    std::fflush(stdout);
    saved_ = TEST_DUP(1);
#if defined(_WIN32)
    const int fd = _wopen(std::filesystem::u8path(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT,
                          _S_IREAD | _S_IWRITE);
#else
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
#endif
    if (fd >= 0) {
      TEST_DUP2(fd, 1);
      TEST_CLOSE(fd);
    }
  }
  ~RedirectedStdout() {
    // Flushes the buffered lines into the file before fd 1 is put back.
    std::fflush(stdout);
    TEST_DUP2(saved_, 1);
    TEST_CLOSE(saved_);
  }

 private:
  int saved_;
};

TEST_F(LoggerTest, LinesOnARedirectedStandardOutputEndInCrLf) {
  const std::string path = dir_.file("stdout.txt");
  {
    RedirectedStdout redirect(path);
    TOVU_LOG_INFO("first-line");
    WriteTovuLog(2, "second-line");
  }
  const std::string text = tovu_test::readFile(path);
  // 13 is the length of "second-line\r\n".
  ASSERT_GE(text.size(), 13u) << text;
  EXPECT_NE(text.find("first-line\r\n["), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 13), "second-line\r\n") << text;
  size_t lines = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    ++lines;
    // Each \n must follow exactly one \r. A doubled \r, such as a text-mode stream produces when
    // the written line already has one, fails this check.
    EXPECT_TRUE(i >= 2 && text[i - 1] == '\r' && text[i - 2] != '\r') << "line " << lines << ": " << text;
  }
  // Exactly two lines means both calls reached standard output and nothing else was printed there.
  EXPECT_EQ(lines, 2u) << text;
}

TEST_F(LoggerTest, RebuildingNeverClashesWithALoggerOfTheSameName) {
  // A host using the logging library may hold a logger named like ours.
  auto hostLogger = std::make_shared<spdlog::logger>(std::to_string(TEST_GETPID()));
  spdlog::register_logger(hostLogger);
  resetLogger();
  resetLogger();
  TOVU_LOG_INFO("after-rebuilds");
  EXPECT_NE(log().find("after-rebuilds"), std::string::npos);
  // Drops the host logger so that later tests start with a clean registry.
  spdlog::drop(hostLogger->name());
}

}  // namespace
