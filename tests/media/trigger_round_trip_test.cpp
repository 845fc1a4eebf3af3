// Media engine events fired through the trigger centre reach a handler that
// registered through the API engine, and what the handler receives can be fed
// back to the trigger centre unchanged: the bridges emit under the names the
// triggers accept and write each argument under the key the trigger reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fake_rtc_engine.h"
#include "media_test_support.h"
#include "media_wrapper_fixture.h"
#include "tovu_rtc_api_engine.h"
#include "velmo_tovu_debug.h"

namespace {

using media_test::json;
using media_test::RecordingHandler;
using velmo::tovu::TovuRtcApiEngineImpl;

// The fixture registers its one handler with each of these, so all four bridges are attached
// before each test.
const char* const kRegisterApis[] = {
    "MediaEngine_registerAudioFrameObserver_d873a64",
    "MediaEngine_registerVideoFrameObserver_2cc0ef1",
    "MediaEngine_registerVideoEncodedFrameObserver_d45d579",
    "MediaEngine_registerFaceInfoObserver_0303ed6",
};

// Pairs a fake SDK engine with a real API engine built on it, and registers one recording handler
// for every kind.
class MediaTriggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The read-buffer flag is process-wide, so its value is saved here and restored in TearDown.
    savedReadFlag_ = GetShouldReadBufferFromJson();
    // Addresses in the descriptions are passed on, never dereferenced.
    SetShouldReadBufferFromJson(true);
    // A failed registration stops SetUp, and the test body then does not run.
    for (const char* api : kRegisterApis) ASSERT_EQ(call(api, &handler_), 0) << api;
  }
  void TearDown() override { SetShouldReadBufferFromJson(savedReadFlag_); }

  // Sends "{}" as parameters and passes the handler as the only raw buffer, not as an address in
  // JSON.
  int call(const char* api, void* buffer) {
    const std::string params = "{}";
    ApiParam p{};
    p.api_name = api;
    p.params = params.c_str();
    p.params_size = static_cast<uint32_t>(params.size());
    // Every call writes into the same fixture buffer.
    p.result = result_;
    // This array lives only until the call returns, which is long enough for CallTovuApi.
    void* buffers[1] = {buffer};
    p.buffer = buffers;
    p.buffer_count = 1;
    return engine_->CallTovuApi(&p);
  }

  // The event name and description point into the caller's strings, which stay valid for the
  // length of the call.
  int trigger(const std::string& event, const std::string& description) {
    EventParam p{};
    p.event = event.c_str();
    p.data = description.c_str();
    p.data_size = static_cast<uint32_t>(description.size());
    // The fake is converted to its IRtcEngine base, so the pointer passed is that of the base
    // subobject.
    return TriggerEventWithFakeRtcEngine(static_cast<velmo::rtc::IRtcEngine*>(&fake_), &p);
  }

  velmo::rtc::FakeIRtcEngine fake_;
  // Declared after fake_, so the fake is built before the engine that uses it and destroyed after
  // it.
  std::unique_ptr<TovuRtcApiEngineImpl> engine_{new TovuRtcApiEngineImpl(&fake_)};
  RecordingHandler handler_;
  // Zeroed, so the buffer holds an empty string before the first call.
  char result_[TOVU_RESULT_BUFFER_SIZE] = {};
  // Replaced in SetUp before any test runs.
  bool savedReadFlag_ = true;
};

// One event: the JSON description fired, the payload members expected, and the raw buffers with
// their lengths that are expected beside the payload.
struct RoundTripCase {
  const char* name;
  const char* event;
  // JSON text of the event's arguments, as the trigger centre reads it.
  std::string description;
  json expected;                    // members the payload must hold
  std::vector<uint64_t> buffers;    // raw buffer addresses
  std::vector<uint32_t> lengths;    // and their lengths
};

