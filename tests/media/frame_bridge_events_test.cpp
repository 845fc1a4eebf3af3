// Events of the four media engine bridges: names, payloads, raw buffers and
// the boolean answer that the caller chooses through the reply buffer.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bridges/media_audio_frame_observer.h"
#include "bridges/media_face_info_observer.h"
#include "bridges/media_video_encoded_frame_observer.h"
#include "bridges/media_video_frame_observer.h"
#include "media_test_support.h"

namespace {

using media_test::json;
using media_test::RecordingHandler;
using velmo::rtc::AudioFrame;
using velmo::rtc::VideoFrame;
using velmo::tovu::rtc::AudioFrameObserver;
using velmo::tovu::rtc::FaceInfoObserver;
using velmo::tovu::rtc::VideoEncodedFrameObserver;
using velmo::tovu::rtc::VideoFrameObserver;

// Payloads carry buffer addresses as unsigned 64-bit numbers; this gives the same number for a
// pointer.
uint64_t addressOf(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

// ---------------------------------------------------------------------------
// Audio frames

struct AudioEventCase {
  const char* name;
  const char* event;
  // Calls one bridge callback with the fixture's frame and returns the bridge's boolean answer.
  std::function<bool(AudioFrameObserver&, AudioFrame&)> fire;
  json keys;  // the payload besides "audioFrame"
};

// The frame is 480 samples per channel × 2 bytes × 2 channels = 1920 bytes, exactly the size of
// samples_. So the expected raw length equals the whole array.
class AudioFrameEvent : public ::testing::TestWithParam<AudioEventCase> {
 protected:
  AudioFrame frame_;
  char samples_[1920] = {};

  void SetUp() override {
    frame_.samplesPerChannel = 480;
    frame_.bytesPerSample = 2;
    frame_.channels = 2;
    frame_.samplesPerSec = 48000;
    frame_.renderTimeMs = 1234567890123ll;
    frame_.buffer = samples_;
  }
};

// The expected payload is the case's keys plus "audioFrame", serialized with the same to_json the
// bridge uses, so the field layout is checked without listing it. The frame's buffer field must
// equal the samples' address. A reply buffer must have been offered, and the single raw buffer
// must be the samples with length 1920.
TEST_P(AudioFrameEvent, CarriesTheFrameAndItsSamples) {
  const AudioEventCase& c = GetParam();
  AudioFrameObserver bridge;
  RecordingHandler handler;
  bridge.addEventHandler(&handler);

  EXPECT_TRUE(c.fire(bridge, frame_));

  ASSERT_EQ(handler.events.size(), 1u);
  const auto& e = handler.last();
  EXPECT_EQ(e.name, c.event);
  json expected = c.keys;
  velmo::rtc::to_json(expected["audioFrame"], frame_);
  EXPECT_EQ(e.payload(), expected);
  EXPECT_EQ(e.payload()["audioFrame"]["buffer"].get<uint64_t>(), addressOf(samples_));
  EXPECT_TRUE(e.hadReplyBuffer);
  ASSERT_EQ(e.buffers.size(), 1u);
  EXPECT_EQ(e.buffers[0], samples_);
  EXPECT_EQ(e.lengths[0], 1920u);
}

// With a null buffer the raw buffer stays null and its length is 0, even though the sample fields
// alone would give 1920.
TEST_P(AudioFrameEvent, PassesANullBufferWithLengthZero) {
  const AudioEventCase& c = GetParam();
  AudioFrameObserver bridge;
  RecordingHandler handler;
  bridge.addEventHandler(&handler);
  frame_.buffer = nullptr;

  c.fire(bridge, frame_);

  ASSERT_EQ(handler.last().buffers.size(), 1u);
  EXPECT_EQ(handler.last().buffers[0], nullptr);
  EXPECT_EQ(handler.last().lengths[0], 0u);
}

// The handler replies {"result":false}, so every callback must answer false.
TEST_P(AudioFrameEvent, AnswersWhatTheCallerReplies) {
  const AudioEventCase& c = GetParam();
  AudioFrameObserver bridge;
  RecordingHandler handler(R"({"result":false})");
  bridge.addEventHandler(&handler);
  EXPECT_FALSE(c.fire(bridge, frame_));
}

// Null text arguments become "" in the payload. The two before-mixing overloads, by user id text
// and by numeric uid, have different event names. The largest 32-bit uid, 4294967295, must stay a
// positive number.
INSTANTIATE_TEST_SUITE_P(
    Callbacks, AudioFrameEvent,
    ::testing::Values(
        AudioEventCase{"Record", "AudioFrameObserver_onRecordAudioFrame_4c8de15",
                       [](AudioFrameObserver& b, AudioFrame& f) { return b.onRecordAudioFrame("room", f); },
                       json{{"channelId", "room"}}},
        AudioEventCase{"Playback", "AudioFrameObserver_onPlaybackAudioFrame_4c8de15",
                       [](AudioFrameObserver& b, AudioFrame& f) { return b.onPlaybackAudioFrame("room", f); },
                       json{{"channelId", "room"}}},
        AudioEventCase{"Mixed", "AudioFrameObserver_onMixedAudioFrame_4c8de15",
                       [](AudioFrameObserver& b, AudioFrame& f) { return b.onMixedAudioFrame(nullptr, f); },
                       json{{"channelId", ""}}},
        AudioEventCase{"EarMonitoring", "AudioFrameObserver_onEarMonitoringAudioFrame_5405a47",
                       [](AudioFrameObserver& b, AudioFrame& f) { return b.onEarMonitoringAudioFrame(f); },
                       json::object()},
        AudioEventCase{"BeforeMixingByAccount", "AudioFrameObserver_onPlaybackAudioFrameBeforeMixing_9215cc7",
                       [](AudioFrameObserver& b, AudioFrame& f) {
                         return b.onPlaybackAudioFrameBeforeMixing("room", "alice", f);
                       },
                       json{{"channelId", "room"}, {"userId", "alice"}}},
        AudioEventCase{"BeforeMixingNullTexts", "AudioFrameObserver_onPlaybackAudioFrameBeforeMixing_9215cc7",
                       [](AudioFrameObserver& b, AudioFrame& f) {
                         // The casts give both arguments an exact pointer type, so the overload
                         // taking a text user id is the one called.
                         return b.onPlaybackAudioFrameBeforeMixing(nullptr, static_cast<const char*>(nullptr), f);
                       },
                       json{{"channelId", ""}, {"userId", ""}}},
        AudioEventCase{"BeforeMixingByUid", "AudioFrameObserver_onPlaybackAudioFrameBeforeMixing_85ec0fc",
                       [](AudioFrameObserver& b, AudioFrame& f) {
                         return b.onPlaybackAudioFrameBeforeMixing("room", 4294967295u, f);
                       },
                       json{{"channelId", "room"}, {"uid", 4294967295u}}}),
    [](const ::testing::TestParamInfo<AudioEventCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Video frames

struct VideoEventCase {
  const char* name;
  const char* event;
  std::function<bool(VideoFrameObserver&, VideoFrame&)> fire;
  json keys;  // the payload besides "videoFrame"
};

// Planes are 16×5 with strides 16, 7 and 8. Luma is 16 × 5 = 80 bytes. Chroma is stride × height /
// 2 truncated: 7 × 5 / 2 = 17 and 8 × 5 / 2 = 20. Each array is exactly that size.
class VideoFrameEvent : public ::testing::TestWithParam<VideoEventCase> {
 protected:
  VideoFrame frame_;
  char y_[80] = {};
  char u_[17] = {};
  char v_[20] = {};

  void SetUp() override {
    frame_.width = 16;
    frame_.height = 5;
    frame_.yStride = 16;
    frame_.uStride = 7;
    frame_.vStride = 8;
    frame_.yBuffer = y_;
    frame_.uBuffer = u_;
    frame_.vBuffer = v_;
    frame_.rotation = 90;
  }
};

// The three raw buffers are the Y, U and V planes in that order, with lengths 80, 17 and 20 as
// worked out in the fixture.
TEST_P(VideoFrameEvent, CarriesTheFrameAndItsThreePlanes) {
  const VideoEventCase& c = GetParam();
  VideoFrameObserver bridge;
  RecordingHandler handler;
  bridge.addEventHandler(&handler);

  EXPECT_TRUE(c.fire(bridge, frame_));

  ASSERT_EQ(handler.events.size(), 1u);
  const auto& e = handler.last();
  EXPECT_EQ(e.name, c.event);
  json expected = c.keys;
  velmo::rtc::to_json(expected["videoFrame"], frame_);
  EXPECT_EQ(e.payload(), expected);
  EXPECT_TRUE(e.hadReplyBuffer);
  ASSERT_EQ(e.buffers.size(), 3u);
  EXPECT_EQ(e.buffers[0], y_);
  EXPECT_EQ(e.buffers[1], u_);
  EXPECT_EQ(e.buffers[2], v_);
  EXPECT_EQ(e.lengths[0], 80u);
  EXPECT_EQ(e.lengths[1], 17u);
  EXPECT_EQ(e.lengths[2], 20u);
}

// Null U and V planes reach the handler as null; the Y plane is still passed.
TEST_P(VideoFrameEvent, PassesNullPlanesAsTheyAre) {
  const VideoEventCase& c = GetParam();
  VideoFrameObserver bridge;
  RecordingHandler handler;
  bridge.addEventHandler(&handler);
  frame_.uBuffer = nullptr;
  frame_.vBuffer = nullptr;

  c.fire(bridge, frame_);

  ASSERT_EQ(handler.last().buffers.size(), 3u);
  EXPECT_EQ(handler.last().buffers[0], y_);
  EXPECT_EQ(handler.last().buffers[1], nullptr);
  EXPECT_EQ(handler.last().buffers[2], nullptr);
}

TEST_P(VideoFrameEvent, AnswersWhatTheCallerReplies) {
  const VideoEventCase& c = GetParam();
  VideoFrameObserver bridge;
  RecordingHandler handler(R"({"result":false})");
  bridge.addEventHandler(&handler);
  EXPECT_FALSE(c.fire(bridge, frame_));
}

// A negative sourceType of -1 passes through as a signed number, and a null render channel becomes
// "".
INSTANTIATE_TEST_SUITE_P(
    Callbacks, VideoFrameEvent,
    ::testing::Values(
        VideoEventCase{"Capture", "VideoFrameObserver_onCaptureVideoFrame_1673590",
                       [](VideoFrameObserver& b, VideoFrame& f) { return b.onCaptureVideoFrame(-1, f); },
                       json{{"sourceType", -1}}},
        VideoEventCase{"PreEncode", "VideoFrameObserver_onPreEncodeVideoFrame_1673590",
                       [](VideoFrameObserver& b, VideoFrame& f) { return b.onPreEncodeVideoFrame(2, f); },
                       json{{"sourceType", 2}}},
        VideoEventCase{"MediaPlayer", "VideoFrameObserver_onMediaPlayerVideoFrame_e648e2c",
                       [](VideoFrameObserver& b, VideoFrame& f) { return b.onMediaPlayerVideoFrame(f, 7); },
                       json{{"mediaPlayerId", 7}}},
        VideoEventCase{"Render", "VideoFrameObserver_onRenderVideoFrame_43dcf82",
                       [](VideoFrameObserver& b, VideoFrame& f) { return b.onRenderVideoFrame("room", 42u, f); },
                       json{{"channelId", "room"}, {"remoteUid", 42u}}},
        VideoEventCase{"RenderNullChannel", "VideoFrameObserver_onRenderVideoFrame_43dcf82",
                       [](VideoFrameObserver& b, VideoFrame& f) { return b.onRenderVideoFrame(nullptr, 0u, f); },
                       json{{"channelId", ""}, {"remoteUid", 0u}}},
        VideoEventCase{"Transcoded", "VideoFrameObserver_onTranscodedVideoFrame_27754d8",
                       [](VideoFrameObserver& b, VideoFrame& f) { return b.onTranscodedVideoFrame(f); },
                       json::object()}),
    [](const ::testing::TestParamInfo<VideoEventCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Encoded video frames and face information

TEST(VideoEncodedFrameEvent, CarriesTheImageWithItsAddressAndLengthTwice) {
  VideoEncodedFrameObserver bridge;
  RecordingHandler handler;
  bridge.addEventHandler(&handler);
  uint8_t image[64] = {};
  velmo::rtc::VideoEncodedFrameInfo info;
  info.uid = 9;
  info.width = 640;
  info.captureTimeMs = 1700000000000ll;

  EXPECT_TRUE(bridge.onEncodedVideoFrameReceived(77u, image, sizeof(image), info));

  const auto& e = handler.last();
  EXPECT_EQ(e.name, "VideoEncodedFrameObserver_onEncodedVideoFrameReceived_6922697");
  // The address and length appear both as numbers and as decimal text in the "_str" keys,
  // alongside the frame info's own to_json form.
  json expected = {{"uid", 77u},
                   {"imageBuffer", addressOf(image)},
                   {"imageBuffer_str", std::to_string(addressOf(image))},
                   {"length", 64u},
                   {"length_str", "64"}};
  velmo::rtc::to_json(expected["videoEncodedFrameInfo"], info);
  EXPECT_EQ(e.payload(), expected);
  ASSERT_EQ(e.buffers.size(), 1u);
  EXPECT_EQ(e.buffers[0], image);
  EXPECT_EQ(e.lengths[0], 64u);
}

// The length is 2^32 + 5. The payload keeps all of it, as a number and as text, while the 32-bit
// raw length keeps only the low bits: (2^32 + 5) mod 2^32 = 5.
TEST(VideoEncodedFrameEvent, KeepsTheFullLengthInThePayloadPastThirtyTwoBits) {
  VideoEncodedFrameObserver bridge;
  RecordingHandler handler;
  bridge.addEventHandler(&handler);
  uint8_t image[1] = {};
  const uint64_t length = (uint64_t{1} << 32) + 5;

  bridge.onEncodedVideoFrameReceived(1u, image, static_cast<size_t>(length), velmo::rtc::VideoEncodedFrameInfo{});

  const json payload = handler.last().payload();
  EXPECT_EQ(payload["length"].get<uint64_t>(), length);
  EXPECT_EQ(payload["length_str"], std::to_string(length));
  EXPECT_EQ(handler.last().lengths[0], 5u);
}

// The face text is embedded as an escaped JSON string, and a null text becomes "". The event
// carries no raw buffers but still offers a reply buffer.
TEST(FaceInfoEvent, WritesTheTextAndANullTextAsEmpty) {
  FaceInfoObserver bridge;
  RecordingHandler handler;
  bridge.addEventHandler(&handler);

  EXPECT_TRUE(bridge.onFaceInfo(R"({"faces":[]})"));
  EXPECT_TRUE(bridge.onFaceInfo(nullptr));

  ASSERT_EQ(handler.events.size(), 2u);
  EXPECT_EQ(handler.events[0].name, "FaceInfoObserver_onFaceInfo_3a2037f");
  EXPECT_EQ(handler.events[0].data, R"({"outFaceInfo":"{\"faces\":[]}"})");
  EXPECT_EQ(handler.events[1].data, R"({"outFaceInfo":""})");
  EXPECT_TRUE(handler.events[1].buffers.empty());
  EXPECT_TRUE(handler.events[1].hadReplyBuffer);
}

// Text from the SDK that is not valid UTF-8 still becomes an event whose
// payload parses; the bad bytes are replaced, never passed on raw.
TEST(FaceInfoEvent, TextThatIsNotUtf8StillArrivesAsValidJson) {
  FaceInfoObserver bridge;
  RecordingHandler handler;
  bridge.addEventHandler(&handler);

  // The two bytes between 'a' and 'b' are not valid UTF-8; the payload must still parse, keep both
  // ends, and contain no raw 0xff byte.
  EXPECT_TRUE(bridge.onFaceInfo("a\xff\xfe" "b"));

  ASSERT_EQ(handler.events.size(), 1u);
  json payload;
  // On failure the stream shows the raw event text that did not parse.
  ASSERT_TRUE(velmo::tovu::jsonParse(handler.last().data.data(), handler.last().data.size(), payload))
      << handler.last().data;
  const std::string text = payload["outFaceInfo"].get<std::string>();
  EXPECT_EQ(text.front(), 'a');
  EXPECT_EQ(text.back(), 'b');
  EXPECT_EQ(text.find('\xff'), std::string::npos);
}

// ---------------------------------------------------------------------------
// The answer read from the reply buffer

struct ReplyCase {
  const char* name;
  std::string reply;
  bool expected;
};

class FrameReply : public ::testing::TestWithParam<ReplyCase> {};

// Only an object whose "result" is the JSON boolean false makes the callback answer false. An
// empty reply, 0, the text "false", broken JSON, an array, a missing key, or a second value after
// the object all leave it true.
TEST_P(FrameReply, IsABooleanResultOrTrue) {
  FaceInfoObserver bridge;
  RecordingHandler handler(GetParam().reply);
  bridge.addEventHandler(&handler);
  EXPECT_EQ(bridge.onFaceInfo("x"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, FrameReply,
    ::testing::Values(ReplyCase{"None", "", true}, ReplyCase{"False", R"({"result":false})", false},
                      ReplyCase{"True", R"({"result":true})", true},
                      ReplyCase{"ZeroIsNoBoolean", R"({"result":0})", true},
                      ReplyCase{"TextIsNoBoolean", R"({"result":"false"})", true},
                      ReplyCase{"NotJson", R"({"result":fal)", true}, ReplyCase{"NotAnObject", "[false]", true},
                      ReplyCase{"NoResult", R"({"other":false})", true},
                      ReplyCase{"TwoValues", R"({"result":false} {})", true},
                      // A reply filling the whole buffer has no terminator and
                      // must be read up to the buffer's end, not past it.
                      ReplyCase{"FillsTheBuffer", R"({"result":false})" + std::string(1024 - 16, ' '), false},
                      ReplyCase{"LongerThanTheBuffer", R"({"result":false})" + std::string(2000, ' '), false}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

// Both handlers get the event. The second handler's true is written after the first's false, and
// that later write decides the answer.
TEST(FrameReplyOrder, TheLastHandlerToWriteDecides) {
  FaceInfoObserver bridge;
  RecordingHandler first(R"({"result":false})");
  RecordingHandler second(R"({"result":true})");
  bridge.addEventHandler(&first);
  bridge.addEventHandler(&second);
  EXPECT_TRUE(bridge.onFaceInfo("x"));
  ASSERT_EQ(first.events.size(), 1u);
  ASSERT_EQ(second.events.size(), 1u);
}

// The silent handler writes no reply, so the false that the first handler left stands. Handlers of
// one event therefore share a single reply buffer.
TEST(FrameReplyOrder, ALaterHandlerSeesWhatAnEarlierOneWrote) {
  VideoFrameObserver bridge;
  RecordingHandler first(R"({"result":false})");
  RecordingHandler silent;
  bridge.addEventHandler(&first);
  bridge.addEventHandler(&silent);
  VideoFrame frame;
  EXPECT_FALSE(bridge.onTranscodedVideoFrame(frame));
}

// With no handlers the callbacks still build their events and answer true; the default frames here
// carry no buffers.
TEST(FrameEventsWithoutHandlers, AreBuiltAndReachNobody) {
  AudioFrameObserver audio;
  VideoFrameObserver video;
  AudioFrame audioFrame;
  VideoFrame videoFrame;
  EXPECT_TRUE(audio.onRecordAudioFrame("room", audioFrame));
  EXPECT_TRUE(video.onCaptureVideoFrame(0, videoFrame));
}

}  // namespace
