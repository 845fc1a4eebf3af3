// The media engine wrapper inside an API engine built on the fake SDK: calls
// routed by prefix, caller addresses put into the parameters, events from the
// fake media engine, and what destroying the API engine leaves behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fake_rtc_engine.h"
#include "media_test_support.h"
#include "sdk/gen/velmo_event_interfaces.h"
#include "tovu_rtc_api_engine.h"

namespace {

using media_test::json;
using media_test::RecordingHandler;
using velmo::tovu::TovuRtcApiEngineImpl;

// Each test gets a new fake SDK and a new API engine built on the fake's address. fake_ is
// declared before engine_, so it is constructed first and destroyed last. That keeps the fake
// alive while the engine's destructor runs, which is what the destruction test relies on.
class ApiEngineMedia : public ::testing::Test {
 protected:
  velmo::rtc::FakeIRtcEngine fake_;
  std::unique_ptr<TovuRtcApiEngineImpl> engine_{new TovuRtcApiEngineImpl(&fake_)};
  // The engine writes each call's JSON answer into this zero-filled buffer; result() parses
  // whatever the latest call left there.
  char result_[TOVU_RESULT_BUFFER_SIZE] = {};

  // Wraps one API call: name, parameter text, and its length without the terminator. The optional
  // buffer goes in as a one-element pointer array that lives only for this call. Without a buffer,
  // ApiParam{} leaves buffer and buffer_count at zero.
  int call(const char* api, const std::string& params, void* buffer = nullptr) {
    ApiParam p{};
    p.api_name = api;
    p.params = params.c_str();
    p.params_size = static_cast<uint32_t>(params.size());
    p.result = result_;
    void* buffers[1] = {buffer};
    if (buffer) {
      p.buffer = buffers;
      p.buffer_count = 1;
    }
    return engine_->CallTovuApi(&p);
  }
  json result() const { return json::parse(result_); }
  // Client 0's, which the engine here (made without the debug layer) uses.
  velmo::rtc::FakeIMediaEngine& media() { return fake_.clientObjects()->mediaEngine; }
};

// Registering with the handler as the buffer makes the fake media engine hold a bridge. A playback
// frame fired at that bridge reaches the handler as one event, whose raw length is the 1920 bytes
// of the samples array.
TEST_F(ApiEngineMedia, AHandlerPassedAsBufferHearsTheFakeMediaEngine) {
  RecordingHandler handler;
  ASSERT_EQ(call("MediaEngine_registerAudioFrameObserver_d873a64", "{}", &handler), 0);
  EXPECT_EQ(result(), json::parse(R"({"result":0})"));
  ASSERT_NE(media().getIAudioFrameObserver(), nullptr);

  char samples[1920] = {};
  velmo::rtc::AudioFrame frame;
  frame.samplesPerChannel = 480;
  frame.channels = 2;
  frame.buffer = samples;
  EXPECT_TRUE(media().getIAudioFrameObserver()->onPlaybackAudioFrame("room", frame));

  ASSERT_EQ(handler.events.size(), 1u);
  EXPECT_EQ(handler.last().name, "AudioFrameObserver_onPlaybackAudioFrame_4c8de15");
  EXPECT_EQ(handler.last().lengths, std::vector<uint32_t>{1920});

  // The same handler pointer, passed again as the buffer, names the handler to drop; with no
  // handler left the fake's observer is cleared.
  ASSERT_EQ(call("MediaEngine_unregisterAudioFrameObserver", "{}", &handler), 0);
  EXPECT_EQ(media().getIAudioFrameObserver(), nullptr);
}

// A handler that leaves from inside its own event, through the API, on the
// thread that delivers the event.
class LeavingHandler : public velmo::tovu::TovuEventHandler {
 public:
  explicit LeavingHandler(TovuRtcApiEngineImpl* engine) : engine_(engine) {}
  // Counts the event and then unregisters itself by passing this as the buffer. It writes into its
  // own result buffer, so the fixture's buffer is untouched. code records what the API returned.
  void onEvent(EventParam*) override {
    ++events;
    ApiParam p{};
    p.api_name = "MediaEngine_unregisterFaceInfoObserver";
    p.params = "{}";
    p.params_size = 2;
    p.result = result_;
    void* buffers[1] = {this};
    p.buffer = buffers;
    p.buffer_count = 1;
    code = engine_->CallTovuApi(&p);
  }
  int events = 0;
  int code = -1;

