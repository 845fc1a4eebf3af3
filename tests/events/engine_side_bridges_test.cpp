// The bridges the engine wrapper owns besides the engine bridge: encoded
// audio, spectrum, metadata, direct-CDN and packets.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "bridges/AudioEncodedFrameObserver.h"
#include "bridges/AudioSpectrumObserver.h"
#include "bridges/DirectCdnStreamingEventHandler.h"
#include "bridges/MetadataObserver.h"
#include "events_test_support.h"
#include "gen/AudioSpectrumObserverGen.h"
#include "gen/MetadataObserverGen.h"
#include "gen/PacketObserver.h"
#include "sdk/gen/velmo_records.h"
#include "tovu_base.h"

namespace tovu_events_test {
namespace {

using velmo::rtc::Metadata;

// Puts the process-wide settings back whatever a test changed.
class SettingsScope {
 public:
  SettingsScope() = default;
  // Resets the application type to 0 and turns JSON-array mode off when the scope ends, so a test
  // that changes either setting cannot leak it into later tests in the same process.
  ~SettingsScope() {
    velmo::tovu::setCurrentAppType(0);
    enableUseJsonArray(false);
  }
};

// ---------------------------------------------------------------------------
// Encoded audio

TEST(AudioEncodedFrameBridge, EachPointEmitsTheFrameWithItsBytes) {
  // Each of the three frame callbacks emits one event, and all three names share the same suffix;
  // only the first event's payload is checked field by field.
  velmo::tovu::rtc::AudioEncodedFrameObserver observer;
  CaptureHandler capture;
  observer.addEventHandler(&capture);
  // The frame is all zeros because only its address matters: the payload carries that address both
  // as a number and as its decimal string.
  const uint8_t frame[16] = {};
  velmo::rtc::AudioEncodedFrameInfo info;
  observer.onRecordAudioEncodedFrame(frame, 16, info);
  observer.onPlaybackAudioEncodedFrame(frame, 16, info);
  observer.onMixedAudioEncodedFrame(frame, 16, info);
  ASSERT_EQ(capture.events.size(), 3u);
  EXPECT_EQ(capture.events[0].name, "AudioEncodedFrameObserver_onRecordAudioEncodedFrame_d930ddc");
  EXPECT_EQ(capture.events[1].name, "AudioEncodedFrameObserver_onPlaybackAudioEncodedFrame_d930ddc");
  EXPECT_EQ(capture.events[2].name, "AudioEncodedFrameObserver_onMixedAudioEncodedFrame_d930ddc");
  const json p = capture.events[0].payload();
  EXPECT_EQ(p["frameBuffer"], reinterpret_cast<uintptr_t>(frame));
  EXPECT_EQ(p["frameBuffer_str"], std::to_string(reinterpret_cast<uintptr_t>(frame)));
  EXPECT_EQ(p["length"], 16);
  // The expected codec of 8 comes from a default-constructed AudioEncodedFrameInfo.
  EXPECT_EQ(p["audioEncodedFrameInfo"]["codec"], 8);
  ASSERT_EQ(capture.events[0].buffers.size(), 1u);
  // The buffer is the caller's own frame pointer, so the handler reads the engine's bytes rather
  // than a copy.
  EXPECT_EQ(capture.events[0].buffers[0], frame);
  EXPECT_EQ(capture.events[0].lengths[0], 16u);
}

TEST(AudioEncodedFrameBridge, NegativeLengthNeverBecomesAHugeBuffer) {
  velmo::tovu::rtc::AudioEncodedFrameObserver observer;
  CaptureHandler capture;
  observer.addEventHandler(&capture);
  const uint8_t frame[4] = {};
  // As a uint32_t, -5 would be 4294967291. The payload keeps -5 as given, but the buffer length is
  // clamped to 0.
  observer.onRecordAudioEncodedFrame(frame, -5, velmo::rtc::AudioEncodedFrameInfo());
  ASSERT_EQ(capture.events.size(), 1u);
  EXPECT_EQ(capture.events[0].payload()["length"], -5);
  EXPECT_EQ(capture.events[0].lengths[0], 0u);
}

// ---------------------------------------------------------------------------
// Spectrum

class SpectrumBridge : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // JSON-array mode is set before any event is raised, so every event in the test sees it;
    // settings_ turns it off again afterwards.
    enableUseJsonArray(GetParam());
    observer_.addEventHandler(&capture_);
  }
  // settings_ is declared first, so it is destroyed last, after the observer and the capture
  // handler.
  SettingsScope settings_;
  // The constructor argument 3 appears as "playerId" in every payload this observer emits.
  velmo::tovu::rtc::AudioSpectrumObserver observer_{3};
  CaptureHandler capture_;
  // The remote test points the second spectrum at values_ + 1, so each buffer can be matched to
  // the spectrum it came from.
  const float values_[4] = {1.0f, 2.0f, 3.0f, 4.0f};
};

