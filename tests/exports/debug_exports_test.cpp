// The debug exports and the SDK factory exports as a host sees them: through
// the shared library only.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/gen/velmo_call_interfaces.h"
#include "velmo_tovu_debug.h"

extern "C" int tovu_debug_c_api_check(void);
// The SDK factory, as a host that links the SDK declares it.
extern "C" TOVU_API velmo::rtc::IRtcEngine* createVelmoRtcEngine();
extern "C" TOVU_API velmo::rtc::IMediaPlayerCacheManager* getMediaPlayerCacheManager();

namespace {

// What the C callback below was handed, in order.
std::vector<std::string>& seenEvents() {
  static std::vector<std::string> events;
  return events;
}

void recordEvent(EventParam* param) {
  seenEvents().push_back(std::string(param->event) + " " + std::string(param->data, param->data_size));
}

ApiParam apiCall(const char* name, const char* params, char* result) {
  ApiParam p{};
  p.api_name = name;
  p.params = params;
  p.params_size = static_cast<uint32_t>(std::strlen(params));
  p.result = result;
  return p;
}

TEST(DebugExports, CallableFromC) { EXPECT_EQ(tovu_debug_c_api_check(), 0); }

TEST(DebugExports, FactoryHandsOutOneEngineUntilItsUsersLetGo) {
  DestroyFakeRtcEngine();
  velmo::rtc::IRtcEngine* engine = createVelmoRtcEngine();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(static_cast<void*>(createVelmoRtcEngine()), CreateFakeRtcEngine());
  EXPECT_STREQ(engine->getVersion(nullptr), "v1");
  velmo::rtc::RefPtr<velmo::rtc::IMediaPlayer> player = engine->createMediaPlayer();
  ASSERT_TRUE(player);
  EXPECT_EQ(player->getMediaPlayerId(), 1);
  // Three users: two let go through the SDK's release, the last through the
  // test hook, which needs no count.
  velmo::rtc::IRtcEngine::release(true);
  velmo::rtc::IRtcEngine::release(true);
  EXPECT_EQ(engine->getErrorDescription(1), std::string("fatal"));
  DestroyFakeRtcEngine();
  // The player outlives the engine for its holder.
  EXPECT_EQ(player->getMediaPlayerId(), 1);
}

TEST(DebugExports, CacheManagerIsAlwaysThere) {
  velmo::rtc::IMediaPlayerCacheManager* manager = getMediaPlayerCacheManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->removeAllCaches(), 0);
}

TEST(DebugExports, DebugEnginesAreTheOnlyApiEnginesTriggersAccept) {
  EventParam event{};
  event.event = "NoSuchObserver_onX";
  event.data = "{}";
  void* plain = CreateTovuApiEngine(nullptr);
  EXPECT_EQ(TriggerEventWithFakeApiEngine(plain, &event), TOVU_ERR_NOT_AVAILABLE);
  DestroyTovuApiEngine(plain);
  void* debug = CreateDebugApiEngine();
  EXPECT_EQ(TriggerEventWithFakeApiEngine(debug, &event), TOVU_ERR_NO_TRIGGER);
  EXPECT_EQ(TriggerEventWithFakeApiEngine(debug, nullptr), TOVU_ERR_INVALID_PARAMS);
  DestroyDebugApiEngine(debug);
}

// A host's whole round trip: calls through the debug engine reach the fake
// SDK and are recorded, mocks change what comes back, and a triggered SDK
// callback reaches the C handler the host registered.
TEST(DebugExports, HostRoundTripThroughTheDebugEngine) {
  DestroyFakeRtcEngine();
  seenEvents().clear();
  void* debug = CreateDebugApiEngine();
  ASSERT_NE(debug, nullptr);
  CEventHandler callbacks{&recordEvent};
  void* handler = CreateTovuEventHandler(&callbacks);
  ASSERT_NE(handler, nullptr);
  char result[TOVU_RESULT_BUFFER_SIZE] = {};

  ApiParam init = apiCall("RtcEngine_initialize_0320339", "{\"context\":{}}", result);
  ASSERT_EQ(CallTovuApi(debug, &init), 0);
  void* buffers[] = {handler};
  ApiParam reg = apiCall("RtcEngine_registerEventHandler_5fc0465", "{}", result);
  reg.buffer = buffers;
  reg.buffer_count = 1;
  ASSERT_EQ(CallTovuApi(debug, &reg), 0);
  EXPECT_TRUE(ExpectCalled(&reg));

  EventParam event{};
  event.event = "RtcEngineEventHandler_onJoinChannelSuccess_ee6b011";
  event.data = "{\"channel\":\"room\",\"uid\":3,\"elapsed\":5}";
  event.data_size = static_cast<uint32_t>(std::strlen(event.data));
  EXPECT_EQ(TriggerEventWithFakeApiEngine(debug, &event), 0);
  ASSERT_EQ(seenEvents().size(), 1u);
  EXPECT_EQ(seenEvents()[0],
            "RtcEngineEventHandler_onJoinChannelSuccess_ee6b011 {\"channel\":\"room\",\"elapsed\":5,\"uid\":3}");

  // A mocked code comes back while the real call still runs and is recorded;
  // a result mock registered later drops the code mock.
  MockApiReturnCode("RtcEngine_enableVideo", 7);
  ApiParam enable = apiCall("RtcEngine_enableVideo", "{}", result);
  EXPECT_EQ(CallTovuApi(debug, &enable), 7);
  EXPECT_STREQ(result, "{\"result\":0}");
  EXPECT_TRUE(ExpectCalled(&enable));
  MockApiResult("RtcEngine_enableVideo", "{\"result\":-3}", 13);
  EXPECT_EQ(CallTovuApi(debug, &enable), 0);
  EXPECT_STREQ(result, "{\"result\":-3}");

  ApiParam unreg = apiCall("RtcEngine_unregisterEventHandler_5fc0465", "{}", result);
  unreg.buffer = buffers;
  unreg.buffer_count = 1;
  EXPECT_EQ(CallTovuApi(debug, &unreg), 0);
  TriggerEventWithFakeApiEngine(debug, &event);
  EXPECT_EQ(seenEvents().size(), 1u);  // the handler is off the bridge
  DestroyDebugApiEngine(debug);
  DestroyTovuEventHandler(handler);
  DestroyFakeRtcEngine();
}

}  // namespace
