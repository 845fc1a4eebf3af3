// Every engine event, plain and connection-aware, fired from its trigger row
// through the trigger centre onto the engine bridge: the event reaches the
// handler under its exact name with the row's values (or the defaults), and
// an event fed back to the centre comes out again unchanged.
#include <gtest/gtest.h>

#include "bridges/RtcEngineEventHandler.h"
#include "event_triggers/trigger_dispense_center.h"
#include "engine_row_checks.h"
#include "events_test_support.h"
#include "fake_rtc_engine.h"
#include "gen/engine_trigger_rows.h"

namespace tovu_events_test {
namespace {

using velmo::tovu::rtc::RtcEngineEventHandler;

// The bridge is registered as the engine's event handler, so the trigger centre, which looks the
// handler up through the engine, delivers into bridge_ and from there into capture_.
class EngineTriggerTable : public ::testing::TestWithParam<EngineTriggerRow> {
 protected:
  void SetUp() override {
    bridge_.addEventHandler(&capture_);
    engine_.registerEventHandler(&bridge_);
  }

  // param points into the caller's strings, which stay alive for the whole synchronous call.
  // data_size is the text's byte length.
  int fire(const std::string& event, const std::string& text) {
    EventParam param{};
    param.event = event.c_str();
    param.data = text.c_str();
    param.data_size = static_cast<uint32_t>(text.size());
    return TriggerDispenseCenterTriggerEvent(&engine_, &param);
  }

  velmo::rtc::FakeIRtcEngine engine_;
  RtcEngineEventHandler bridge_;
  CaptureHandler capture_;
};

TEST_P(EngineTriggerTable, SampleValuesReachTheHandler) {
  const EngineTriggerRow& row = GetParam();
  // With the flag on, buffer addresses in the sample text are used as given, so the expectation
  // can compare exact addresses.
  BufferFlagScope flag(true);
  ASSERT_EQ(fire(row.event, row.sample), TOVU_OK);
  // Rows whose callback emits nothing must still be accepted with TOVU_OK.
  if (!row.emits) {
    EXPECT_TRUE(capture_.events.empty());
    return;
  }
  ASSERT_EQ(capture_.events.size(), 1u);
  EXPECT_EQ(capture_.events[0].name, row.event);
  checkRowEvent(capture_.events[0], row.expect);
}

TEST_P(EngineTriggerTable, EmptyObjectFiresWithTheDefaults) {
  const EngineTriggerRow& row = GetParam();
  // No BufferFlagScope here, so the flag keeps whatever value it already has.
  ASSERT_EQ(fire(row.event, "{}"), TOVU_OK);
  if (!row.emits) {
    EXPECT_TRUE(capture_.events.empty());
    return;
  }
  ASSERT_EQ(capture_.events.size(), 1u);
  EXPECT_EQ(capture_.events[0].name, row.event);
  checkRowEvent(capture_.events[0], row.defaults);
}

TEST_P(EngineTriggerTable, EventFedBackComesOutUnchanged) {
  const EngineTriggerRow& row = GetParam();
  if (!row.emits) GTEST_SKIP() << "no event to feed back";
  BufferFlagScope flag(true);
  // The flag is on, so addresses written into the first event's data decode back to the same
  // addresses when that text is fired again.
  ASSERT_EQ(fire(row.event, row.sample), TOVU_OK);
  ASSERT_EQ(capture_.events.size(), 1u);
  const std::string first = capture_.events[0].data;
  ASSERT_EQ(fire(row.event, first), TOVU_OK);
  ASSERT_EQ(capture_.events.size(), 2u);
  EXPECT_EQ(capture_.events[1].data, first);
}

TEST_P(EngineTriggerTable, UndecodableTextsCallNothing) {
  const EngineTriggerRow& row = GetParam();
  BufferFlagScope flag(true);
  // Empty text, text with trailing characters after a complete object, and the row's wrong-kind
  // text all answer TOVU_ERR_INVALID_PARAMS, and none of them reaches the handler.
  EXPECT_EQ(fire(row.event, ""), TOVU_ERR_INVALID_PARAMS);
  EXPECT_EQ(fire(row.event, "{\"a\":1} x"), TOVU_ERR_INVALID_PARAMS);
  if (row.wrong) {
    EXPECT_EQ(fire(row.event, row.wrong), TOVU_ERR_INVALID_PARAMS) << row.wrong;
  }
  EXPECT_TRUE(capture_.events.empty());
}

TEST_P(EngineTriggerTable, TextsThatAreNoObjectGiveTheDefaults) {
  const EngineTriggerRow& row = GetParam();
  if (!row.emits) GTEST_SKIP() << "no event to compare";
  ASSERT_EQ(fire(row.event, "{}"), TOVU_OK);
  // JSON that is valid but not an object, such as an array or a bare number, decodes the same way
  // as "{}".
  ASSERT_EQ(fire(row.event, "[1,2]"), TOVU_OK);
  ASSERT_EQ(fire(row.event, "7"), TOVU_OK);
  ASSERT_EQ(capture_.events.size(), 3u);
  // Only the scratch block's address may differ between calls.
  auto stable = [](const CapturedEvent& e) {
    json j = e.payload();
    // The "_str" twins carry the same scratch address as text, so they are removed along with the
    // address keys.
    for (const char* key : {"data", "data_str", "metadata", "metadata_str"}) j.erase(key);
    return j;
  };
  EXPECT_EQ(stable(capture_.events[1]), stable(capture_.events[0]));
  EXPECT_EQ(stable(capture_.events[2]), stable(capture_.events[0]));
}

// caseName turns every character that is not a letter or digit into '_', so event names are
// accepted as test names.
std::string rowName(const ::testing::TestParamInfo<EngineTriggerRow>& info) { return caseName(info.param.event); }

// Both tables run the same five tests: once over plain rows and once over connection-aware rows.
INSTANTIATE_TEST_SUITE_P(Plain, EngineTriggerTable, ::testing::ValuesIn(kPlainEngineRows), rowName);
INSTANTIATE_TEST_SUITE_P(Connection, EngineTriggerTable, ::testing::ValuesIn(kConnectionEngineRows), rowName);

}  // namespace
}  // namespace tovu_events_test
