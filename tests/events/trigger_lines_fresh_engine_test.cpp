// Every row of the trigger centre, fired through the C exports on a debug
// engine that has used none of its own SDK objects yet (a fresh
// CreateDebugApiEngine) and on one whose objects exist, neither with a
// handler of the host's: both answer -7 and log the same error line, the
// first the row's table gives for a missing handler, or none. The trigger
// does not make the fresh engine's objects.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "events_test_support.h"
#include "fake_rtc_engine.h"
#include "gen/trigger_table_rows.h"
#include "tovu_call.h"
#include "tovu_debug.h"
#include "trigger_table_row.h"
#include "velmo_tovu.h"
#include "velmo_tovu_debug.h"

namespace trigger_lines_fresh_engine_test {
namespace {

using tovu_events_test::TriggerTableRow;

// The message of every error line, without the time, the thread and the
// source place.
std::vector<std::string> errorMessages(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t level = line.find("][E][");
    if (level == std::string::npos) continue;
    const size_t end = line.find("] ", level + 5);
    if (end != std::string::npos) out.push_back(line.substr(end + 2));
  }
  return out;
}

struct Outcome {
  int code;
  std::vector<std::string> errors;
};

Outcome fire(void* apiEngine, const char* event) {
  tovu_events_test::LogCapture log(2);
  EventParam param{};
  param.event = event;
  param.data = "{}";
  param.data_size = 2;
  const int code = TriggerEventWithFakeApiEngine(apiEngine, &param);
  return {code, errorMessages(log.text())};
}

// Whether the fake engine keeps SDK objects of the debug engine's own.
bool hasOwnObjects(void* apiEngine) {
  velmo::rtc::IRtcEngine* rtcEngine = nullptr;
  uint64_t client = 0;
  if (!velmo::tovu::DebugApiEngine::rtcEngineOf(static_cast<velmo::tovu::TovuApiEngine*>(apiEngine), rtcEngine,
                                                client)) {
    ADD_FAILURE() << "not a live debug engine";
    return false;
  }
  velmo::rtc::FakeClientScope scope(client);
  return static_cast<velmo::rtc::FakeIRtcEngine*>(rtcEngine)->findClientObjects() != nullptr;
}

// Two debug engines for one row; both go with the test.
class TriggerLinesOnAFreshEngine : public ::testing::TestWithParam<TriggerTableRow> {
 protected:
  void SetUp() override {
    fresh_ = CreateDebugApiEngine();
    used_ = CreateDebugApiEngine();
    ASSERT_NE(fresh_, nullptr);
    ASSERT_NE(used_, nullptr);
    // The fake engine makes all of a client's objects (media engine,
    // recorder, transcoder, music content centre) on its first use of any.
    const tovu_test::CallReply made =
        tovu_test::callTovuApi(used_, "RtcEngine_createMediaRecorder_f779617", R"({"info":{"channelId":"c"}})");
    ASSERT_EQ(made.code, TOVU_OK) << made.text;
    ASSERT_TRUE(hasOwnObjects(used_));
    ASSERT_FALSE(hasOwnObjects(fresh_));
  }
  void TearDown() override {
    DestroyDebugApiEngine(fresh_);
    DestroyDebugApiEngine(used_);
  }

  void* fresh_ = nullptr;
  void* used_ = nullptr;
};

TEST_P(TriggerLinesOnAFreshEngine, AnswersAndLogsAsAnEngineWhoseObjectsExist) {
  const TriggerTableRow& row = GetParam();
  const Outcome fresh = fire(fresh_, row.event);
  const Outcome used = fire(used_, row.event);
  EXPECT_EQ(fresh.code, TOVU_ERR_NOT_AVAILABLE);
  EXPECT_EQ(used.code, TOVU_ERR_NOT_AVAILABLE);
  // Nothing is registered, so the first thing fetched is missing: the row's
  // first line, or none.
  std::vector<std::string> expected;
  if (row.nullLogs[0]) expected.push_back(row.nullLogs[0]);
  EXPECT_EQ(fresh.errors, expected);
  EXPECT_EQ(used.errors, expected);
  EXPECT_FALSE(hasOwnObjects(fresh_)) << "the trigger made the engine's objects";
}

std::string rowName(const ::testing::TestParamInfo<TriggerTableRow>& info) {
  return tovu_events_test::caseName(info.param.event);
}

INSTANTIATE_TEST_SUITE_P(Rows, TriggerLinesOnAFreshEngine, ::testing::ValuesIn(tovu_events_test::kTriggerTableRows),
                         rowName);

}  // namespace
}  // namespace trigger_lines_fresh_engine_test
