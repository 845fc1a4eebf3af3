// Engine events as a host sees them: a C handler made with
// CreateTovuEventHandler and registered through the engine's registration
// API on a debug API engine receives every engine event, plain and
// connection-aware, fired with TriggerEventWithFakeApiEngine from a JSON
// description; and the trigger export answers the centre's codes for every
// failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine_row_checks.h"
#include "events_test_support.h"
#include "gen/engine_trigger_rows.h"
#include "tovu_call.h"
#include "velmo_tovu.h"
#include "velmo_tovu_debug.h"

namespace tovu_events_test {
namespace {

// The C callback has no context argument: it records into the one sink of
// the running test.
CaptureHandler* g_sink = nullptr;
// Forwards each C callback to the running test's sink; while g_sink is null, events are dropped.
void onEventC(EventParam* param) {
  if (g_sink) g_sink->onEvent(param);
}

// One debug API engine is created and initialised for the whole suite. Each test gets its own C
// handler, registered in SetUp and unregistered and destroyed in TearDown, so captured events
// never carry over between tests.
class EngineEventsThroughTheCApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    engine_ = CreateDebugApiEngine();
    ASSERT_NE(engine_, nullptr);
    ASSERT_EQ(call("RtcEngine_initialize_0320339", "{\"context\":{}}"), TOVU_OK);
  }
  static void TearDownTestSuite() {
    DestroyDebugApiEngine(engine_);
    engine_ = nullptr;
  }

  void SetUp() override {
    // The sink is pointed at this test's capture before the handler is registered and can receive
    // anything.
    g_sink = &sink_;
    CEventHandler c{&onEventC};
    handler_ = CreateTovuEventHandler(&c);
    ASSERT_NE(handler_, nullptr);
    ASSERT_EQ(callWithHandler("RtcEngine_registerEventHandler_5fc0465"), TOVU_OK);
  }
  void TearDown() override {
    // Unregisters before destroying the handler, so the engine is not left holding it.
    EXPECT_EQ(callWithHandler("RtcEngine_unregisterEventHandler_5fc0465"), TOVU_OK);
    DestroyTovuEventHandler(handler_);
    g_sink = nullptr;
  }

  // Returns only the result code of callTovuApi.
  static int call(const char* api, const std::string& params, void* buffer = nullptr) {
    return tovu_test::callTovuApi(engine_, api, params, buffer).code;
  }
  // The handler's address travels as raw buffer 0.
  int callWithHandler(const char* api) { return call(api, "{}", handler_); }

  static int trigger(const char* event, const char* text) {
    EventParam param{};
    param.event = event;
    param.data = text;
    // data_size is the text length without terminator; a null text goes out with size 0 so the
    // decode failure can be tested.
    param.data_size = text ? static_cast<uint32_t>(std::string(text).size()) : 0;
    return TriggerEventWithFakeApiEngine(engine_, &param);
  }

  static void* engine_;
  void* handler_ = nullptr;
  CaptureHandler sink_;
};

void* EngineEventsThroughTheCApi::engine_ = nullptr;

class EngineEventRows : public EngineEventsThroughTheCApi, public ::testing::WithParamInterface<EngineTriggerRow> {};

TEST_P(EngineEventRows, ReachTheHostHandlerWithTheirNameAndPayload) {
  const EngineTriggerRow& row = GetParam();
  BufferFlagScope flag(true);
  ASSERT_EQ(trigger(row.event, row.sample), TOVU_OK);
  // Rows marked as not emitting must still be accepted with TOVU_OK while reaching no handler.
  if (!row.emits) {
    EXPECT_TRUE(sink_.events.empty());
    return;
  }
  ASSERT_EQ(sink_.events.size(), 1u);
  EXPECT_EQ(sink_.events[0].name, row.event);
  checkRowEvent(sink_.events[0], row.expect);
}

