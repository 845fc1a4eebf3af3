// The rendering exports of the shared library, as a host sees them.
#include <gtest/gtest.h>

#include <cstring>

#include "tovu_rtc_rendering.h"
#include "velmo_tovu.h"
#include "velmo_tovu_rendering.h"

// The C check returns 0 when a registered key with no frame yet answers TOVU_FRAME_CACHE_NOTHING,
// 1 when no rendering is created, and 2 for any other answer.
extern "C" int tovu_rendering_c_api_check(void);

namespace {

using velmo::tovu::TovuRtcRendering;
using velmo::tovu::VideoFrameObserverDelegate;

// Drops every frame; a delegate object is all that registration needs here.
class SilentDelegate : public VideoFrameObserverDelegate {
 public:
  void OnVideoFrameReceived(const velmo::rtc::VideoFrame*, const TovuRtcVideoFrameConfig*, bool) override {}
};

TEST(RenderingExports, CallableFromC) { EXPECT_EQ(tovu_rendering_c_api_check(), 0); }

TEST(RenderingExports, EmptyConfigIsTheStartingPoint) {
  // Configs start from this value and then set their own fields; each field is pinned so that a
  // change to the starting point shows up here.
  const TovuRtcVideoFrameConfig& empty = EmptyTovuRtcVideoFrameConfig;
  EXPECT_EQ(empty.type, 0);
  EXPECT_EQ(empty.format, 1);
  EXPECT_EQ(empty.uid, 0u);
  const char zeros[sizeof(empty.channelId)] = {};
  EXPECT_EQ(std::memcmp(empty.channelId, zeros, sizeof(zeros)), 0);
  EXPECT_EQ(empty.mode, 0);
  EXPECT_EQ(empty.position, 6u);
}

TEST(RenderingExports, NullArgumentsAreHarmless) {
  TovuRtcVideoFrameConfig config = EmptyTovuRtcVideoFrameConfig;
  TovuRtcVideoFrame frame{};
  bool isNew = true;
  FreeTovuRtcRendering(nullptr);
  AddVideoFrameCacheKey(nullptr, &config);
  RemoveVideoFrameCacheKey(nullptr, &config);
  // Every rendering export accepts a null handle or argument; GetVideoFrameCache answers 2 for
  // each and writes nothing, as isNew still being true afterwards shows.
  EXPECT_EQ(GetVideoFrameCache(nullptr, &config, &frame, &isNew), 2);

  void* engine = CreateTovuApiEngine(nullptr);
  TovuRtcRenderingHandle* rendering = CreateTovuRtcRendering(engine);
  ASSERT_NE(rendering, nullptr);
  AddVideoFrameCacheKey(rendering, nullptr);
  RemoveVideoFrameCacheKey(rendering, nullptr);
  EXPECT_EQ(GetVideoFrameCache(rendering, nullptr, &frame, &isNew), 2);
  EXPECT_EQ(GetVideoFrameCache(rendering, &config, nullptr, &isNew), 2);
  EXPECT_EQ(GetVideoFrameCache(rendering, &config, &frame, nullptr), 2);
  EXPECT_TRUE(isNew) << "nothing written";
  FreeTovuRtcRendering(rendering);
  DestroyTovuApiEngine(engine);
}

TEST(RenderingExports, DelegatesThroughTheHandleWhileTheEngineLives) {
  void* engine = CreateTovuApiEngine(nullptr);
  TovuRtcRendering* rendering = TovuRtcRendering::Create(engine);
  ASSERT_NE(rendering, nullptr);
  SilentDelegate delegate;
  TovuRtcVideoFrameConfig config = EmptyTovuRtcVideoFrameConfig;
  config.type = 9;
  config.uid = 77;
  std::strcpy(config.channelId, "room");
  // A full config on a live engine yields an id of 1 or more; a null config, or this same config
  // with mode set to 2, yields -1.
  const int32_t id = rendering->AddVideoFrameObserverDelegate(&config, &delegate);
  EXPECT_GE(id, 1);
  config.mode = 2;
  EXPECT_EQ(rendering->AddVideoFrameObserverDelegate(&config, &delegate), -1);
  EXPECT_EQ(rendering->AddVideoFrameObserverDelegate(nullptr, &delegate), -1);

  TovuRtcVideoFrameConfig cached = EmptyTovuRtcVideoFrameConfig;
  cached.type = 10;
  AddVideoFrameCacheKey(rendering, &cached);
  TovuRtcVideoFrame frame{};
  bool isNew = false;
  // The key is registered but no frame has arrived, so the lookup answers 2, the same as for a
  // null handle.
  EXPECT_EQ(GetVideoFrameCache(rendering, &cached, &frame, &isNew), 2) << "no frame reaches this build's renderers";
  RemoveVideoFrameCacheKey(rendering, &cached);
  rendering->RemoveVideoFrameObserverDelegate(&id);

  DestroyTovuApiEngine(engine);
  // The rendering outlives the engine it was made from: it still answers, with -7, and must still
  // be freed.
  EXPECT_EQ(rendering->AddVideoFrameObserverDelegate(&config, &delegate), -7) << "the engine has gone";
  FreeTovuRtcRendering(rendering);
}

TEST(RenderingExports, OnlyLiveEnginesGiveARendering) {
  SilentDelegate delegate;
  TovuRtcVideoFrameConfig config = EmptyTovuRtcVideoFrameConfig;
  int notAnEngine = 0;
  // Creation does not refuse its argument: null and an address that is no engine both yield a
  // rendering, whose delegate calls answer -7 as for a destroyed engine.
  for (void* candidate : {static_cast<void*>(nullptr), static_cast<void*>(&notAnEngine)}) {
    TovuRtcRenderingHandle* rendering = CreateTovuRtcRendering(candidate);
    ASSERT_NE(rendering, nullptr);
    EXPECT_EQ(rendering->AddVideoFrameObserverDelegate(&config, &delegate), -7);
    FreeTovuRtcRendering(rendering);
  }
}

}  // namespace