TEST_P(SpectrumBridge, LocalSpectrumTravelsAsArrayOrAsOneBufferOfFloats) {
  velmo::rtc::AudioSpectrumData data;
  data.audioSpectrumData = values_;
  data.dataLength = 4;
  // The handler writes no reply because capture_.reply is empty, yet the callback still returns
  // true. A reply buffer is still offered, as has_reply shows.
  EXPECT_TRUE(observer_.onLocalAudioSpectrum(data));
  ASSERT_EQ(capture_.events.size(), 1u);
  const CapturedEvent& e = capture_.events[0];
  EXPECT_EQ(e.name, "AudioSpectrumObserver_onLocalAudioSpectrum_5822fed");
  EXPECT_TRUE(e.has_reply);
  const json p = e.payload();
  EXPECT_EQ(p["playerId"], 3);
  EXPECT_EQ(p["data"]["dataLength"], 4);
  // With arrays on, the floats travel inline in the payload and no buffer is sent. With arrays
  // off, there is one buffer at values_ whose length counts floats: 4 floats give a length of 4,
  // not 16 bytes.
  if (GetParam()) {
    EXPECT_EQ(p["data"]["audioSpectrumData"], json::parse("[1.0,2.0,3.0,4.0]"));
    EXPECT_TRUE(e.buffers.empty());
  } else {
    ASSERT_EQ(e.buffers.size(), 1u);
    EXPECT_EQ(e.buffers[0], values_);
    EXPECT_EQ(e.lengths[0], 4u);
  }
}

TEST_P(SpectrumBridge, RemoteSpectraOneBufferEachUnlessArrays) {
  velmo::rtc::UserAudioSpectrumInfo spectra[2];
  spectra[0].uid = 5;
  spectra[0].spectrumData.audioSpectrumData = values_;
  spectra[0].spectrumData.dataLength = 4;
  spectra[1].uid = 6;
  spectra[1].spectrumData.audioSpectrumData = values_ + 1;
  // A negative dataLength is clamped to a buffer length of 0, the same rule as for the encoded
  // frame.
  spectra[1].spectrumData.dataLength = -2;
  EXPECT_TRUE(observer_.onRemoteAudioSpectrum(spectra, 2));
  // A null list with a count of 0 must still emit an event, with an empty "spectrums" array and no
  // buffers.
  EXPECT_TRUE(observer_.onRemoteAudioSpectrum(nullptr, 0));
  ASSERT_EQ(capture_.events.size(), 2u);
  const json p = capture_.events[0].payload();
  ASSERT_EQ(p["spectrums"].size(), 2u);
  EXPECT_EQ(p["spectrums"][1]["uid"], 6);
  EXPECT_EQ(p["spectrumNumber"], 2);
  EXPECT_EQ(p["playerId"], 3);
  if (GetParam()) {
    EXPECT_TRUE(capture_.events[0].buffers.empty());
  } else {
    // There is one buffer per spectrum, in list order, so buffers[1] is values_ + 1 and lengths[1]
    // is the clamped 0.
    ASSERT_EQ(capture_.events[0].buffers.size(), 2u);
    EXPECT_EQ(capture_.events[0].buffers[1], values_ + 1);
    EXPECT_EQ(capture_.events[0].lengths[0], 4u);
    EXPECT_EQ(capture_.events[0].lengths[1], 0u);
  }
  EXPECT_EQ(capture_.events[1].payload()["spectrums"], json::array());
  EXPECT_TRUE(capture_.events[1].buffers.empty());
}

