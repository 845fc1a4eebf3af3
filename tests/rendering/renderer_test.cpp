// The renderers on their own: which frames are a stream's, the cache's
// answers, the delegates' calls and the first-frame reports.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <set>

#include "rendering/tovu_rtc_rendering_renderer.h"
#include "rendering_test_support.h"
#include "tovu_logger.h"
#include "tovu_test_support.h"

namespace {

using namespace velmo::tovu;
using rendering_test::allBytes;
using rendering_test::HostFrame;
using rendering_test::makeConfig;
using rendering_test::RecordingDelegate;
using rendering_test::RecordingObserver;
using rendering_test::TestFrame;

// One SDK callback, as the renderer receives it.
using Deliver = std::function<void(VideoFrameRenderer&, velmo::rtc::VideoFrame&)>;

struct FilterRow {
  const char* name;
  TovuRtcVideoFrameConfig config;
  Deliver deliver;
  bool accepted;
};

// Each helper below binds one SDK callback and its routing arguments, so a table row can say which
// path a frame arrives by.
Deliver capture(int sourceType) {
  return [sourceType](VideoFrameRenderer& r, velmo::rtc::VideoFrame& f) { r.onCaptureVideoFrame(sourceType, f); };
}
Deliver preEncode(int sourceType) {
  return [sourceType](VideoFrameRenderer& r, velmo::rtc::VideoFrame& f) { r.onPreEncodeVideoFrame(sourceType, f); };
}
Deliver player(int id) {
  return [id](VideoFrameRenderer& r, velmo::rtc::VideoFrame& f) { r.onMediaPlayerVideoFrame(f, id); };
}
Deliver remote(const char* channel, uint32_t uid) {
  return [channel, uid](VideoFrameRenderer& r, velmo::rtc::VideoFrame& f) { r.onRenderVideoFrame(channel, uid, f); };
}
Deliver transcoded() {
  return [](VideoFrameRenderer& r, velmo::rtc::VideoFrame& f) { r.onTranscodedVideoFrame(f); };
}

class FilterTest : public ::testing::TestWithParam<FilterRow> {};

TEST_P(FilterTest, PicksTheStreamsFrames) {
  const FilterRow& row = GetParam();
  RecordingDelegate delegate;
  NormalVideoFrameRenderer renderer(row.config, nullptr);
  renderer.AddVideoFrameObserverDelegate(row.config, &delegate);
  TestFrame frame(1, 4, 4);
  // The delivery runs inside a lambda that always yields true; only the delegate's call count
  // decides the row.
  EXPECT_TRUE([&] {
    row.deliver(renderer, frame.frame);
    return true;
  }());
  EXPECT_EQ(delegate.calls.size(), row.accepted ? 1u : 0u);
}

// The rows set the rules. A capture or pre-encode frame must come from the config's source and
// needs uid 0, and a media player frame matches on its id. A remote frame must match the uid, and
// its channel must equal the config's whole channel string unless no channel is named. A
// transcoded frame needs uid 0. A frame whose pixel format differs from the config's is never
// passed on.
INSTANTIATE_TEST_SUITE_P(
    Rows, FilterTest,
    ::testing::Values(
        FilterRow{"capture_of_the_configs_source", makeConfig(0, 1, 0), capture(0), true},
        FilterRow{"capture_of_another_source", makeConfig(0, 1, 0), capture(2), false},
        FilterRow{"capture_with_a_config_uid", makeConfig(0, 1, 7), capture(0), false},
        FilterRow{"pre_encode_of_the_configs_source", makeConfig(3, 1, 0), preEncode(3), true},
        FilterRow{"media_player_by_id", makeConfig(5, 1, 12), player(12), true},
        FilterRow{"media_player_of_another_id", makeConfig(5, 1, 12), player(13), false},
        FilterRow{"remote_without_channel_named", makeConfig(9, 1, 42, "room"), remote(nullptr, 42), true},
        FilterRow{"remote_in_the_configs_channel", makeConfig(9, 1, 42, "room"), remote("room", 42), true},
        FilterRow{"remote_in_another_channel", makeConfig(9, 1, 42, "room"), remote("room2", 42), false},
        FilterRow{"remote_channel_prefix_is_not_enough", makeConfig(9, 1, 42, "room2"), remote("room", 42), false},
        FilterRow{"remote_empty_channel_matches_empty", makeConfig(9, 1, 42, ""), remote("", 42), true},
        FilterRow{"remote_empty_config_channel_vs_named", makeConfig(9, 1, 42, ""), remote("room", 42), false},
        FilterRow{"remote_of_another_uid", makeConfig(9, 1, 42, "room"), remote("room", 43), false},
        FilterRow{"transcoded", makeConfig(10, 1, 0), transcoded(), true},
        FilterRow{"transcoded_with_a_config_uid", makeConfig(10, 1, 1), transcoded(), false},
        FilterRow{"another_pixel_format", makeConfig(0, 4, 0), capture(0), false}),
    [](const ::testing::TestParamInfo<FilterRow>& info) { return std::string(info.param.name); });

TEST(Renderer, AChannelFieldWithoutNulIsReadAsWholeAndNoFurther) {
  TovuRtcVideoFrameConfig config = makeConfig(9, 1, 1);
  // The channel field is filled to its end with no terminator.
  std::memset(config.channelId, 'c', sizeof(config.channelId));
  const std::string full(sizeof(config.channelId), 'c');
  RecordingDelegate delegate;
  NormalVideoFrameRenderer renderer(config, nullptr);
  renderer.AddVideoFrameObserverDelegate(config, &delegate);
  TestFrame frame(1, 2, 2);
  renderer.onRenderVideoFrame(full.c_str(), 1, frame.frame);
  // A name one character longer than the field must not match, so the comparison stops at the
  // field's size and still requires the name to end there.
  renderer.onRenderVideoFrame((full + "c").c_str(), 1, frame.frame);
  EXPECT_EQ(delegate.calls.size(), 1u);
}

TEST(Renderer, AnswersTheSdksQuestionsFromItsConfig) {
  // A config with pixel format 4 and position 12 is answered back to the SDK.
  CacheableVideoFrameRenderer renderer(makeConfig(9, 4, 1, "", 1, 12), nullptr);
  EXPECT_EQ(renderer.getVideoFrameProcessMode(), 0);
  EXPECT_EQ(renderer.getVideoFormatPreference(), 4);
  EXPECT_TRUE(renderer.getRotationApplied());
  EXPECT_FALSE(renderer.getMirrorApplied());
  EXPECT_EQ(renderer.getObservedFramePosition(), 12u);
  EXPECT_TRUE(renderer.isExternal());
  TestFrame frame(4, 2, 2);
  // Both callbacks return true even though neither frame belongs to this stream and the format
  // differs, so the SDK is never told to drop the frame.
  EXPECT_TRUE(renderer.onCaptureVideoFrame(0, frame.frame));
  EXPECT_TRUE(renderer.onRenderVideoFrame("x", 2, frame.frame));
}

// --- cache ------------------------------------------------------------------

class CacheTest : public ::testing::Test {
 protected:
  TovuRtcVideoFrameConfig config_ = makeConfig(9, 1, 42, "room");
  RecordingObserver observer_;
  CacheableVideoFrameRenderer renderer_{config_, &observer_};
  HostFrame host_;
  bool isNew_ = false;

