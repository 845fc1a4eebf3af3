// A rendering handle used while its API engine is destroyed: the handle
// keeps answering "not available", and whoever lets go of the rendering last
// gives back nothing of an SDK engine that is already gone.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "rendering/tovu_rendering_registry.h"
#include "rendering/tovu_rtc_rendering_impl.h"
#include "rendering_test_support.h"
#include "tovu_test_support.h"
#include "velmo_tovu.h"
#include "velmo_tovu_rendering.h"

namespace {

using velmo::tovu::TovuRtcRenderingImpl;

void* makeInitialisedEngine() {
  void* engine = CreateTovuApiEngine(nullptr);
  if (!engine) return nullptr;
  char result[TOVU_RESULT_BUFFER_SIZE];
  const std::string params = "{\"context\":{}}";
  ApiParam p{};
  p.api_name = "RtcEngine_initialize_0320339";
  p.params = params.c_str();
  p.params_size = static_cast<uint32_t>(params.size());
  p.result = result;
  CallTovuApi(engine, &p);
  return engine;
}

class NullDelegate : public velmo::tovu::VideoFrameObserverDelegate {
 public:
  void OnVideoFrameReceived(const velmo::rtc::VideoFrame*, const TovuRtcVideoFrameConfig*, bool) override {}
};

// The handle's call holds the rendering by counted reference; here the test
// holds it the same way, across the engine's destruction, and lets go last.
TEST(RenderingTeardown, TheLastHolderAfterTheEngineTouchesNoSdkObject) {
  void* engine = makeInitialisedEngine();
  ASSERT_NE(engine, nullptr);
  std::shared_ptr<TovuRtcRenderingImpl> held = velmo::tovu::findEngineRendering(engine).lock();
  ASSERT_NE(held, nullptr);
  TovuRtcVideoFrameConfig config = EmptyTovuRtcVideoFrameConfig;
  held->AddVideoFrameCacheKey(&config);

  DestroyTovuApiEngine(engine);

  // Closed with its engine: no renderer, and none can be added any more.
  TovuRtcVideoFrame frame{};
  bool isNew = false;
  EXPECT_EQ(held->GetVideoFrameCache(&config, &frame, &isNew), TOVU_FRAME_CACHE_NOTHING);
  held->AddVideoFrameCacheKey(&config);
  EXPECT_EQ(held->GetVideoFrameCache(&config, &frame, &isNew), TOVU_FRAME_CACHE_NOTHING);
  NullDelegate delegate;
  EXPECT_EQ(held->AddVideoFrameObserverDelegate(&config, &delegate), -1);
  held->Initialize();
  held.reset();  // the destructor: nothing left to give back
}

// Hosts poll and edit a handle on one thread while another destroys the
// engine; the handle answers "not available" afterwards.
TEST(RenderingTeardown, HandlesPolledWhileTheirEngineIsDestroyed) {
  tovu_test::runWithin(60, [] {
    // Each round destroys the engine while the handle is in use.
    for (int round = 0; round < 20; ++round) {
      void* engine = makeInitialisedEngine();
      ASSERT_NE(engine, nullptr);
      TovuRtcRenderingHandle* handle = CreateTovuRtcRendering(engine);
      ASSERT_NE(handle, nullptr);
      std::atomic<bool> stop{false};
      std::atomic<bool> polling{false};
      std::thread poller([&] {
        TovuRtcVideoFrameConfig config = EmptyTovuRtcVideoFrameConfig;
        TovuRtcVideoFrame frame{};
        bool isNew = false;
        while (!stop.load()) {
          AddVideoFrameCacheKey(handle, &config);
          GetVideoFrameCache(handle, &config, &frame, &isNew);
          RemoveVideoFrameCacheKey(handle, &config);
          polling.store(true);
        }
      });
      // The destroy comes while the handle is in use, not before.
      while (!polling.load()) std::this_thread::yield();
      DestroyTovuApiEngine(engine);
      stop.store(true);
      poller.join();
      TovuRtcVideoFrameConfig config = EmptyTovuRtcVideoFrameConfig;
      TovuRtcVideoFrame frame{};
      bool isNew = false;
      AddVideoFrameCacheKey(handle, &config);
      EXPECT_EQ(GetVideoFrameCache(handle, &config, &frame, &isNew), TOVU_FRAME_CACHE_NOTHING);
      FreeTovuRtcRendering(handle);
    }
  });
}

}  // namespace
