// The rendering used from several threads at once, as the SDK's video threads
// and a host's threads do: streams come and go while frames arrive and the
// host polls. Run under the sanitizer presets, a renderer destroyed while a
// frame is still inside it, or a cache copied while it is being resized,
// shows up here.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "rendering/tovu_rtc_rendering_impl.h"
#include "rendering_test_support.h"

namespace {

using namespace velmo::tovu;
using rendering_test::HostFrame;
using rendering_test::makeConfig;
using rendering_test::RecordingDelegate;
using rendering_test::RecordingObserver;
using rendering_test::TestFrame;

constexpr int kRounds = 300;

TEST(RenderingConcurrency, StreamsComeAndGoWhileFramesArriveAndHostsPoll) {
  TovuRtcRenderingImpl rendering(nullptr);
  RecordingObserver observer;
  rendering.RegisterVideoFrameRendererObserver(&observer);

  const TovuRtcVideoFrameConfig cached = makeConfig(9, 1, 5, "room");
  const TovuRtcVideoFrameConfig delegated = makeConfig(0, 1, 0);
  std::atomic<bool> stop{false};

  // Video threads: frames of both streams, in two geometries so that the
  // cache resizes its buffers while hosts poll.
  auto video = [&](int width) {
    TestFrame remote(1, width, 8, true, 4);
    TestFrame local(1, width, 8);
    while (!stop.load()) {
      rendering.onRenderVideoFrame("room", 5, remote.frame);
      rendering.onCaptureVideoFrame(0, local.frame);
      rendering.getObservedFramePosition();
      // Frames come one after another, but a thread that never lets go
      // would keep the hosts from the rendering's locks on a busy machine.
      std::this_thread::yield();
    }
  };

  // A host polling the cached stream, sizing its record when told to.
  auto poller = [&] {
    HostFrame host;
    for (int i = 0; i < kRounds; ++i) {
      bool isNew = false;
      const int32_t code = rendering.GetVideoFrameCache(&cached, &host.record, &isNew);
      if (code == 1) host.size(1, true, 4);
      ASSERT_TRUE(code == 0 || code == 1 || code == 2) << code;
      ASSERT_TRUE(host.guardsIntact());
    }
  };

  // A host adding and removing keys and delegates all the while.
  RecordingDelegate delegate;
  auto churn = [&] {
    for (int i = 0; i < kRounds; ++i) {
      rendering.AddVideoFrameCacheKey(&cached);
      const int32_t id = rendering.AddVideoFrameObserverDelegate(&delegated, &delegate);
      ASSERT_GT(id, 0);
      rendering.ClearRemoteFirstFrameFlags();
      if (i % 3 == 0) rendering.RemoveVideoFrameCacheKey(&cached);
      rendering.RemoveVideoFrameObserverDelegate(&id);
      if (i % 7 == 0) rendering.RegisterVideoFrameRendererObserver(i % 2 ? nullptr : &observer);
    }
  };

  std::vector<std::thread> threads;
  threads.emplace_back(video, 16);
  threads.emplace_back(video, 32);
  std::thread host1(poller), host2(churn);
  host1.join();
  host2.join();
  stop.store(true);
  for (std::thread& t : threads) t.join();

  // Whatever interleaving happened, the rendering is left consistent: the
  // delegate renderer went with its last delegate, the cache key is whole.
  rendering.AddVideoFrameCacheKey(&cached);
  TestFrame last(1, 16, 8, true, 4);
  rendering.onRenderVideoFrame("room", 5, last.frame);
  HostFrame host;
  bool isNew = false;
  if (rendering.GetVideoFrameCache(&cached, &host.record, &isNew) == 1) host.size(1, true, 4);
  ASSERT_EQ(rendering.GetVideoFrameCache(&cached, &host.record, &isNew), 0);
  EXPECT_TRUE(isNew);
  EXPECT_TRUE(rendering_test::allBytes(host.y.data(), 16 * 8, 0x11));
  EXPECT_TRUE(rendering_test::allBytes(host.a.data(), 16 * 8, 0x55));
  EXPECT_TRUE(host.guardsIntact());
  const size_t delivered = delegate.calls.size();
  rendering.onCaptureVideoFrame(0, last.frame);
  EXPECT_EQ(delegate.calls.size(), delivered) << "no delegate left";
  rendering.RemoveVideoFrameCacheKey(&cached);
  EXPECT_EQ(rendering.getVideoFormatPreference(), 0) << "no renderer left behind";
}

}  // namespace