TEST_P(SpectrumBridge, ReplyFalseIsReturned) {
  // A reply of false becomes the return value of both the local and the remote spectrum callbacks.
  capture_.reply = "{\"result\":false}";
  EXPECT_FALSE(observer_.onLocalAudioSpectrum(velmo::rtc::AudioSpectrumData()));
  EXPECT_FALSE(observer_.onRemoteAudioSpectrum(nullptr, 0));
}

// Names the two instances On and Off, so each test runs once with JSON-array mode set each way.
INSTANTIATE_TEST_SUITE_P(JsonArray, SpectrumBridge, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

// Used without a bridge, the generated bases return true from both spectrum callbacks, 0 as the
// maximum metadata size and true from onReadyToSendMetadata.
TEST(GeneratedObserverBodies, DefaultsOfTheLayersTheWrappersReplace) {
  velmo::tovu::rtc::AudioSpectrumObserverGen spectrum;
  EXPECT_TRUE(spectrum.onLocalAudioSpectrum(velmo::rtc::AudioSpectrumData()));
  EXPECT_TRUE(spectrum.onRemoteAudioSpectrum(nullptr, 0));
  velmo::tovu::rtc::MetadataObserverGen metadata;
  Metadata record;
  EXPECT_EQ(metadata.getMaxMetadataSize(), 0);
  EXPECT_TRUE(metadata.onReadyToSendMetadata(record, 0));
}

// ---------------------------------------------------------------------------
// Metadata

class InnerObserver : public velmo::rtc::IMetadataObserver {
 public:
  // 300 differs from the bridge's own answer of 512, so a test can tell which side answered.
  int getMaxMetadataSize() override { return 300; }
  // Records the source type and points the record at its own two bytes, so the bridge's report can
  // be compared with inner_.bytes.
  bool onReadyToSendMetadata(Metadata& metadata, int sourceType) override {
    lastSource = sourceType;
    metadata.size = 2;
    metadata.buffer = bytes;
    return true;
  }
  void onMetadataReceived(const Metadata&) override { ++received; }
  // -1 means onReadyToSendMetadata was never called.
  int lastSource = -1;
  int received = 0;
  uint8_t bytes[2] = {1, 2};
};

class MetadataBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    bare_.addEventHandler(&capture_);
    withInner_.addEventHandler(&capture_);
  }
  SettingsScope settings_;
  // inner_ is declared before withInner_, so it outlives the bridge that points at it.
  InnerObserver inner_;
  // Both bridges feed the same capture handler, so their events land in one list in call order.
  velmo::tovu::rtc::MetadataObserver bare_{nullptr};
  velmo::tovu::rtc::MetadataObserver withInner_{&inner_};
  CaptureHandler capture_;
};

TEST_F(MetadataBridge, MaxSizeAsksTheHandlersWithAnEmptyPayload) {
  // Without a reply, the bare bridge answers 512 and the wrapping bridge answers with its inner
  // observer's 300. Each call still emits an event with empty data and a reply buffer.
  EXPECT_EQ(bare_.getMaxMetadataSize(), 512);
  EXPECT_EQ(withInner_.getMaxMetadataSize(), 300);
  ASSERT_EQ(capture_.events.size(), 2u);
  EXPECT_EQ(capture_.events[0].name, "MetadataObserver_getMaxMetadataSize");
  EXPECT_EQ(capture_.events[0].data, "");
  EXPECT_EQ(capture_.events[0].data_size, 0u);
  EXPECT_TRUE(capture_.events[0].has_reply);
  // A fractional result is truncated: 1024.9 gives 1024.
  capture_.reply = "{\"result\":1024.9}";
  EXPECT_EQ(withInner_.getMaxMetadataSize(), 1024);
  // A result that is not a number falls back to the inner observer's 300.
  capture_.reply = "{\"result\":true}";
  EXPECT_EQ(withInner_.getMaxMetadataSize(), 300);
}

