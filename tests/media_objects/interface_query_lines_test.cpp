// The lines a wrapper of an engine sub-interface writes when it has no SDK
// engine or the engine's query fails: each names the wrapper's own source
// file, not the helper they share.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "impl/IMediaEngine_Wrapper.h"
#include "impl/IMusicContentCenter_Wrapper.h"
#include "impl/IVelmoH265Transcoder_wrapper.h"
#include "sdk_doubles.h"
#include "test_deferred_calls.h"
#include "tovu_logger.h"
#include "tovu_test_support.h"

namespace tovu_media_objects_test {
namespace {

// One row per wrapper: `make` builds it around the engine pointer it is given (null or a
// TestEngine), `api` is the call made on it, and `source` and `id` are spliced into the two error
// lines the test expects.
struct QueryLineCase {
  const char* name;
  std::function<std::unique_ptr<velmo::tovu::ApiWrapperBase>(velmo::rtc::IRtcEngine*)> make;
  const char* api;
  const char* source;  // the wrapper's file as the log names it
  int id;              // the interface id it queries
};

// Turns each wrapper type into one factory signature, so the table can hold all of them in a
// single std::function field.
template <typename W>
std::unique_ptr<velmo::tovu::ApiWrapperBase> makeWrapper(velmo::rtc::IRtcEngine* engine) {
  return std::unique_ptr<velmo::tovu::ApiWrapperBase>(new W(engine, tovu_test::testLater()));
}

const QueryLineCase kQueryLineCases[] = {
    {"MediaEngine", &makeWrapper<velmo::tovu::rtc::IMediaEngineWrapper>, "MediaEngine_destroyCustomAudioTrack_6178b5d",
     "IMediaEngine_Wrapper.cpp", 4},
    {"MusicContentCenter", &makeWrapper<velmo::tovu::rtc::IMusicContentCenterWrapper>,
     "MusicContentCenter_getInternalSongCode_3a3d1e7", "IMusicContentCenter_Wrapper.cpp", 15},
    {"H265Transcoder", &makeWrapper<velmo::tovu::rtc::IH265TranscoderWrapper>, "H265Transcoder_enableTranscode_a0779eb",
     "IVelmoH265Transcoder_wrapper.cpp", 16},
};

// "<source>: <message>" of every error line.
std::vector<std::string> errorLines(const tovu_test::TempDir& dir) {
  // Example: a line holding "...][E][IMediaEngine_Wrapper.cpp:88] rtc engine is not initialized"
  // yields "IMediaEngine_Wrapper.cpp: rtc engine is not initialized".
  velmo::tovu::resetLogger();  // flushes and reopens the file
  std::istringstream in(tovu_test::readFile(dir.file(velmo::tovu::kLogFileName)));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    // Strips a trailing carriage return so lines written with CRLF endings compare the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t at = line.find("][E][");
    if (at == std::string::npos) continue;
    const size_t colon = line.find(':', at + 5);
    const size_t end = line.find("] ", at + 5);
    // A line with the error marker but no colon or no "] " after it is skipped rather than failing
    // the parse.
    if (colon == std::string::npos || end == std::string::npos) continue;
    out.push_back(line.substr(at + 5, colon - at - 5) + ": " + line.substr(end + 2));
  }
  return out;
}

class QueryLines : public ::testing::TestWithParam<QueryLineCase> {
 protected:
  // Each case logs into its own temporary directory, so errorLines sees only this case's lines.
  void SetUp() override { velmo::tovu::setLogPath(dir_.str()); }
  void TearDown() override { velmo::tovu::setLogPath(""); }
  tovu_test::TempDir dir_;
};

TEST_P(QueryLines, NameTheWrapper) {
  const QueryLineCase& c = GetParam();
  const std::string source = c.source;
  {
    // A null engine gives the "not initialized" line; the wrapper's scope ends before the second
    // one is made.
    std::unique_ptr<velmo::tovu::ApiWrapperBase> wrapper = c.make(nullptr);
    callApi(*wrapper, c.api, json::object());
  }
  TestEngine engine;
  // With queryCode 3, the TestEngine's interface query fails and returns 3, which shows up as
  // "ret: 3" in the expected line.
  engine.queryCode = 3;
  {
    std::unique_ptr<velmo::tovu::ApiWrapperBase> wrapper = c.make(&engine);
    callApi(*wrapper, c.api, json::object());
  }
  // The comparison is exact and ordered, so any further error line from either wrapper fails the
  // test.
  EXPECT_EQ(errorLines(dir_),
            (std::vector<std::string>{source + ": rtc engine is not initialized",
                                      source + ": queryInterface(" + std::to_string(c.id) + ") failed, ret: 3"}));
}

INSTANTIATE_TEST_SUITE_P(Wrappers, QueryLines, ::testing::ValuesIn(kQueryLineCases),
                         [](const ::testing::TestParamInfo<QueryLineCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovu_media_objects_test