 private:
  TovuRtcApiEngineImpl* engine_;
  char result_[TOVU_RESULT_BUFFER_SIZE] = {};
};

// Both handlers sit on one bridge. On the first event the leaving handler removes itself
// mid-dispatch with code 0, and the staying handler still gets that event. On the second event
// only the staying handler hears it, and the fake keeps the same bridge pointer.
TEST_F(ApiEngineMedia, AHandlerMayUnregisterItselfFromInsideItsEvent) {
  LeavingHandler leaving(engine_.get());
  RecordingHandler staying;
  ASSERT_EQ(call("MediaEngine_registerFaceInfoObserver_0303ed6", "{}", &leaving), 0);
  ASSERT_EQ(call("MediaEngine_registerFaceInfoObserver_0303ed6", "{}", &staying), 0);
  velmo::rtc::IFaceInfoObserver* bridge = media().getIFaceInfoObserver();
  ASSERT_NE(bridge, nullptr);

  EXPECT_TRUE(bridge->onFaceInfo("{}"));
  EXPECT_EQ(leaving.events, 1);
  EXPECT_EQ(leaving.code, 0);
  EXPECT_EQ(staying.events.size(), 1u);

  // The other handler still listens through the attached bridge.
  EXPECT_TRUE(bridge->onFaceInfo("{}"));
  EXPECT_EQ(leaving.events, 1);
  EXPECT_EQ(staying.events.size(), 2u);
  EXPECT_EQ(media().getIFaceInfoObserver(), bridge);
}

// The frame's buffer field in the answer is the address of the caller's buffer, while channels is
// copied from the parameters.
TEST_F(ApiEngineMedia, PulledFramesGetTheCallersBuffer) {
  char samples[64] = {};
  ASSERT_EQ(call("MediaEngine_pullAudioFrame_2c74a9c", R"({"frame":{"channels":1}})", samples), 0);
  const json r = result();
  EXPECT_EQ(r["result"], 0);
  EXPECT_EQ(r["frame"]["buffer"].get<uint64_t>(), static_cast<uint64_t>(reinterpret_cast<uintptr_t>(samples)));
  EXPECT_EQ(r["frame"]["channels"], 1);
}

// The created track id comes back as an unsigned JSON number.
TEST_F(ApiEngineMedia, CustomAudioTrackIdsAreUnsigned) {
  ASSERT_EQ(call("MediaEngine_createCustomAudioTrack_5a0bf1a", R"({"trackType":0,"config":{}})"), 0);
  EXPECT_TRUE(result()["result"].is_number_unsigned());
}

// Only two bridge kinds are registered, but after the engine is destroyed the fake holds none of
// the four observer kinds.
TEST_F(ApiEngineMedia, DestroyingTheApiEngineDetachesEveryBridge) {
  RecordingHandler handler;
  ASSERT_EQ(call("MediaEngine_registerFaceInfoObserver_0303ed6", "{}", &handler), 0);
  ASSERT_EQ(call("MediaEngine_registerVideoFrameObserver_2cc0ef1", "{}", &handler), 0);
  ASSERT_NE(media().getIFaceInfoObserver(), nullptr);
  ASSERT_NE(media().getIVideoFrameObserver(), nullptr);

  engine_.reset();

  // Nothing the fake media engine holds points at a destroyed bridge.
  EXPECT_EQ(media().getIFaceInfoObserver(), nullptr);
  EXPECT_EQ(media().getIVideoFrameObserver(), nullptr);
  EXPECT_EQ(media().getIAudioFrameObserver(), nullptr);
  EXPECT_EQ(media().getIVideoEncodedFrameObserver(), nullptr);
}

TEST_F(ApiEngineMedia, AudioFrameParametersOfTheEngineReachTheAudioFrameBridge) {
  RecordingHandler handler;
  ASSERT_EQ(call("MediaEngine_registerAudioFrameObserver_d873a64", "{}", &handler), 0);
  // Calls named with the RtcEngine prefix still set the parameters that the media engine's audio
  // frame bridge hands to the SDK. No mode is given here, so the mixed record's mode reads 0.
  ASSERT_EQ(call("RtcEngine_setMixedAudioFrameParameters_ee7e270",
                 R"({"sampleRate":48000,"channel":1,"samplesPerCall":480})"),
            0);
  ASSERT_EQ(call("RtcEngine_setPlaybackAudioFrameParameters_bd46d1d",
                 R"({"sampleRate":44100,"channel":2,"mode":2,"samplesPerCall":441})"),
            0);

  velmo::rtc::IAudioFrameObserver* bridge = media().getIAudioFrameObserver();
  ASSERT_NE(bridge, nullptr);
  const velmo::rtc::AudioParams mixed = bridge->getMixedAudioParams();
  EXPECT_EQ(mixed.sample_rate, 48000);
  EXPECT_EQ(mixed.channels, 1);
  EXPECT_EQ(mixed.mode, 0);
  EXPECT_EQ(mixed.samples_per_call, 480);
  const velmo::rtc::AudioParams playback = bridge->getPlaybackAudioParams();
  EXPECT_EQ(playback.sample_rate, 44100);
  EXPECT_EQ(playback.mode, 2);
  // The record parameters were never set, so they keep the bridge default of 16000 Hz.
  EXPECT_EQ(bridge->getRecordAudioParams().sample_rate, 16000);
}

}  // namespace