TEST_F(MetadataBridge, ReadyToSendReportsTheRecordTheInnerObserverFilled) {
  Metadata record;
  // The inner observer fills the record first. The event then reports the filled record: a size of
  // 2 and a buffer at inner_.bytes.
  EXPECT_TRUE(withInner_.onReadyToSendMetadata(record, 7));
  EXPECT_EQ(inner_.lastSource, 7);
  ASSERT_EQ(capture_.events.size(), 1u);
  const CapturedEvent& e = capture_.events[0];
  EXPECT_EQ(e.name, "MetadataObserver_onReadyToSendMetadata_cbf4b59");
  EXPECT_EQ(e.payload()["source_type"], 7);
  EXPECT_EQ(e.payload()["metadata"]["size"], 2);
  ASSERT_EQ(e.buffers.size(), 1u);
  EXPECT_EQ(e.buffers[0], inner_.bytes);
  EXPECT_EQ(e.lengths[0], 2u);
}

TEST_F(MetadataBridge, ReplyDecidesAndMayReplaceTheRecordWhole) {
  Metadata record;
  record.uid = 9;
  // The bare bridge with no reply answers false and leaves every field of the record alone.
  EXPECT_FALSE(bare_.onReadyToSendMetadata(record, 0));
  EXPECT_EQ(record.uid, 9u) << "no reply leaves the record alone";

  // With "result" true and a "metadata" object, the whole record is replaced. Fields the reply
  // leaves out go back to their defaults, so channelId becomes null and uid and timeStampMs become
  // 0, and the number 99 becomes the buffer address.
  capture_.reply = "{\"result\":true,\"metadata\":{\"size\":3,\"buffer\":99}}";
  record.channelId = "old";
  record.timeStampMs = 5;
  EXPECT_TRUE(bare_.onReadyToSendMetadata(record, 0));
  EXPECT_EQ(record.size, 3u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(record.buffer), 99u);
  EXPECT_EQ(record.channelId, nullptr);
  EXPECT_EQ(record.uid, 0u);
  EXPECT_EQ(record.timeStampMs, 0);

  // The channel id outlives the callback and the handler's buffer.
  capture_.reply = "{\"metadata\":{\"channelId\":\"room\"}}";
  // Without "result" the answer is false, but the channel id from the reply is still applied to
  // the record.
  EXPECT_FALSE(bare_.onReadyToSendMetadata(record, 0));
  capture_.reply = "{\"result\":1}";
  // This second event overwrites the reply buffer that held "room", so the check below shows the
  // record does not point into that buffer.
  bare_.getMaxMetadataSize();
  ASSERT_NE(record.channelId, nullptr);
  EXPECT_STREQ(record.channelId, "room");
}

TEST_F(MetadataBridge, ReceivedMetadataGoesToTheInnerObserverAndTheHandlers) {
  Metadata record;
  uint8_t bytes[3] = {};
  record.buffer = bytes;
  record.size = 3;
  // The inner observer and the handlers both receive the record. The handlers get it on the
  // calling thread, with no reply buffer and with the caller's bytes as the buffer.
  withInner_.onMetadataReceived(record);
  EXPECT_EQ(inner_.received, 1);
  ASSERT_EQ(capture_.events.size(), 1u);
  EXPECT_EQ(capture_.events[0].name, "MetadataObserver_onMetadataReceived_cb7661d");
  EXPECT_FALSE(capture_.events[0].has_reply);
  EXPECT_EQ(capture_.events[0].buffers[0], bytes);
  EXPECT_EQ(capture_.events[0].lengths[0], 3u);
  EXPECT_EQ(capture_.events[0].thread, std::this_thread::get_id());
}

TEST_F(MetadataBridge, ApplicationTypeTwoAnswersAloneAndDeliversOnATask) {
  // In application type 2, the size and ready-to-send queries are answered without emitting
  // anything: 512 and false from the bare bridge, 300 and true from the wrapping one.
  velmo::tovu::setCurrentAppType(2);
  Metadata record;
  EXPECT_EQ(bare_.getMaxMetadataSize(), 512);
  EXPECT_EQ(withInner_.getMaxMetadataSize(), 300);
  EXPECT_TRUE(withInner_.onReadyToSendMetadata(record, 1));
  EXPECT_FALSE(bare_.onReadyToSendMetadata(record, 1));
  EXPECT_TRUE(capture_.events.empty());
  uint8_t bytes[2] = {};
  record.buffer = bytes;
  record.size = 2;
  withInner_.onMetadataReceived(record);
  ASSERT_EQ(capture_.events.size(), 1u) << "delivered before the callback returns";
  // Received metadata is delivered on another thread but has arrived before the callback returns,
  // and the buffer is still the caller's array.
  EXPECT_NE(capture_.events[0].thread, std::this_thread::get_id());
  EXPECT_EQ(capture_.events[0].buffers[0], bytes);
  EXPECT_EQ(capture_.events[0].lengths[0], 2u);
}

// ---------------------------------------------------------------------------
// Direct CDN

TEST(DirectCdnBridge, StateAndStatsEvents) {
  SettingsScope settings;
  velmo::tovu::rtc::DirectCdnStreamingEventHandler handler;
  CaptureHandler capture;
  handler.addEventHandler(&capture);
  // The null message becomes "" in the payload, and the data text lists its keys in alphabetical
  // order.
  handler.onDirectCdnStreamingStateChanged(1, 0, nullptr);
  velmo::rtc::DirectCdnStreamingStats stats;
  stats.fps = 30;
  handler.onDirectCdnStreamingStats(stats);
  ASSERT_EQ(capture.events.size(), 2u);
  EXPECT_EQ(capture.events[0].name, "DirectCdnStreamingEventHandler_onDirectCdnStreamingStateChanged_40f1fa3");
  EXPECT_EQ(capture.events[0].data, "{\"message\":\"\",\"reason\":0,\"state\":1}");
  EXPECT_EQ(capture.events[1].name, "DirectCdnStreamingEventHandler_onDirectCdnStreamingStats_d50595f");
  EXPECT_EQ(capture.events[1].payload()["stats"]["fps"], 30);
  // In the default application type, events are delivered synchronously on the caller's thread.
  EXPECT_EQ(capture.events[0].thread, std::this_thread::get_id());
}

// In application type 2 a handler that raises another event of the same
// bridge from inside onEvent runs on the task thread holding the list; the
// nested event must be delivered there instead of waiting for a new task.
TEST(DirectCdnBridge, ApplicationTypeTwoDeliversOnATaskEvenWhenNested) {
  SettingsScope settings;
  velmo::tovu::setCurrentAppType(2);
  velmo::tovu::rtc::DirectCdnStreamingEventHandler handler;
  CaptureHandler capture;
  capture.onEventHook = [&](EventParam* p) {
    // The match on "StateChanged" fires the stats event only from the outer event. The stats name
    // does not contain that text, so the hook does not recurse.
    if (std::strstr(p->event, "StateChanged")) handler.onDirectCdnStreamingStats(velmo::rtc::DirectCdnStreamingStats());
  };
  handler.addEventHandler(&capture);
  handler.onDirectCdnStreamingStateChanged(2, 1, "m");
  // Both the outer and the nested event have arrived by the time the outer call returns.
  ASSERT_EQ(capture.events.size(), 2u);
  EXPECT_NE(capture.events[0].thread, std::this_thread::get_id());
  EXPECT_EQ(capture.events[1].thread, capture.events[0].thread);
}

// ---------------------------------------------------------------------------
// Packets

TEST(PacketBridge, EveryPacketCallbackEmitsAndAnswersTrue) {
  velmo::tovu::rtc::PacketObserver observer;
  CaptureHandler capture;
  // The reply of false has no effect: packet events offer no reply buffer, so every packet
  // callback answers true and carries no buffers.
  capture.reply = "{\"result\":false}";
  observer.addEventHandler(&capture);
  velmo::rtc::Packet packet;
  packet.size = 12;
  EXPECT_TRUE(observer.onSendAudioPacket(packet));
  EXPECT_TRUE(observer.onSendVideoPacket(packet));
  EXPECT_TRUE(observer.onReceiveAudioPacket(packet));
  EXPECT_TRUE(observer.onReceiveVideoPacket(packet));
  ASSERT_EQ(capture.events.size(), 4u);
  EXPECT_EQ(capture.events[0].name, "PacketObserver_onSendAudioPacket_4ad95e3");
  EXPECT_EQ(capture.events[3].name, "PacketObserver_onReceiveVideoPacket_4ad95e3");
  EXPECT_EQ(capture.events[0].payload()["packet"]["size"], 12);
  EXPECT_FALSE(capture.events[0].has_reply);
  EXPECT_TRUE(capture.events[0].buffers.empty());
}

}  // namespace
}  // namespace tovu_events_test