  // Return codes in these tests: 2 when no frame has been cached, 1 when the record is too small
  // (only its geometry is written back), and 0 when the copy is made.
  int32_t get() { return renderer_.GetVideoFrameCache(&host_.record, &isNew_); }
  void push(TestFrame& frame) { renderer_.onRenderVideoFrame("room", 42, frame.frame); }
};

TEST_F(CacheTest, GeometryFirstThenTheFrameThenNothingNew) {
  EXPECT_EQ(get(), 2) << "no frame yet";

  TestFrame frame(1, 6, 4, false, 2);
  push(frame);
  isNew_ = true;
  // The record was zeroed, so it has no room; the renderer writes the frame's geometry into it and
  // leaves every other field alone.
  EXPECT_EQ(get(), 1) << "a zeroed record has no room";
  EXPECT_EQ(host_.record.width, 6);
  EXPECT_EQ(host_.record.height, 4);
  EXPECT_EQ(host_.record.yStride, 6);
  EXPECT_EQ(host_.record.uStride, 3);
  EXPECT_EQ(host_.record.vStride, 3);
  EXPECT_EQ(host_.record.type, 0) << "nothing else is written";
  EXPECT_TRUE(isNew_) << "isNewFrame untouched";
  // A host that picks its own stride has it overwritten with the cached one while the frame still
  // does not fit.
  host_.record.yStride = 8;
  EXPECT_EQ(get(), 1) << "the frame still waits";
  EXPECT_EQ(host_.record.yStride, 6);

  host_.size(1, false, 2);
  // After the host sizes its buffers for 6x4 with 2 metadata bytes, the copy goes through and
  // marks the frame new.
  EXPECT_EQ(get(), 0);
  EXPECT_TRUE(isNew_);
  EXPECT_TRUE(allBytes(host_.y.data(), 24, 0x11));
  EXPECT_TRUE(allBytes(host_.u.data(), 6, 0x22));
  EXPECT_TRUE(allBytes(host_.v.data(), 6, 0x33));
  EXPECT_TRUE(allBytes(host_.meta.data(), 2, 0x66));
  EXPECT_TRUE(host_.guardsIntact());
  EXPECT_EQ(host_.record.type, 1);
  EXPECT_EQ(host_.record.renderTimeMs, 123456789012LL);

  host_.y[0] = 0;
  const TovuRtcVideoFrame before = host_.record;
  // A second poll with no new frame gives 0 but sets isNew to false and writes nothing, not even
  // the header.
  EXPECT_EQ(get(), 0);
  EXPECT_FALSE(isNew_);
  EXPECT_EQ(host_.y[0], 0) << "nothing copied without a new frame";
  EXPECT_EQ(std::memcmp(&before, &host_.record, sizeof(before)), 0);
}

TEST_F(CacheTest, TheCacheKeepsItsOwnCopy) {
  TestFrame frame(1, 4, 2);
  push(frame);
  // Writing over the source after the push shows that the cache copied the frame when it arrived
  // rather than keeping a pointer to it.
  std::fill(frame.y.begin(), frame.y.end(), 0x99);
  host_.record.width = 4;
  host_.record.height = 2;
  host_.record.yStride = 4;
  host_.record.uStride = 2;
  host_.record.vStride = 2;
  host_.size(1);
  EXPECT_EQ(get(), 0);
  EXPECT_TRUE(allBytes(host_.y.data(), 8, 0x11));
}

TEST_F(CacheTest, FirstFrameIsReportedOnceAfterTheFirstCopy) {
  TestFrame frame(1, 4, 2);
  push(frame);
  host_.record.width = 4;
  host_.record.height = 2;
  host_.record.yStride = 4;
  host_.record.uStride = 2;
  host_.record.vStride = 2;
  host_.size(1);
  EXPECT_EQ(get(), 0);
  // The report comes one poll later than the first successful copy, not during it.
  EXPECT_TRUE(observer_.reports.empty()) << "reported on the poll after the first copy";
  EXPECT_EQ(get(), 0);
  ASSERT_EQ(observer_.reports.size(), 1u);
  EXPECT_EQ(observer_.reports[0].width, 4);
  EXPECT_EQ(observer_.reports[0].height, 2);
  EXPECT_EQ(observer_.reports[0].config.uid, 42u);

  // For the cache renderer, clearing the flag does not bring back the report; the delegate
  // renderer below behaves the other way.
  renderer_.ClearFirstFrameDelivered();
  push(frame);
  EXPECT_EQ(get(), 0);
  EXPECT_EQ(get(), 0);
  EXPECT_EQ(observer_.reports.size(), 1u) << "never again in the renderer's life";
}

TEST_F(CacheTest, AFrameThatCannotBeDescribedIsDropped) {
  TestFrame frame(1, 4, 2);
  // A negative U stride makes the frame fail description, so the push is dropped, and with no
  // earlier frame the cache still answers 2.
  frame.frame.uStride = -2;
  push(frame);
  EXPECT_EQ(get(), 2);

  TestFrame good(1, 4, 2);
  push(good);
  host_.record.width = 4;
  host_.record.height = 2;
  host_.record.yStride = 4;
  host_.record.uStride = 2;
  host_.record.vStride = 2;
  host_.size(1);
  EXPECT_EQ(get(), 0);
  ASSERT_TRUE(isNew_);
  // A later bad frame neither replaces the good one nor marks it new.
  push(frame);
  EXPECT_EQ(get(), 0);
  EXPECT_FALSE(isNew_) << "the last good frame stays, not new";
}

TEST_F(CacheTest, OtherFormatsReachTheHostAsHeaderOnly) {
  CacheableVideoFrameRenderer renderer(makeConfig(0, 16, 0), nullptr);
  TestFrame frame(1, 4, 2, true);
  frame.frame.type = 16;
  renderer.onCaptureVideoFrame(0, frame.frame);
  host_.record.width = 4;
  host_.record.height = 2;
  host_.record.yStride = 4;
  host_.record.uStride = 2;
  host_.record.vStride = 2;
  host_.size(1, true);
  EXPECT_EQ(renderer.GetVideoFrameCache(&host_.record, &isNew_), 0);
  EXPECT_TRUE(isNew_);
  EXPECT_EQ(host_.record.type, 16);
  // A type 16 frame delivers its header only; the host's planes, sized for type 1, keep their
  // guard bytes.
  EXPECT_TRUE(allBytes(host_.y.data(), host_.y.size(), HostFrame::kGuardByte));
  EXPECT_TRUE(allBytes(host_.a.data(), host_.a.size(), HostFrame::kGuardByte));
}

TEST(Renderer, FramesInAnotherFormatAreDroppedWithTenLogLinesAtMost) {
  tovu_test::TempDir dir;
  // Logging goes to a temporary directory, and the path is reset before the assertions so that
  // later tests do not write into it.
  setLogPath(dir.str());
  CacheableVideoFrameRenderer renderer(makeConfig(0, 4, 0), nullptr);
  TestFrame frame(1, 2, 2);
  for (int i = 0; i < 25; ++i) renderer.onCaptureVideoFrame(0, frame.frame);
  const std::string log = tovu_test::readFile(dir.file(kLogFileName));
  setLogPath("");
  // Twenty-five frames in the wrong format give exactly ten log lines, so repeated mismatches are
  // capped.
  EXPECT_EQ(tovu_test::countOccurrences(log, "process pixel format 1 is not the same as in config(uid: 0, format: 4)"),
            10u);
  HostFrame host;
  bool isNew = false;
  // The mismatched frames were dropped, so the cache still has nothing.
  EXPECT_EQ(renderer.GetVideoFrameCache(&host.record, &isNew), 2);
}

// --- delegates --------------------------------------------------------------

TEST(DelegateRenderer, PassesTheSdksFrameWithResizeAndReportsTheFirstFrame) {
  RecordingObserver observer;
  const TovuRtcVideoFrameConfig config = makeConfig(9, 1, 5, "room");
  NormalVideoFrameRenderer renderer(config, &observer);
  RecordingDelegate a, b;
  const int32_t idA = renderer.AddVideoFrameObserverDelegate(config, &a);
  const int32_t idB = renderer.AddVideoFrameObserverDelegate(config, &b);
  EXPECT_GT(idA, 0);
  // Ids are positive and handed out one after another.
  EXPECT_EQ(idB, idA + 1);

  TestFrame small(1, 4, 2), big(1, 8, 4);
  renderer.onRenderVideoFrame("room", 5, small.frame);
  renderer.onRenderVideoFrame("room", 5, small.frame);
  renderer.onRenderVideoFrame("room", 5, big.frame);
  ASSERT_EQ(a.calls.size(), 3u);
  ASSERT_EQ(b.calls.size(), 3u);
  // Delegates receive the SDK's own frame record, not a copy.
  EXPECT_EQ(a.calls[0].frame, &small.frame) << "the SDK's own record, not a copy";
  EXPECT_TRUE(a.calls[0].resize);
  EXPECT_FALSE(a.calls[1].resize);
  // resize is set on the first non-empty frame and again whenever the geometry changes. A repeat
  // of the same size clears it.
  EXPECT_TRUE(a.calls[2].resize);
  EXPECT_EQ(a.calls[0].config.uid, 5u);

  ASSERT_EQ(observer.reports.size(), 1u);
  EXPECT_EQ(observer.reports[0].width, 4);
  EXPECT_TRUE(renderer.FirstFrameDelivered());
  renderer.ClearFirstFrameDelivered();
  renderer.onRenderVideoFrame("room", 5, big.frame);
  // For the delegate renderer, clearing the first-frame flag makes the next frame report again,
  // with that frame's size.
  ASSERT_EQ(observer.reports.size(), 2u) << "a cleared flag reports again";
  EXPECT_EQ(observer.reports[1].width, 8);
}

TEST(DelegateRenderer, AZeroByZeroFirstFrameIsNoResize) {
  const TovuRtcVideoFrameConfig config = makeConfig(0, 1, 0);
  NormalVideoFrameRenderer renderer(config, nullptr);
  RecordingDelegate delegate;
  renderer.AddVideoFrameObserverDelegate(config, &delegate);
  TestFrame empty(1, 0, 0);
  renderer.onCaptureVideoFrame(0, empty.frame);
  ASSERT_EQ(delegate.calls.size(), 1u);
  // A first frame of 0 by 0 is not counted as a size change.
  EXPECT_FALSE(delegate.calls[0].resize);
}

TEST(DelegateRenderer, ModeZeroReplacesAndRemovalCounts) {
  const TovuRtcVideoFrameConfig add = makeConfig(0, 1, 0, "", 1);
  const TovuRtcVideoFrameConfig replace = makeConfig(0, 1, 0, "", 0);
  NormalVideoFrameRenderer renderer(add, nullptr);
  RecordingDelegate a, b, c;
  const int32_t idA = renderer.AddVideoFrameObserverDelegate(add, &a);
  renderer.AddVideoFrameObserverDelegate(add, &b);
  // A delegate added with the fifth makeConfig argument set to 0 replaces every delegate present,
  // so a and b receive nothing afterwards.
  const int32_t idC = renderer.AddVideoFrameObserverDelegate(replace, &c);
  TestFrame frame(1, 2, 2);
  renderer.onCaptureVideoFrame(0, frame.frame);
  EXPECT_TRUE(a.calls.empty());
  EXPECT_TRUE(b.calls.empty());
  EXPECT_EQ(c.calls.size(), 1u);
  // Removing an id that was replaced returns 1, while removing the current one returns 0, and a
  // second removal of it also returns 0.
  EXPECT_EQ(renderer.RemoveVideoFrameObserverDelegate(idA), 1) << "a replaced id changes nothing";
  EXPECT_EQ(renderer.RemoveVideoFrameObserverDelegate(idC), 0);
  EXPECT_EQ(renderer.RemoveVideoFrameObserverDelegate(idC), 0);
}

TEST(DelegateIds, TwoRenderersNeverHandOutTheSameId) {
  const TovuRtcVideoFrameConfig config = makeConfig(0, 1, 0);
  NormalVideoFrameRenderer one(config, nullptr), two(config, nullptr);
  RecordingDelegate delegate;
  std::set<int32_t> ids;
  for (int i = 0; i < 20; ++i) {
    ids.insert(one.AddVideoFrameObserverDelegate(config, &delegate));
    ids.insert(two.AddVideoFrameObserverDelegate(config, &delegate));
  }
  // Forty distinct ids from two renderers show that they draw on one shared source.
  EXPECT_EQ(ids.size(), 40u);
  EXPECT_GT(*ids.begin(), 0);
}

TEST(DelegateIds, TheRangeEndsInRefusalNotInReuse) {
  // next() hands out the value after the starting one, up to INT32_MAX; past that it returns -1 on
  // every call, never wrapping to reuse an id.
  DelegateIdSource ids(INT32_MAX - 2);
  EXPECT_EQ(ids.next(), INT32_MAX - 1);
  EXPECT_EQ(ids.next(), INT32_MAX);
  EXPECT_EQ(ids.next(), -1);
  EXPECT_EQ(ids.next(), -1);

  DelegateIdSource spent(INT32_MAX);
  const TovuRtcVideoFrameConfig config = makeConfig(0, 1, 0, "", 0);
  // A renderer given a spent source refuses to add a delegate with -1 and never calls that
  // delegate.
  NormalVideoFrameRenderer renderer(config, nullptr, spent);
  RecordingDelegate delegate;
  EXPECT_EQ(renderer.AddVideoFrameObserverDelegate(config, &delegate), -1);
  TestFrame frame(1, 2, 2);
  renderer.onCaptureVideoFrame(0, frame.frame);
  EXPECT_TRUE(delegate.calls.empty());
}

}  // namespace