// Runs the round trip once for each entry of roundTrips().
class MediaEventRoundTrip : public MediaTriggerTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(MediaEventRoundTrip, ReachesTheHandlerAndTriggersAgainUnchanged) {
  const RoundTripCase& c = GetParam();
  // The first fire uses the hand-written description.
  ASSERT_EQ(trigger(c.event, c.description), 0);
  ASSERT_EQ(handler_.events.size(), 1u);
  // Kept as a copy, because the second fire appends a second event to the handler.
  const media_test::ReceivedEvent first = handler_.last();
  EXPECT_EQ(first.name, c.event);
  // A partial match: the payload may hold more members, and on failure its raw text is printed.
  EXPECT_TRUE(media_test::containsAll(first.payload(), c.expected)) << first.data;
  std::vector<uint64_t> addresses;
  // Buffer pointers are turned into integers so they can be compared with the addresses in the
  // table.
  for (void* b : first.buffers) addresses.push_back(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(b)));
  EXPECT_EQ(addresses, c.buffers);
  EXPECT_EQ(first.lengths, c.lengths);

  // The received payload, "_str" twins and all, fires the same callback with
  // the same arguments.
  ASSERT_EQ(trigger(c.event, first.data), 0);
  // The second fire sends exactly the data the handler received the first time.
  ASSERT_EQ(handler_.events.size(), 2u);
  EXPECT_EQ(handler_.last().name, first.name);
  // An identical data text shows that the payload written from the second fire is the same as the
  // first.
  EXPECT_EQ(handler_.last().data, first.data);
  EXPECT_EQ(handler_.last().buffers, first.buffers);
  EXPECT_EQ(handler_.last().lengths, first.lengths);
}

// 480 samples per channel times 2 bytes per sample times 2 channels gives 1920, the length that
// kAudioLengths expects for buffer 4096.
const char* const kAudio = R"("audioFrame":{"samplesPerChannel":480,"bytesPerSample":2,"channels":2,"buffer":4096})";
// Three planes at 4096, 8192 and 12288; the lengths 80, 17 and 20 equal 16*5, then 7*5/2 and 8*5/2
// rounded down.
const char* const kVideo = R"("videoFrame":{"height":5,"yStride":16,"uStride":7,"vStride":8,)"
                           R"("yBuffer":4096,"uBuffer":8192,"vBuffer":12288})";

// Wraps a list of members in braces to make a JSON object.
std::string object(const std::string& members) { return "{" + members + "}"; }

const std::vector<RoundTripCase>& roundTrips() {
  // Function-local statics, so the table below can refer to them once they are built.
  static const std::vector<uint64_t> kAudioBuffers = {4096};
  static const std::vector<uint32_t> kAudioLengths = {1920};
  static const std::vector<uint64_t> kPlanes = {4096, 8192, 12288};
  static const std::vector<uint32_t> kPlaneLengths = {80, 17, 20};
  // Each pointer is expected both as a number and as a "_str" string twin holding the same digits.
  static const json kFrame = {{"samplesPerChannel", 480}, {"buffer", 4096}, {"buffer_str", "4096"}};
  // Only a few members are named; containsAll does not check the others.
  static const json kVideoFrame = {{"height", 5}, {"yBuffer", 4096}, {"vBuffer_str", "12288"}};
  // The video cases all share one frame and plane table; each case differs only in its leading
  // arguments.
  static const std::vector<RoundTripCase> table = {
      {"RecordAudio", "AudioFrameObserver_onRecordAudioFrame_4c8de15",
       object(std::string(R"("channelId":"room",)") + kAudio),
       {{"channelId", "room"}, {"audioFrame", kFrame}}, kAudioBuffers, kAudioLengths},
      {"PlaybackAudio", "AudioFrameObserver_onPlaybackAudioFrame_4c8de15",
       object(std::string(R"("channelId":"room",)") + kAudio),
       {{"channelId", "room"}, {"audioFrame", kFrame}}, kAudioBuffers, kAudioLengths},
      {"MixedAudio", "AudioFrameObserver_onMixedAudioFrame_4c8de15",
       object(std::string(R"("channelId":"room",)") + kAudio),
       {{"channelId", "room"}, {"audioFrame", kFrame}}, kAudioBuffers, kAudioLengths},
      {"EarMonitoringAudio", "AudioFrameObserver_onEarMonitoringAudioFrame_5405a47", object(kAudio),
       {{"audioFrame", kFrame}}, kAudioBuffers, kAudioLengths},
      {"BeforeMixingByUserId", "AudioFrameObserver_onPlaybackAudioFrameBeforeMixing_9215cc7",
       object(std::string(R"("channelId":"room","userId":"7",)") + kAudio),
       {{"channelId", "room"}, {"userId", "7"}, {"audioFrame", kFrame}}, kAudioBuffers, kAudioLengths},
      {"BeforeMixingByUid", "AudioFrameObserver_onPlaybackAudioFrameBeforeMixing_85ec0fc",
       object(std::string(R"("channelId":"room","uid":4294967295,)") + kAudio),
       {{"channelId", "room"}, {"uid", 4294967295u}, {"audioFrame", kFrame}}, kAudioBuffers, kAudioLengths},
      {"CaptureVideo", "VideoFrameObserver_onCaptureVideoFrame_1673590",
       object(std::string(R"("sourceType":-1,)") + kVideo),
       {{"sourceType", -1}, {"videoFrame", kVideoFrame}}, kPlanes, kPlaneLengths},
      {"PreEncodeVideo", "VideoFrameObserver_onPreEncodeVideoFrame_1673590",
       object(std::string(R"("sourceType":2,)") + kVideo),
       {{"sourceType", 2}, {"videoFrame", kVideoFrame}}, kPlanes, kPlaneLengths},
      {"MediaPlayerVideo", "VideoFrameObserver_onMediaPlayerVideoFrame_e648e2c",
       object(std::string(R"("mediaPlayerId":3,)") + kVideo),
       {{"mediaPlayerId", 3}, {"videoFrame", kVideoFrame}}, kPlanes, kPlaneLengths},
      {"RenderVideo", "VideoFrameObserver_onRenderVideoFrame_43dcf82",
       object(std::string(R"("channelId":"room","remoteUid":9,)") + kVideo),
       {{"channelId", "room"}, {"remoteUid", 9}, {"videoFrame", kVideoFrame}}, kPlanes, kPlaneLengths},
      {"TranscodedVideo", "VideoFrameObserver_onTranscodedVideoFrame_27754d8", object(kVideo),
       {{"videoFrame", kVideoFrame}}, kPlanes, kPlaneLengths},
      // A length past 32 bits travels whole in the payload and as its low
      // 32 bits beside it.
      {"EncodedVideo", "VideoEncodedFrameObserver_onEncodedVideoFrameReceived_6922697",
       R"({"uid":5,"imageBuffer":4096,"length":4294967396,"videoEncodedFrameInfo":{"width":640}})",
       {{"uid", 5},
        {"imageBuffer", 4096},
        {"imageBuffer_str", "4096"},
        {"length", 4294967396ull},
        {"length_str", "4294967396"},
        {"videoEncodedFrameInfo", {{"width", 640}, {"codecType", 2}}}},
       {4096},
       {100}},
      {"FaceInfo", "FaceInfoObserver_onFaceInfo_3a2037f", R"({"outFaceInfo":"{\"faces\":[]}"})",
       {{"outFaceInfo", "{\"faces\":[]}"}}, {}, {}},
  };
  // ValuesIn reads this reference when the suite is instantiated.
  return table;
}

