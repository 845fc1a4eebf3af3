// What a C host does with an engine, through the exported functions only:
// create a plain or a debug API engine, initialise it, hand it a handler,
// join, receive an engine event, leave, take the handler back and destroy.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "impl/api_engine_teardowns.h"
#include "sdk_engine_hold.h"
#include "tovu_call.h"
#include "tovu_json.h"
#include "velmo_tovu.h"
#include "velmo_tovu_debug.h"

namespace {

using velmo::tovu::json;

std::mutex g_events_mutex;
std::vector<std::string> g_events;

void recordEvent(EventParam* param) {
  std::lock_guard<std::mutex> lock(g_events_mutex);
  g_events.push_back(std::string(param->event) + " " + std::string(param->data, param->data_size));
}

std::vector<std::string> takeEvents() {
  std::lock_guard<std::mutex> lock(g_events_mutex);
  std::vector<std::string> out;
  out.swap(g_events);
  return out;
}

struct Answer {
  int code;
  json result;
};

Answer call(void* engine, const char* api, const std::string& params, void* handler = nullptr) {
  const tovu_test::CallReply reply = tovu_test::callTovuApi(engine, api, params, handler);
  Answer a{reply.code, json()};
  if (!reply.text.empty()) velmo::tovu::jsonParse(reply.text.data(), reply.text.size(), a.result);
  return a;
}

enum class EngineKind { Plain, Debug };

struct Kind {
  const char* name;
  EngineKind kind;
};

class CApiScenario : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    takeEvents();
    engine_ = GetParam().kind == EngineKind::Plain ? CreateTovuApiEngine(nullptr) : CreateDebugApiEngine();
    ASSERT_NE(engine_, nullptr);
    CEventHandler c{&recordEvent};
    handler_ = CreateTovuEventHandler(&c);
    ASSERT_NE(handler_, nullptr);
  }
  void TearDown() override {
    if (GetParam().kind == EngineKind::Plain) {
      DestroyTovuApiEngine(engine_);
    } else {
      DestroyDebugApiEngine(engine_);
    }
    DestroyTovuEventHandler(handler_);
  }

  // Fires an engine callback on whatever the SDK engine holds as its handler.
  int trigger(const char* event, const std::string& data) {
    EventParam p{};
    p.event = event;
    p.data = data.c_str();
    p.data_size = static_cast<uint32_t>(data.size());
    if (GetParam().kind == EngineKind::Debug) return TriggerEventWithFakeApiEngine(engine_, &p);
    return TriggerEventWithFakeRtcEngine(tovu_test::sdkEngineOf(engine_), &p);
  }

  void* engine_ = nullptr;
  void* handler_ = nullptr;
};

TEST_P(CApiScenario, InitialiseJoinReceiveLeave) {
  const char* kJoined = "RtcEngineEventHandler_onJoinChannelSuccess_ee6b011";
  const std::string kJoinedData = R"({"channel":"room","uid":7,"elapsed":3})";

  Answer a = call(engine_, "RtcEngine_initialize_0320339", R"({"context":{"appId":"app"}})");
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.result, json::parse(R"({"result":0})"));

  // The handler travels as buffer 0, never inside the JSON.
  a = call(engine_, "RtcEngine_registerEventHandler_5fc0465", "{}", handler_);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.result, json::parse(R"({"result":0})"));

  a = call(engine_, "RtcEngine_joinChannel_f097389", R"({"channelId":"room","uid":7})");
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.result, json::parse(R"({"result":0})"));

  ASSERT_EQ(trigger(kJoined, kJoinedData), 0);
  std::vector<std::string> events = takeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].rfind(kJoined, 0), 0u) << events[0];

  // A generated API and one with an out-parameter answer the same way.
  a = call(engine_, "RtcEngine_enableVideo", "{}");
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.result, json::parse(R"({"result":0})"));
  a = call(engine_, "RtcEngine_getConnectionState", "{}");
  EXPECT_EQ(a.code, 0);
  EXPECT_TRUE(a.result.contains("result"));

  a = call(engine_, "RtcEngine_leaveChannel", "{}");
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.result, json::parse(R"({"result":0})"));

  a = call(engine_, "RtcEngine_unregisterEventHandler_5fc0465", "{}", handler_);
  EXPECT_EQ(a.code, 0);
  ASSERT_EQ(trigger(kJoined, kJoinedData), 0);
  EXPECT_TRUE(takeEvents().empty());
}

TEST_P(CApiScenario, MissingKeysAndUnknownNamesAreRefused) {
  EXPECT_EQ(call(engine_, "RtcEngine_initialize_0320339", "{}").code, TOVU_ERR_INVALID_PARAMS);
  EXPECT_EQ(call(engine_, "RtcEngine_joinChannel_f097389", R"({"uid":7})").code, TOVU_ERR_INVALID_PARAMS);
  EXPECT_EQ(call(engine_, "RtcEngine_enableVideo_0000000", "{}").code, TOVU_ERR_NOT_REGISTERED);
  // Registration without a handler adds nothing.
  EXPECT_EQ(call(engine_, "RtcEngine_registerEventHandler_5fc0465", "{}").code, TOVU_ERR_INVALID_PARAMS);
}

// A handler destroys its own engine. With no thread for the rest of the
// destroy (the system refused one), the handler's call still returns at
// once, no handler call starts through the engine any more, and the next
// engine creation outside handlers finishes the destroy.
TEST(DestroyedFromItsOwnHandler, WithNoThreadTheNextCreationFinishesIt) {
  static void* s_engine = nullptr;
  static int s_calls = 0;
  s_calls = 0;
  velmo::tovu::setApiEngineTeardownThreadStart([](void* (*)(void*), void*) { return false; });
  s_engine = CreateTovuApiEngine(nullptr);
  ASSERT_NE(s_engine, nullptr);
  CEventHandler c{[](EventParam*) {
    ++s_calls;
    DestroyTovuApiEngine(s_engine);
  }};
  void* handler = CreateTovuEventHandler(&c);
  ASSERT_EQ(call(s_engine, "RtcEngine_initialize_0320339", R"({"context":{}})").code, 0);
  ASSERT_EQ(call(s_engine, "RtcEngine_registerEventHandler_5fc0465", "{}", handler).code, 0);
  void* sdk = tovu_test::sdkEngineOf(s_engine);
  EventParam p{};
  p.event = "RtcEngineEventHandler_onConnectionLost";
  p.data = "{}";
  p.data_size = 2;
  void* keeping = CreateTovuApiEngine(nullptr);  // keeps the SDK engine alive throughout
  ASSERT_EQ(TriggerEventWithFakeRtcEngine(sdk, &p), TOVU_OK);
  EXPECT_EQ(s_calls, 1);
  // Not destroyed yet: the SDK still holds its bridge, which calls nobody.
  EXPECT_EQ(TriggerEventWithFakeRtcEngine(sdk, &p), TOVU_OK);
  EXPECT_EQ(s_calls, 1);
  velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
  void* next = CreateTovuApiEngine(nullptr);
  EXPECT_EQ(TriggerEventWithFakeRtcEngine(sdk, &p), TOVU_ERR_NOT_AVAILABLE) << "the destroy has taken the bridge back";
  DestroyTovuApiEngine(next);
  DestroyTovuApiEngine(keeping);
  DestroyTovuEventHandler(handler);
}

INSTANTIATE_TEST_SUITE_P(Engines, CApiScenario,
                         ::testing::Values(Kind{"Plain", EngineKind::Plain}, Kind{"Debug", EngineKind::Debug}),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace
