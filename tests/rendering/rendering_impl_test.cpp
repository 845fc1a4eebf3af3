// The rendering implementation: renderers by stream and by delegate id, the
// fan-out of frame callbacks, the SDK's questions and the first-frame relay.
#include <gtest/gtest.h>

#include <algorithm>

#include "rendering/tovu_rtc_rendering_impl.h"
#include "rendering_test_support.h"

namespace {

using namespace velmo::tovu;
using rendering_test::allBytes;
using rendering_test::HostFrame;
using rendering_test::makeConfig;
using rendering_test::RecordingDelegate;
using rendering_test::RecordingObserver;
using rendering_test::TestFrame;

// Every test runs against a rendering with observer_ registered for first-frame reports.
// rendering_ is declared after observer_, so it is destroyed first.
class RenderingImplTest : public ::testing::Test {
 protected:
  void SetUp() override { rendering_.RegisterVideoFrameRendererObserver(&observer_); }

  void pushRemote(const char* channel, uint32_t uid, TestFrame& frame) {
    EXPECT_TRUE(rendering_.onRenderVideoFrame(channel, uid, frame.frame));
  }
  // Polls until the host's record has the geometry; answers the last code.
  int32_t poll(const TovuRtcVideoFrameConfig& config, HostFrame& host, bool& isNew) {
    // An answer of 1 means the record lacks the frame's geometry. host.size(1) sizes the planes
    // from the record and one retry is made; a second answer of 1 is returned as it stands.
    int32_t code = rendering_.GetVideoFrameCache(&config, &host.record, &isNew);
    if (code == 1) {
      host.size(1);
      code = rendering_.GetVideoFrameCache(&config, &host.record, &isNew);
    }
    return code;
  }