// Each generated test is named after the case's name field.
INSTANTIATE_TEST_SUITE_P(Events, MediaEventRoundTrip, ::testing::ValuesIn(roundTrips()),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

// The SDK's questions about the wanted frames are answered from the bridges'
// settings; asking them never reaches a handler.
class MediaGetterTrigger : public MediaTriggerTest, public ::testing::WithParamInterface<const char*> {};

// Status 0 and an empty event list: the answer comes from the bridge's settings without any
// handler being called.
TEST_P(MediaGetterTrigger, AnswersWithoutAnEvent) {
  EXPECT_EQ(trigger(GetParam(), "{}"), 0);
  EXPECT_TRUE(handler_.events.empty());
}

// The test name is the getter's own event name.
INSTANTIATE_TEST_SUITE_P(Getters, MediaGetterTrigger,
                         ::testing::Values("AudioFrameObserver_getObservedAudioFramePosition",
                                           "AudioFrameObserver_getPlaybackAudioParams",
                                           "AudioFrameObserver_getRecordAudioParams",
                                           "AudioFrameObserver_getMixedAudioParams",
                                           "AudioFrameObserver_getEarMonitoringAudioParams",
                                           "VideoFrameObserver_getVideoFrameProcessMode",
                                           "VideoFrameObserver_getVideoFormatPreference",
                                           "VideoFrameObserver_getRotationApplied",
                                           "VideoFrameObserver_getMirrorApplied",
                                           "VideoFrameObserver_getObservedFramePosition",
                                           "VideoFrameObserver_isExternal"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A handler that leaves through the API from inside its own event, while the
// trigger is still delivering it; as the only handler, it detaches the bridge.
class LeavingHandler : public velmo::tovu::TovuEventHandler {
 public:
  // Keeps the engine and the unregister name so that onEvent can call back into the API.
  LeavingHandler(TovuRtcApiEngineImpl* engine, const char* unregisterApi)
      : engine_(engine), unregister_api_(unregisterApi) {}
  // Counts the event first, then unregisters itself while the trigger is still delivering the
  // event.
  void onEvent(EventParam*) override {
    ++events;
    ApiParam p{};
    p.api_name = unregister_api_;
    p.params = "{}";
    p.params_size = 2;
    p.result = result_;
    // The handler passes its own address, the same value it was registered under.
    void* buffers[1] = {this};
    p.buffer = buffers;
    p.buffer_count = 1;
    code = engine_->CallTovuApi(&p);
  }
  int events = 0;
  // Stays -1 until onEvent has run.
  int code = -1;

 private:
  TovuRtcApiEngineImpl* engine_;
  const char* unregister_api_;
  // Its own result buffer, separate from the register call's buffer in the test.
  char result_[TOVU_RESULT_BUFFER_SIZE] = {};
};

class HandlerLeavingInsideItsEvent : public ::testing::TestWithParam<media_test::ObserverApis> {
 protected:
  velmo::rtc::FakeIRtcEngine fake_;
  // Built after fake_ and destroyed before it, by declaration order.
  std::unique_ptr<TovuRtcApiEngineImpl> engine_{new TovuRtcApiEngineImpl(&fake_)};
};

TEST_P(HandlerLeavingInsideItsEvent, DetachesTheBridgeWithoutWaitingOnItself) {
  const media_test::ObserverApis& c = GetParam();
  LeavingHandler leaving(engine_.get(), c.unregisterApi);
  char result[TOVU_RESULT_BUFFER_SIZE] = {};
  ApiParam p{};
  p.api_name = c.registerApi;
  p.params = "{}";
  p.params_size = 2;
  p.result = result;
  void* buffers[1] = {&leaving};
  p.buffer = buffers;
  p.buffer_count = 1;
  // The handler is registered directly as the raw buffer, just as the API expects.
  ASSERT_EQ(engine_->CallTovuApi(&p), 0);

  EventParam event{};
  event.event = c.event;
  event.data = "{}";
  event.data_size = 2;
  void* fake = static_cast<velmo::rtc::IRtcEngine*>(&fake_);
  // The delivery returns 0 even though the handler unregistered itself during it, so the call did
  // not wait on itself.
  ASSERT_EQ(TriggerEventWithFakeRtcEngine(fake, &event), 0);
  EXPECT_EQ(leaving.events, 1);
  EXPECT_EQ(leaving.code, 0);
  // This is the result of the earlier register call, not of the unregister inside the event.
  EXPECT_EQ(json::parse(result), json::parse(R"({"result":0})"));

  // Gone from the list at once: the bridge, still held until its detach
  // runs outside the handler, reaches nobody.
  TriggerEventWithFakeRtcEngine(fake, &event);
  // The return value is left unchecked here; what matters is that the handler, already removed
  // from the list, hears nothing.
  EXPECT_EQ(leaving.events, 1);
  // Then detached: nothing is left to call.
  engine_->drainDeferredSdkCalls();
  // Once the deferred calls have run, the bridge is detached and the trigger finds no observer.
  EXPECT_EQ(TriggerEventWithFakeRtcEngine(fake, &event), TOVU_ERR_NOT_AVAILABLE);
  EXPECT_EQ(leaving.events, 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HandlerLeavingInsideItsEvent, ::testing::ValuesIn(media_test::observerApis()),
                         [](const ::testing::TestParamInfo<media_test::ObserverApis>& info) {
                           // The test is named after the kind.
                           return info.param.name;
                         });

// Once the last handler has left, the media engine no longer holds the bridge
// and a trigger finds no observer to call.
TEST_F(MediaTriggerTest, AfterTheLastHandlerLeavesNothingIsDelivered) {
  // The FaceInfo handler was the only one on that bridge, so unregistering it detaches the bridge.
  ASSERT_EQ(call("MediaEngine_unregisterFaceInfoObserver", &handler_), 0);
  EXPECT_EQ(trigger("FaceInfoObserver_onFaceInfo_3a2037f", "{}"), TOVU_ERR_NOT_AVAILABLE);
  // The handler received nothing after it left.
  EXPECT_TRUE(handler_.events.empty());
}

}  // namespace