TEST_P(EngineEventRows, UndecodableTextsAnswerMinusTwoAndReachNobody) {
  const EngineTriggerRow& row = GetParam();
  // A null text, truncated JSON and the row's wrong sample, when it has one, are all rejected with
  // TOVU_ERR_INVALID_PARAMS before any handler runs.
  EXPECT_EQ(trigger(row.event, nullptr), TOVU_ERR_INVALID_PARAMS);
  EXPECT_EQ(trigger(row.event, "{"), TOVU_ERR_INVALID_PARAMS);
  if (row.wrong) {
    EXPECT_EQ(trigger(row.event, row.wrong), TOVU_ERR_INVALID_PARAMS) << row.wrong;
  }
  EXPECT_TRUE(sink_.events.empty());
}

std::string rowName(const ::testing::TestParamInfo<EngineTriggerRow>& info) { return caseName(info.param.event); }

// Both tests run over every plain row and every connection-aware row.
INSTANTIATE_TEST_SUITE_P(Plain, EngineEventRows, ::testing::ValuesIn(kPlainEngineRows), rowName);
INSTANTIATE_TEST_SUITE_P(Connection, EngineEventRows, ::testing::ValuesIn(kConnectionEngineRows), rowName);

struct CodeCase {
  const char* name;
  const char* event;
  int code;
};

class TriggerExportCodes : public EngineEventsThroughTheCApi, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(TriggerExportCodes, AnswerTheCentresCodeAndReachNobody) {
  const CodeCase& c = GetParam();
  EXPECT_EQ(trigger(c.event, "{}"), c.code);
  EXPECT_TRUE(sink_.events.empty());
}

// A name that has the engine prefix but no matching event answers TOVU_ERR_NOT_REGISTERED. A name
// lacking that exact, case-sensitive prefix, the empty name included, answers TOVU_ERR_NO_TRIGGER.
INSTANTIATE_TEST_SUITE_P(
    Cases, TriggerExportCodes,
    ::testing::Values(CodeCase{"UnknownEngineName", "RtcEngineEventHandler_onNoSuchEvent_0000000",
                               TOVU_ERR_NOT_REGISTERED},
                      CodeCase{"BarePrefix", "RtcEngineEventHandler_", TOVU_ERR_NOT_REGISTERED},
                      CodeCase{"PrefixOfAnotherCase", "rtcEngineEventHandler_onConnectionLost", TOVU_ERR_NO_TRIGGER},
                      CodeCase{"NoPrefixAtAll", "onConnectionLost", TOVU_ERR_NO_TRIGGER},
                      CodeCase{"EmptyName", "", TOVU_ERR_NO_TRIGGER}),
    [](const ::testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

TEST_F(EngineEventsThroughTheCApi, AnUnregisteredHostHandlerHearsNothingMore) {
  // One event is heard before unregistering; the connection form sent afterwards must not arrive.
  ASSERT_EQ(trigger("RtcEngineEventHandler_onConnectionLost", "{}"), TOVU_OK);
  ASSERT_EQ(callWithHandler("RtcEngine_unregisterEventHandler_5fc0465"), TOVU_OK);
  ASSERT_EQ(trigger("RtcEngineEventHandler_onConnectionLost_c81e1a4", "{}"), TOVU_OK);
  ASSERT_EQ(sink_.events.size(), 1u);
  EXPECT_EQ(sink_.events[0].name, "RtcEngineEventHandler_onConnectionLost");
  EXPECT_EQ(sink_.events[0].data, "{}");
  // TearDown unregisters again, which the wrapper accepts.
}

// Before any initialisation the fake engine holds no engine event handler.
TEST(EngineEventsWithoutInitialisation, AnswerMinusSeven) {
  // Starts with the fake engine destroyed, so nothing has been initialised when the event is
  // triggered.
  DestroyFakeRtcEngine();
  void* engine = CreateDebugApiEngine();
  ASSERT_NE(engine, nullptr);
  EventParam param{};
  param.event = "RtcEngineEventHandler_onConnectionLost";
  param.data = "{}";
  EXPECT_EQ(TriggerEventWithFakeApiEngine(engine, &param), TOVU_ERR_NOT_AVAILABLE);
  DestroyDebugApiEngine(engine);
}

}  // namespace
}  // namespace tovu_events_test