  RecordingObserver observer_;
  TovuRtcRenderingImpl rendering_{nullptr};
};

// Two delegates on the same config share one renderer. Their ids are consecutive, both delegates
// get each frame, the delegate for uid 8 gets none, and two frames of uid 7 give a single
// first-frame report.
TEST_F(RenderingImplTest, DelegatesOfOneStreamShareItsRenderer) {
  const TovuRtcVideoFrameConfig config = makeConfig(9, 1, 7, "room", 1);
  RecordingDelegate a, b, other;
  const int32_t idA = rendering_.AddVideoFrameObserverDelegate(&config, &a);
  const int32_t idB = rendering_.AddVideoFrameObserverDelegate(&config, &b);
  const TovuRtcVideoFrameConfig otherConfig = makeConfig(9, 1, 8, "room", 1);
  rendering_.AddVideoFrameObserverDelegate(&otherConfig, &other);
  EXPECT_GT(idA, 0);
  EXPECT_EQ(idB, idA + 1);

  TestFrame frame(1, 4, 2);
  pushRemote("room", 7, frame);
  pushRemote("room", 7, frame);
  EXPECT_EQ(a.calls.size(), 2u);
  EXPECT_EQ(b.calls.size(), 2u);
  EXPECT_TRUE(other.calls.empty());
  ASSERT_EQ(observer_.reports.size(), 1u) << "one first frame per stream";
  EXPECT_EQ(observer_.reports[0].config.uid, 7u);
  EXPECT_EQ(observer_.reports[0].width, 4);
}

// The fifth makeConfig argument is 1 for add and 0 for replace here. The replacing delegate alone
// receives frames; removing an id it replaced leaves it in place, and removing its own id stops
// delivery.
TEST_F(RenderingImplTest, ModeZeroReplacesTheStreamsDelegates) {
  RecordingDelegate old1, old2, fresh;
  const TovuRtcVideoFrameConfig add = makeConfig(0, 1, 0, "", 1);
  const TovuRtcVideoFrameConfig replace = makeConfig(0, 1, 0, "", 0);
  const int32_t id1 = rendering_.AddVideoFrameObserverDelegate(&add, &old1);
  rendering_.AddVideoFrameObserverDelegate(&add, &old2);
  const int32_t idFresh = rendering_.AddVideoFrameObserverDelegate(&replace, &fresh);
  TestFrame frame(1, 2, 2);
  rendering_.onCaptureVideoFrame(0, frame.frame);
  EXPECT_TRUE(old1.calls.empty());
  EXPECT_TRUE(old2.calls.empty());
  EXPECT_EQ(fresh.calls.size(), 1u);

  rendering_.RemoveVideoFrameObserverDelegate(&id1);
  rendering_.onCaptureVideoFrame(0, frame.frame);
  EXPECT_EQ(fresh.calls.size(), 2u) << "removing a replaced id changes nothing else";
  rendering_.RemoveVideoFrameObserverDelegate(&idFresh);
  rendering_.onCaptureVideoFrame(0, frame.frame);
  EXPECT_EQ(fresh.calls.size(), 2u);
}

// Removing the same id twice is harmless. Once the last delegate is gone, getVideoFormatPreference
// falls back to its no-renderer answer of 0. A later id is larger than the old one, and the new
// renderer reports its first frame again, so reports reach 2.
TEST_F(RenderingImplTest, TheLastRemovedDelegateTakesItsRendererAlong) {
  const TovuRtcVideoFrameConfig config = makeConfig(0, 1, 0);
  RecordingDelegate delegate;
  const int32_t id = rendering_.AddVideoFrameObserverDelegate(&config, &delegate);
  TestFrame frame(1, 2, 2);
  rendering_.onCaptureVideoFrame(0, frame.frame);
  EXPECT_EQ(rendering_.getVideoFormatPreference(), 1);
  rendering_.RemoveVideoFrameObserverDelegate(&id);
  rendering_.RemoveVideoFrameObserverDelegate(&id);
  EXPECT_EQ(rendering_.getVideoFormatPreference(), 0) << "no renderer left";

  const int32_t again = rendering_.AddVideoFrameObserverDelegate(&config, &delegate);
  EXPECT_GT(again, id);
  rendering_.onCaptureVideoFrame(0, frame.frame);
  EXPECT_EQ(observer_.reports.size(), 2u) << "a new renderer reports its first frame again";
}

// A null config, a null delegate and the config built with 2 as its fifth argument are each
// refused with -1, and none creates a renderer. Removing -1, an unknown id or a null pointer is
// expected to return without effect.
TEST_F(RenderingImplTest, RefusedDelegates) {
  RecordingDelegate delegate;
  const TovuRtcVideoFrameConfig config = makeConfig(0, 1, 0, "", 1);
  const TovuRtcVideoFrameConfig refused = makeConfig(0, 1, 0, "", 2);
  EXPECT_EQ(rendering_.AddVideoFrameObserverDelegate(nullptr, &delegate), -1);
  EXPECT_EQ(rendering_.AddVideoFrameObserverDelegate(&config, nullptr), -1);
  EXPECT_EQ(rendering_.AddVideoFrameObserverDelegate(&refused, &delegate), -1);
  EXPECT_EQ(rendering_.getVideoFormatPreference(), 0) << "no renderer was made";

  const int32_t none = -1, unknown = 987654;
  rendering_.RemoveVideoFrameObserverDelegate(&none);
  rendering_.RemoveVideoFrameObserverDelegate(&unknown);
  rendering_.RemoveVideoFrameObserverDelegate(nullptr);
}

// Adding the same stream with mode 1 and then mode 0 leaves a single key. Removing it under mode 5
// removes it, so the key ignores mode, and the next poll answers 2, the code for no key. A null
// add or remove does nothing.
TEST_F(RenderingImplTest, OneCacheKeyPerStreamWhateverTheMode) {
  TovuRtcVideoFrameConfig config = makeConfig(9, 1, 3, "room", 1);
  rendering_.AddVideoFrameCacheKey(&config);
  config.mode = 0;
  rendering_.AddVideoFrameCacheKey(&config);
  TestFrame frame(1, 4, 2);
  pushRemote("room", 3, frame);
  HostFrame host;
  bool isNew = false;
  EXPECT_EQ(poll(config, host, isNew), 0);
  EXPECT_TRUE(isNew);

  config.mode = 5;
  rendering_.RemoveVideoFrameCacheKey(&config);
  EXPECT_EQ(rendering_.GetVideoFrameCache(&config, &host.record, &isNew), 2) << "one removal removes the only one";
  rendering_.RemoveVideoFrameCacheKey(nullptr);
  rendering_.AddVideoFrameCacheKey(nullptr);
}

// A stream served by delegates is not served by the cache as well: polling it answers 2. A stream
// that has a cache key refuses a delegate with -1. Removing the delegated config's cache key also
// removes its delegate renderer, and removing the id afterwards only releases the id.
TEST_F(RenderingImplTest, AStreamIsServedOneWayOnly) {
  const TovuRtcVideoFrameConfig delegated = makeConfig(0, 1, 0);
  const TovuRtcVideoFrameConfig cached = makeConfig(10, 1, 0);
  RecordingDelegate delegate;
  const int32_t id = rendering_.AddVideoFrameObserverDelegate(&delegated, &delegate);
  ASSERT_GT(id, 0);
  rendering_.AddVideoFrameCacheKey(&delegated);
  TestFrame frame(1, 2, 2);
  rendering_.onCaptureVideoFrame(0, frame.frame);
  HostFrame host;
  bool isNew = false;
  EXPECT_EQ(rendering_.GetVideoFrameCache(&delegated, &host.record, &isNew), 2) << "served to delegates";
  EXPECT_EQ(delegate.calls.size(), 1u);

  rendering_.AddVideoFrameCacheKey(&cached);
  EXPECT_EQ(rendering_.AddVideoFrameObserverDelegate(&cached, &delegate), -1);

  rendering_.RemoveVideoFrameCacheKey(&delegated);
  rendering_.onCaptureVideoFrame(0, frame.frame);
  EXPECT_EQ(delegate.calls.size(), 1u) << "the delegate renderer went with the key";
  rendering_.RemoveVideoFrameObserverDelegate(&id);  // its id only goes
}

// With no renderer the getters give fixed defaults: 6, 0, false, false, 0 and true. With two
// renderers they answer from the first one added, whose 4 and 3 come from its second and sixth
// makeConfig arguments; once it is removed, they answer from the other.
TEST_F(RenderingImplTest, GettersAskTheOldestRenderer) {
  EXPECT_EQ(rendering_.getObservedFramePosition(), 6u);
  EXPECT_EQ(rendering_.getVideoFormatPreference(), 0);
  EXPECT_FALSE(rendering_.getRotationApplied());
  EXPECT_FALSE(rendering_.getMirrorApplied());
  EXPECT_EQ(rendering_.getVideoFrameProcessMode(), 0);
  EXPECT_TRUE(rendering_.isExternal());

  const TovuRtcVideoFrameConfig first = makeConfig(0, 4, 0, "", 1, 3);
  const TovuRtcVideoFrameConfig second = makeConfig(9, 1, 1, "", 1, 9);
  rendering_.AddVideoFrameCacheKey(&first);
  rendering_.AddVideoFrameCacheKey(&second);
  EXPECT_EQ(rendering_.getObservedFramePosition(), 3u);
  EXPECT_EQ(rendering_.getVideoFormatPreference(), 4);
  EXPECT_TRUE(rendering_.getRotationApplied());
  rendering_.RemoveVideoFrameCacheKey(&first);
  EXPECT_EQ(rendering_.getObservedFramePosition(), 9u);
  EXPECT_EQ(rendering_.getVideoFormatPreference(), 1);
}

TEST_F(RenderingImplTest, EveryFrameCallbackReachesEveryRenderer) {
  struct Stream {
    explicit Stream(const TovuRtcVideoFrameConfig& c) : config(c) {}
    TovuRtcVideoFrameConfig config;
    RecordingDelegate delegate;
  };
  // One stream for each callback below: capture source 2, pre-encode 3, media player 5 with id 4,
  // remote 9 on channel "c" with uid 6, and transcoded 10. Each delegate must end with exactly one
  // call.
  Stream streams[] = {Stream(makeConfig(2, 1, 0)), Stream(makeConfig(3, 1, 0)), Stream(makeConfig(5, 1, 4)),
                      Stream(makeConfig(9, 1, 6, "c")), Stream(makeConfig(10, 1, 0))};
  for (Stream& s : streams) ASSERT_GT(rendering_.AddVideoFrameObserverDelegate(&s.config, &s.delegate), 0);
  TestFrame frame(1, 2, 2);
  EXPECT_TRUE(rendering_.onCaptureVideoFrame(2, frame.frame));
  EXPECT_TRUE(rendering_.onPreEncodeVideoFrame(3, frame.frame));
  EXPECT_TRUE(rendering_.onMediaPlayerVideoFrame(frame.frame, 4));
  EXPECT_TRUE(rendering_.onRenderVideoFrame("c", 6, frame.frame));
  EXPECT_TRUE(rendering_.onTranscodedVideoFrame(frame.frame));
  for (Stream& s : streams) EXPECT_EQ(s.delegate.calls.size(), 1u) << "source type " << s.config.type;
}

// Clearing the flags re-arms remote streams only. After it, a remote frame and a local frame add
// one report, of type 9, taking the count from 2 to 3.
TEST_F(RenderingImplTest, ClearingRemoteFlagsReportsRemoteStreamsAgainOnly) {
  const TovuRtcVideoFrameConfig remote = makeConfig(9, 1, 2, "room");
  const TovuRtcVideoFrameConfig local = makeConfig(0, 1, 0);
  RecordingDelegate a, b;
  rendering_.AddVideoFrameObserverDelegate(&remote, &a);
  rendering_.AddVideoFrameObserverDelegate(&local, &b);
  TestFrame frame(1, 2, 2);
  pushRemote("room", 2, frame);
  rendering_.onCaptureVideoFrame(0, frame.frame);
  ASSERT_EQ(observer_.reports.size(), 2u);

  rendering_.ClearRemoteFirstFrameFlags();
  pushRemote("room", 2, frame);
  rendering_.onCaptureVideoFrame(0, frame.frame);
  ASSERT_EQ(observer_.reports.size(), 3u);
  EXPECT_EQ(observer_.reports[2].config.type, 9);
}

// Registering an observer replaces the earlier one, so observer_ gets nothing; registering nullptr
// detaches, and later first frames reach no one.
TEST_F(RenderingImplTest, FirstFramesGoToTheRegisteredObserverOnly) {
  RecordingObserver second;
  rendering_.RegisterVideoFrameRendererObserver(&second);
  const TovuRtcVideoFrameConfig config = makeConfig(0, 1, 0);
  RecordingDelegate delegate;
  rendering_.AddVideoFrameObserverDelegate(&config, &delegate);
  TestFrame frame(1, 2, 2);
  rendering_.onCaptureVideoFrame(0, frame.frame);
  EXPECT_TRUE(observer_.reports.empty());
  EXPECT_EQ(second.reports.size(), 1u);

  rendering_.RegisterVideoFrameRendererObserver(nullptr);
  const TovuRtcVideoFrameConfig other = makeConfig(2, 1, 0);
  rendering_.AddVideoFrameObserverDelegate(&other, &delegate);
  rendering_.onCaptureVideoFrame(2, frame.frame);
  EXPECT_EQ(second.reports.size(), 1u) << "detached";
}

// A cached stream reports on the poll after its first copy, not on the copy itself. A null config,
// record or isNew pointer is answered with 2.
TEST_F(RenderingImplTest, CachedStreamReportsItsFirstFrameThroughTheRelay) {
  const TovuRtcVideoFrameConfig config = makeConfig(9, 1, 4, "room");
  rendering_.AddVideoFrameCacheKey(&config);
  TestFrame frame(1, 4, 2);
  pushRemote("room", 4, frame);
  HostFrame host;
  bool isNew = false;
  EXPECT_EQ(poll(config, host, isNew), 0);
  EXPECT_TRUE(observer_.reports.empty());
  EXPECT_EQ(rendering_.GetVideoFrameCache(&config, &host.record, &isNew), 0);
  ASSERT_EQ(observer_.reports.size(), 1u);
  EXPECT_EQ(observer_.reports[0].config.uid, 4u);
  EXPECT_EQ(rendering_.GetVideoFrameCache(&config, nullptr, &isNew), 2);
  EXPECT_EQ(rendering_.GetVideoFrameCache(&config, &host.record, nullptr), 2);
  EXPECT_EQ(rendering_.GetVideoFrameCache(nullptr, &host.record, &isNew), 2);
}

// A host as the header describes it: it starts from a zeroed record and,
// on every answer 1, sizes its planes and its metadata buffer from the
// record, then polls again. Answers the last code and counts the answers 1.
int32_t pollAsAHost(TovuRtcRenderingImpl& rendering, const TovuRtcVideoFrameConfig& config, HostFrame& host,
                    bool& isNew, int& resizes) {
  resizes = 0;
  int32_t code = rendering.GetVideoFrameCache(&config, &host.record, &isNew);
  // The cap of three resizes ends the loop if the answer stays 1. Each pass sizes the metadata
  // buffer from the metadata_size that the rendering wrote into the record.
  while (code == 1 && resizes < 3) {
    ++resizes;
    host.size(1, false, host.record.metadata_size);
    code = rendering.GetVideoFrameCache(&config, &host.record, &isNew);
  }
  return code;
}

// A frame's metadata reaches a host that wants it, the first frame's as well
// as metadata that grows, and a host told it holds metadata holds all of it.
TEST_F(RenderingImplTest, ACachedFramesMetadataReachesTheHostWhenItGrows) {
  const TovuRtcVideoFrameConfig config = makeConfig(9, 1, 5, "room");
  rendering_.AddVideoFrameCacheKey(&config);
  HostFrame host;  // a zeroed record: no geometry, no buffers
  bool isNew = false;
  int resizes = 0;

  TestFrame first(1, 4, 2, false, 3);
  pushRemote("room", 5, first);
  EXPECT_EQ(pollAsAHost(rendering_, config, host, isNew, resizes), 0);
  // From a zeroed record the first answer 1 is for the planes and the second for the metadata, so
  // two resizes are expected before the copy.
  EXPECT_EQ(resizes, 2) << "the planes first, then the metadata";
  EXPECT_TRUE(isNew);
  EXPECT_EQ(host.record.metadata_size, 3);
  EXPECT_TRUE(allBytes(host.meta.data(), 3, 0x66));
  EXPECT_TRUE(allBytes(host.y.data(), 8, 0x11));
  EXPECT_TRUE(host.guardsIntact());

  // More metadata than the host's buffer holds: it learns the size and
  // nothing else; the frame waits for the next poll.
  TestFrame grown(1, 4, 2, false, 9);
  std::fill(grown.meta.begin(), grown.meta.end(), 0x77);
  std::fill(grown.y.begin(), grown.y.end(), 0x99);
  pushRemote("room", 5, grown);
  isNew = false;
  // Nine bytes of metadata do not fit the three-byte buffer. The poll answers 1 with isNew false
  // and updates only metadata_size; no plane or metadata byte is written, and the next poll still
  // gets the 0x99 frame.
  EXPECT_EQ(rendering_.GetVideoFrameCache(&config, &host.record, &isNew), 1);
  EXPECT_FALSE(isNew);
  EXPECT_EQ(host.record.metadata_size, 9);
  EXPECT_EQ(host.record.width, 4);
  EXPECT_TRUE(allBytes(host.y.data(), 8, 0x11)) << "no plane written";
  EXPECT_TRUE(allBytes(host.meta.data(), 3, 0x66)) << "no metadata written";
  EXPECT_TRUE(host.guardsIntact());
  host.size(1, false, host.record.metadata_size);
  EXPECT_EQ(rendering_.GetVideoFrameCache(&config, &host.record, &isNew), 0);
  EXPECT_TRUE(isNew);
  EXPECT_TRUE(allBytes(host.meta.data(), 9, 0x77));
  EXPECT_TRUE(allBytes(host.y.data(), 8, 0x99));
  EXPECT_TRUE(host.guardsIntact());

  // Less metadata fits at once.
  TestFrame shrunk(1, 4, 2, false, 2);
  pushRemote("room", 5, shrunk);
  // Two bytes fit the nine-byte buffer, so there is no resize, and metadata_size is lowered to 2.
  EXPECT_EQ(pollAsAHost(rendering_, config, host, isNew, resizes), 0);
  EXPECT_EQ(resizes, 0);
  EXPECT_EQ(host.record.metadata_size, 2);
  EXPECT_TRUE(allBytes(host.meta.data(), 2, 0x66));
  EXPECT_TRUE(host.guardsIntact());

  // A host without a metadata buffer wants none: its planes come at once.
  TestFrame again(1, 4, 2, false, 20);
  pushRemote("room", 5, again);
  // A null buffer with size 0 tells the rendering the host wants no metadata, so the planes are
  // copied at once even though the frame carries 20 bytes of metadata.
  host.record.metadata_buffer = nullptr;
  host.record.metadata_size = 0;
  EXPECT_EQ(rendering_.GetVideoFrameCache(&config, &host.record, &isNew), 0);
  EXPECT_TRUE(isNew);
  EXPECT_TRUE(allBytes(host.y.data(), 8, 0x11));
  EXPECT_TRUE(host.guardsIntact());
}

}  // namespace
