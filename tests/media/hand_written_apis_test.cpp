// The media engine APIs that the hand-written layer serves besides the
// observer registrations: pulling audio, pushing encoded images and the
// operations this platform does not support; and what destruction gives back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "media_test_support.h"
#include "media_wrapper_fixture.h"

namespace {

using media_test::containsAll;
using media_test::eventParams;
using media_test::ExposedMediaEngineWrapper;
using media_test::json;
using media_test::MediaWrapperTest;
using media_test::RecordingHandler;
using media_test::RecordingMediaEngine;

// The full registered names; the wrapper looks APIs up by these.
constexpr const char* kPull = "MediaEngine_pullAudioFrame_2c74a9c";
constexpr const char* kPushEncoded = "MediaEngine_pushEncodedVideoImage_e71452b";

// ---------------------------------------------------------------------------
// Pulling audio

TEST_F(MediaWrapperTest, PullAudioFrameAnswersTheFrameTheMediaEngineFilled) {
  // A failing answer still brings the filled frame back.
  media_.answer = -1;
  // buffer is an address written as a number; 8192 only has to survive the round trip.
  ASSERT_EQ(call(kPull, R"({"frame":{"channels":2,"samplesPerSec":48000,"buffer":8192}})"), 0);

  ASSERT_EQ(media_.calls.size(), 1u);
  // The engine sees the frame before filling it: bytesPerSample at its start value 2 and
  // samplesPerChannel 0.
  EXPECT_TRUE(containsAll(media_.calls[0],
                          {{"frame", {{"channels", 2}, {"bytesPerSample", 2}, {"samplesPerChannel", 0}, {"buffer", 8192}}}}));
  // The whole record after the call, whatever the media engine answered.
  velmo::rtc::AudioFrame expected;
  expected.channels = 2;
  expected.samplesPerSec = 48000;
  expected.buffer = reinterpret_cast<void*>(uintptr_t{8192});
  expected.samplesPerChannel = 441;
  json frame;
  // The same to_json serialises the expected frame, so keys the test never set compare equal too.
  velmo::rtc::to_json(frame, expected);
  EXPECT_EQ(result_, json({{"result", -1}, {"frame", frame}}));
}

TEST_F(MediaWrapperTest, PullAudioFrameNeedsAFrameObject) {
  // Empty params, no frame, a frame that is an array and a null frame are each refused before the
  // media engine is called.
  for (const char* params : {"", "{}", R"({"frame":[]})", R"({"frame":null})"}) {
    SCOPED_TRACE(params);
    EXPECT_EQ(call(kPull, params), TOVU_ERR_INVALID_PARAMS);
    EXPECT_TRUE(result_.is_null());
  }
  EXPECT_TRUE(media_.calls.empty());
}

// ---------------------------------------------------------------------------
// Pushing encoded images

struct PushEncodedCase {
  const char* name;
  const char* params;
  // The code the call must return; for 0 the answer 12 must come back in the result.
  int code;
  json expectedCall;  // when code is 0
};

class PushEncodedImage : public MediaWrapperTest, public ::testing::WithParamInterface<PushEncodedCase> {};

TEST_P(PushEncodedImage, ReadsTheLengthAndTheFrameInformation) {
  const PushEncodedCase& c = GetParam();
  media_.answer = 12;
  EXPECT_EQ(call(kPushEncoded, c.params), c.code);
  if (c.code == 0) {
    ASSERT_EQ(media_.calls.size(), 1u);
    EXPECT_TRUE(containsAll(media_.calls[0], c.expectedCall));
    EXPECT_EQ(result_, json::parse(R"({"result":12})"));
  } else {
    EXPECT_TRUE(media_.calls.empty());
    EXPECT_TRUE(result_.is_null());
  }
}

// Rules for length. Text in length_str wins over the number length. 18446744073709551615
// (UINT64_MAX) is beyond double precision, so only text carries it exactly. Spaces, a plus sign
// and trailing words around the leading digits are accepted. Text with no number is refused rather
// than falling back to length, and so is text beyond 64 bits. A non-text length_str is ignored.
// Unlike trackId in pushAudioFrame, a text videoTrackId is ignored and 0 passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, PushEncodedImage,
    ::testing::Values(
        PushEncodedCase{"TextLengthWins",
                        R"({"imageBuffer":4096,"length_str":"4096","length":1,"videoEncodedFrameInfo":{"width":640}})",
                        0,
                        {{"imageBuffer", 4096},
                         {"length", 4096},
                         {"videoTrackId", 0},
                         // codecType and presentationMs start at 2 and -1.
                         {"videoEncodedFrameInfo", {{"width", 640}, {"codecType", 2}, {"presentationMs", -1}}}}},
        PushEncodedCase{"NumberLength", R"({"imageBuffer":1,"length":77,"videoEncodedFrameInfo":{}})", 0,
                        {{"length", 77}}},
        PushEncodedCase{"LengthBeyondDoublePrecision",
                        R"({"imageBuffer":1,"length_str":"18446744073709551615","videoEncodedFrameInfo":{}})", 0,
                        {{"length", 18446744073709551615ull}}},
        PushEncodedCase{"TextWithSpaceAndTail",
                        R"({"imageBuffer":1,"length_str":"  +12 bytes","videoEncodedFrameInfo":{}})", 0,
                        {{"length", 12}}},
        PushEncodedCase{"TextNotANumberFallsNotBack",
                        R"({"imageBuffer":1,"length_str":"x12","length":3,"videoEncodedFrameInfo":{}})",
                        TOVU_ERR_INVALID_PARAMS, {}},
        PushEncodedCase{"TextBeyondSixtyFourBits",
                        R"({"imageBuffer":1,"length_str":"99999999999999999999","videoEncodedFrameInfo":{}})",
                        TOVU_ERR_INVALID_PARAMS, {}},
        PushEncodedCase{"TextOfAnotherKindIsIgnored",
                        R"({"imageBuffer":1,"length_str":5,"length":6,"videoEncodedFrameInfo":{}})", 0,
                        {{"length", 6}}},
        PushEncodedCase{"NoLength", R"({"imageBuffer":1,"videoEncodedFrameInfo":{}})", TOVU_ERR_INVALID_PARAMS, {}},
        PushEncodedCase{"NoImage", R"({"length":1,"videoEncodedFrameInfo":{}})", TOVU_ERR_INVALID_PARAMS, {}},
        PushEncodedCase{"NoFrameInformation", R"({"imageBuffer":1,"length":1,"videoEncodedFrameInfo":"x"})",
                        TOVU_ERR_INVALID_PARAMS, {}},
        PushEncodedCase{"TrackId", R"({"imageBuffer":1,"length":1,"videoEncodedFrameInfo":{},"videoTrackId":3.9})",
                        0, {{"videoTrackId", 3}}},
        PushEncodedCase{"TrackIdOfAnotherKindIsIgnored",
                        R"({"imageBuffer":1,"length":1,"videoEncodedFrameInfo":{},"videoTrackId":"3"})", 0,
                        {{"videoTrackId", 0}}}),
    [](const ::testing::TestParamInfo<PushEncodedCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Not supported here

class UnsupportedApi : public MediaWrapperTest, public ::testing::WithParamInterface<const char*> {};

// eventParams(this) gives well-formed params. Unsupported names answer before the media engine is
// queried and before anything is recorded.
TEST_P(UnsupportedApi, AnswersNotSupportedWithoutTouchingAnything) {
  EXPECT_EQ(call(GetParam(), eventParams(this)), TOVU_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(result_.is_null());
  EXPECT_EQ(engine_.queries, 0);
  EXPECT_TRUE(media_.calls.empty());

  // Without an SDK engine the answer is still TOVU_ERR_NOT_SUPPORTED, not TOVU_ERR_NOT_AVAILABLE.
  wrapper_.reset(new ExposedMediaEngineWrapper(nullptr));
  EXPECT_EQ(call(GetParam()), TOVU_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(result_.is_null());
}

INSTANTIATE_TEST_SUITE_P(Names, UnsupportedApi,
                         ::testing::Values("MediaEngine_addVideoFrameRenderer_2cc0ef1",
                                           "MediaEngine_removeVideoFrameRenderer_2cc0ef1", "MediaEngine_release",
                                           "MediaEngine_setExternalRemoteEglContext_f337cbf"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           // Takes the text between the first '_' (index 11, after "MediaEngine")
                           // and the next '_' found from index 12. For
                           // "MediaEngine_addVideoFrameRenderer_2cc0ef1" this gives
                           // "addVideoFrameRenderer". For "MediaEngine_release" no second '_'
                           // exists: the npos length runs to the end, giving "release".
                           return name.substr(name.find('_') + 1, name.find('_', 12) - name.find('_') - 1);
                         });

// The host's release is not passed on: the media engine is not released and keeps serving later
// calls.
TEST_F(MediaWrapperTest, ReleaseLeavesTheMediaEngineInService) {
  EXPECT_EQ(call("MediaEngine_destroyCustomAudioTrack_6178b5d", R"({"trackId":1})"), 0);
  EXPECT_EQ(call("MediaEngine_release"), TOVU_ERR_NOT_SUPPORTED);
  EXPECT_EQ(call("MediaEngine_destroyCustomAudioTrack_6178b5d", R"({"trackId":2})"), 0);
  EXPECT_EQ(media_.ops(), (std::vector<std::string>{"destroyCustomAudioTrack", "destroyCustomAudioTrack"}));
}

// These are all the names the media tests call. Each must be registered, whatever else it answers
// when called without params.
TEST_F(MediaWrapperTest, EveryApiNameIsServed) {
  const std::vector<std::string> names = {
      "MediaEngine_pushAudioFrame_c71f4ab", "MediaEngine_setExternalVideoSource_fff99b6",
      "MediaEngine_setExternalAudioSource_e6538be", "MediaEngine_createCustomAudioTrack_5a0bf1a",
      "MediaEngine_destroyCustomAudioTrack_6178b5d", "MediaEngine_setExternalAudioSink_d275ce0",
      "MediaEngine_enableCustomAudioLocalPlayback_5f38e8a", "MediaEngine_pushVideoFrame_4e544e2",
      "MediaEngine_registerAudioFrameObserver_d873a64", "MediaEngine_unregisterAudioFrameObserver",
      "MediaEngine_registerVideoFrameObserver_2cc0ef1", "MediaEngine_unregisterVideoFrameObserver",
      "MediaEngine_registerVideoEncodedFrameObserver_d45d579", "MediaEngine_unregisterVideoEncodedFrameObserver",
      "MediaEngine_pullAudioFrame_2c74a9c", "MediaEngine_pushEncodedVideoImage_e71452b",
      "MediaEngine_addVideoFrameRenderer_2cc0ef1", "MediaEngine_removeVideoFrameRenderer_2cc0ef1",
      "MediaEngine_release", "MediaEngine_registerFaceInfoObserver_0303ed6",
      "MediaEngine_unregisterFaceInfoObserver", "MediaEngine_setExternalRemoteEglContext_f337cbf"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_NE(call(name), TOVU_ERR_NOT_REGISTERED);
  }
  // The name without its suffix is unknown, so lookup needs the full name.
  EXPECT_EQ(call("MediaEngine_pushAudioFrame"), TOVU_ERR_NOT_REGISTERED);
}

// ---------------------------------------------------------------------------
// Destruction

TEST_F(MediaWrapperTest, DestructionDetachesAttachedBridgesInOrderThenReleases) {
  RecordingHandler handler;
  // Attached in another order than destruction detaches them.
  ASSERT_EQ(call("MediaEngine_registerFaceInfoObserver_0303ed6", eventParams(&handler)), 0);
  // Registered as face, video, audio; destruction must detach them as audio, video, face.
  ASSERT_EQ(call("MediaEngine_registerVideoFrameObserver_2cc0ef1", eventParams(&handler)), 0);
  ASSERT_EQ(call("MediaEngine_registerAudioFrameObserver_d873a64", eventParams(&handler)), 0);
  // Cleared so that only what destruction does is left to compare.
  media_.calls.clear();

  wrapper_.reset();

  // A detach is the register call with a null observer, recorded as address 0; release comes last.
  EXPECT_EQ(media_.ops(), (std::vector<std::string>{"registerAudioFrameObserver", "registerVideoFrameObserver",
                                                     "registerFaceInfoObserver", "release"}));
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(media_.calls[i]["observer"], 0u);
  // The double cleared its pointers because each detach answered 0.
  EXPECT_EQ(media_.audioFrameObserver, nullptr);
  EXPECT_EQ(media_.videoFrameObserver, nullptr);
  EXPECT_EQ(media_.faceInfoObserver, nullptr);
}

// With answer -1 the detach is refused, yet release still follows it.
TEST_F(MediaWrapperTest, DestructionReleasesEvenWhenADetachIsRefused) {
  RecordingHandler handler;
  ASSERT_EQ(call("MediaEngine_registerVideoEncodedFrameObserver_d45d579", eventParams(&handler)), 0);
  media_.answer = -1;
  media_.calls.clear();
  wrapper_.reset();
  EXPECT_EQ(media_.ops(), (std::vector<std::string>{"registerVideoEncodedFrameObserver", "release"}));
}

// Nothing ever queried the media engine, so destruction has nothing to detach or release and
// queries no engine.
TEST_F(MediaWrapperTest, DestructionWithoutAMediaEngineCallsNothing) {
  EXPECT_EQ(call("MediaEngine_release"), TOVU_ERR_NOT_SUPPORTED);
  wrapper_.reset();
  EXPECT_TRUE(media_.calls.empty());
  EXPECT_EQ(engine_.queries, 0);
}

// The test keeps ownership of the handler; the wrapper only borrows it.
TEST_F(MediaWrapperTest, DestructionLeavesTheHandlersAlive) {
  auto handler = std::make_unique<RecordingHandler>();
  ASSERT_EQ(call("MediaEngine_registerAudioFrameObserver_d873a64", eventParams(handler.get())), 0);
  wrapper_.reset();
  // The handler is the caller's: still usable after the bridge is gone.
  EventParam param{};
  param.event = "x";
  param.data = "{}";
  handler->onEvent(&param);
  EXPECT_EQ(handler->events.size(), 1u);
}

}  // namespace
