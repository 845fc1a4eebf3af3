// Handles on an API engine's rendering: what they reach, and what they do
// once there is nothing to reach.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "rendering/tovu_rtc_rendering_impl.h"
#include "rendering_test_support.h"
#include "tovu_rtc_api_engine.h"

namespace {

using namespace velmo::tovu;
using rendering_test::HostFrame;
using rendering_test::makeConfig;
using rendering_test::RecordingDelegate;
using rendering_test::TestFrame;

// A handle without rendering answers as the exports promise and touches nothing.
void expectNoRendering(TovuRtcRendering& handle) {
  // Type 0, format 1, uid 0, empty channel.
  const TovuRtcVideoFrameConfig config = makeConfig(0, 1, 0);
  RecordingDelegate delegate;
  // Without rendering the add answers -7, the removes do nothing, and the cache read answers 2.
  // `isNew` starts true and must still be true, so the read leaves it unwritten.
  EXPECT_EQ(handle.AddVideoFrameObserverDelegate(&config, &delegate), -7);
  const int32_t id = 1;
  handle.RemoveVideoFrameObserverDelegate(&id);
  handle.AddVideoFrameCacheKey(&config);
  handle.RemoveVideoFrameCacheKey(&config);
  HostFrame host;
  bool isNew = true;
  EXPECT_EQ(handle.GetVideoFrameCache(&config, &host.record, &isNew), 2);
  EXPECT_TRUE(isNew);
  handle.Initialize();
}

// The pointer as an exported handle carries it: the TovuApiEngine base of the object, which is
// what Create is given.
void* asHandedOut(TovuRtcApiEngineImpl* engine) { return static_cast<TovuApiEngine*>(engine); }

TEST(RenderingProxy, NullGivesAHandleWithoutRendering) {
  std::unique_ptr<TovuRtcRendering> handle(TovuRtcRendering::Create(nullptr));
  ASSERT_NE(handle, nullptr);
  expectNoRendering(*handle);
}

// Create must tell that neither a freed block nor an int is a live engine without reading through
// the pointer.
TEST(RenderingProxy, APointerThatIsNoLiveEngineIsNeverRead) {
  // Freed memory: reading through it would be reported by the sanitizer.
  auto block = std::make_unique<std::vector<char>>(sizeof(TovuRtcApiEngineImpl));
  volatile uintptr_t address = reinterpret_cast<uintptr_t>(block->data());
  block.reset();
  void* gone = reinterpret_cast<void*>(address);
  std::unique_ptr<TovuRtcRendering> handle(TovuRtcRendering::Create(gone));
  ASSERT_NE(handle, nullptr);
  expectNoRendering(*handle);

  int notAnEngine = 0;
  std::unique_ptr<TovuRtcRendering> other(TovuRtcRendering::Create(&notAnEngine));
  expectNoRendering(*other);
}

// A key added through one handle and a frame pushed through the engine's rendering are seen
// through the other handle.
TEST(RenderingProxy, HandlesOfOneEngineShareItsRendering) {
  auto engine = std::make_unique<TovuRtcApiEngineImpl>(nullptr);
  std::unique_ptr<TovuRtcRendering> one(TovuRtcRendering::Create(asHandedOut(engine.get())));
  std::unique_ptr<TovuRtcRendering> two(TovuRtcRendering::Create(asHandedOut(engine.get())));
  const TovuRtcVideoFrameConfig config = makeConfig(9, 1, 11, "room");
  one->AddVideoFrameCacheKey(&config);

  TestFrame frame(1, 4, 2);
  // TestFrame(1, 4, 2) has a Y plane of yStride 4 × height 2 = 8 bytes, each 0x11.
  engine->rendering()->onRenderVideoFrame("room", 11, frame.frame);
  HostFrame host;
  bool isNew = false;
  // With no planes in the host record the read answers 1. It still fills in the frame's geometry,
  // which host.size then reads to size the planes.
  EXPECT_EQ(two->GetVideoFrameCache(&config, &host.record, &isNew), 1);
  host.size(1);
  // With the planes sized, the copy succeeds: 0, flagged new, and all 8 Y bytes arrive.
  EXPECT_EQ(two->GetVideoFrameCache(&config, &host.record, &isNew), 0);
  EXPECT_TRUE(isNew);
  EXPECT_TRUE(rendering_test::allBytes(host.y.data(), 8, 0x11));

  RecordingDelegate delegate;
  const TovuRtcVideoFrameConfig delegated = makeConfig(0, 1, 0);
  const int32_t id = one->AddVideoFrameObserverDelegate(&delegated, &delegate);
  // Delegate ids given out are positive.
  EXPECT_GT(id, 0);
  one.reset();  // freeing a handle leaves keys and delegates in place
  engine->rendering()->onCaptureVideoFrame(0, frame.frame);
  EXPECT_EQ(delegate.calls.size(), 1u);
  // Removal through a handle other than the one that added the delegate still stops its calls.
  two->RemoveVideoFrameObserverDelegate(&id);
  engine->rendering()->onCaptureVideoFrame(0, frame.frame);
  EXPECT_EQ(delegate.calls.size(), 1u);

  two->Initialize();  // never forwarded: nothing to observe, nothing breaks
}

// Once the engine is destroyed, an existing handle and one created from the same address both
// behave as having no rendering.
TEST(RenderingProxy, AHandleOutlivingItsEngineAnswersWithoutRendering) {
  auto engine = std::make_unique<TovuRtcApiEngineImpl>(nullptr);
  std::unique_ptr<TovuRtcRendering> handle(TovuRtcRendering::Create(asHandedOut(engine.get())));
  const TovuRtcVideoFrameConfig config = makeConfig(0, 1, 0);
  handle->AddVideoFrameCacheKey(&config);
  void* address = asHandedOut(engine.get());
  engine.reset();
  expectNoRendering(*handle);

  std::unique_ptr<TovuRtcRendering> late(TovuRtcRendering::Create(address));
  expectNoRendering(*late);
}

}  // namespace
