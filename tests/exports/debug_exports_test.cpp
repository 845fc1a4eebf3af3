// The debug exports and the SDK factory exports as a host sees them: through
// the shared library only.
#include <gtest/gtest.h>

#include <cstring>

#include "sdk/gen/velmo_call_interfaces.h"
#include "velmo_tovu_debug.h"

extern "C" int tovu_debug_c_api_check(void);
// The SDK factory, as a host that links the SDK declares it.
extern "C" TOVU_API velmo::rtc::IRtcEngine* createVelmoRtcEngine();
extern "C" TOVU_API velmo::rtc::IMediaPlayerCacheManager* getMediaPlayerCacheManager();

namespace {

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

}  // namespace
