// The trigger centre: prefix dispatch, the handlers it fetches from the fake
// engine, its answers and log lines, and the argument rules of its members.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bridges/AudioEncodedFrameObserver.h"
#include "bridges/AudioSpectrumObserver.h"
#include "bridges/DirectCdnStreamingEventHandler.h"
#include "bridges/MetadataObserver.h"
#include "bridges/RtcEngineEventHandler.h"
#include "event_triggers/gen/TriggerIAudioPcmFrameSinkEvent.h"
#include "event_triggers/gen/TriggerIMediaPlayerVideoFrameObserverEvent.h"
#include "event_triggers/gen/TriggerIMusicContentCenterEventHandlerEvent.h"
#include "event_triggers/trigger_dispense_center.h"
#include "events_test_support.h"
#include "fake_rtc_engine.h"
#include "gen/H265TranscoderObserver.h"
#include "gen/MediaPlayerSourceObserverGen.h"
#include "gen/MediaRecorderObserverGen.h"

namespace tovu_events_test {
namespace {

using velmo::rtc::FakeIRtcEngine;

// A null text is sent with a data_size of 0; the NullData test shows the centre treats it as empty
// text.
int fire(velmo::rtc::IRtcEngine* engine, const char* event, const char* text) {
  EventParam param{};
  param.event = event;
  param.data = text;
  param.data_size = text ? static_cast<uint32_t>(std::strlen(text)) : 0;
  return TriggerDispenseCenterTriggerEvent(engine, &param);
}

// ---------------------------------------------------------------------------
// Missing handlers: -7, with the line naming the getter that answered null.

struct MissingCase {
  const char* name;
  const char* event;
  // When set, a media player is created first, so the lookup gets past getFirstMediaPlayer and
  // fails at the player's own getter instead.
  bool withPlayer;
  const char* line;  // null: nothing is logged at error level
};

class TriggerCentreMissingHandler : public ::testing::TestWithParam<MissingCase> {};

// Whatever the family, a handler getter that yields null makes the centre answer
// TOVU_ERR_NOT_AVAILABLE. The event line with its params is always logged, while the "[E]" line
// naming the getter appears only where the case gives one.
TEST_P(TriggerCentreMissingHandler, AnswersMinusSevenAndNamesTheGetter) {
  const MissingCase& c = GetParam();
  FakeIRtcEngine engine;
  velmo::rtc::RefPtr<velmo::rtc::IMediaPlayer> player;
  if (c.withPlayer) player = engine.createMediaPlayer();
  LogCapture log(2);
  EXPECT_EQ(fire(&engine, c.event, "{}"), TOVU_ERR_NOT_AVAILABLE);
  const std::string text = log.text();
  EXPECT_NE(text.find(std::string("event ") + c.event + " params \"{}\""), std::string::npos) << text;
  if (c.line) {
    EXPECT_NE(text.find(std::string("[E]")), std::string::npos) << text;
    EXPECT_NE(text.find(std::string(c.line) + ": null"), std::string::npos) << text;
  } else {
    EXPECT_EQ(text.find("[E]"), std::string::npos) << text;
  }
}

// Player families appear in pairs, without and with a player, to show the two-step lookup.
// Transcoder and FaceInfo also answer not-available, but log no error line.
INSTANTIATE_TEST_SUITE_P(
    Prefixes, TriggerCentreMissingHandler,
    ::testing::Values(
        MissingCase{"Engine", "RtcEngineEventHandler_onConnectionLost", false,
                    "fakeIRtcEngine_->getIRtcEngineEventHandler()"},
        MissingCase{"DirectCdn", "DirectCdnStreamingEventHandler_onDirectCdnStreamingStats_d50595f", false,
                    "fakeIRtcEngine_->directCdnStreamingEventHandler_"},
        MissingCase{"Spectrum", "AudioSpectrumObserver_onLocalAudioSpectrum_5822fed", true,
                    "fakeIRtcEngine_->getIAudioSpectrumObserver()"},
        MissingCase{"PcmNoPlayer", "AudioPcmFrameSink_onFrame_95f515a", false, "fakeIRtcEngine_->getFirstMediaPlayer()"},
        MissingCase{"PcmNoSink", "AudioPcmFrameSink_onFrame_95f515a", true, "fakeMediaPlayer->getIAudioFrameObserver()"},
        MissingCase{"PlayerVideoNoPlayer", "MediaPlayerVideoFrameObserver_onFrame", false,
                    "fakeIRtcEngine_->getFirstMediaPlayer()"},
        MissingCase{"PlayerVideo", "MediaPlayerVideoFrameObserver_onFrame", true,
                    "fakeMediaPlayer->getIVideoFrameObserver()"},
        MissingCase{"ProviderNoPlayer", "MediaPlayerCustomDataProvider_x", false, "fakeIRtcEngine_->getFirstMediaPlayer()"},
        MissingCase{"Provider", "MediaPlayerCustomDataProvider_x", true,
                    "fakeMediaPlayer->getIMediaPlayerCustomDataProvider()"},
        MissingCase{"SourceNoPlayer", "MediaPlayerSourceObserver_onCompleted", false,
                    "fakeIRtcEngine_->getFirstMediaPlayer()"},
        MissingCase{"Source", "MediaPlayerSourceObserver_onCompleted", true,
                    "fakeMediaPlayer->getIMediaPlayerSourceObserver()"},
        MissingCase{"Recorder", "MediaRecorderObserver_onRecorderStateChanged_c38849f", false,
                    "((FakeIMediaRecorder *) mediaRecorder)->getIMediaRecorderObserver()"},
        MissingCase{"Metadata", "MetadataObserver_onMetadataReceived_cb7661d", false,
                    "fakeIRtcEngine_->getIMetadataObserver()"},
        MissingCase{"Music", "MusicContentCenterEventHandler_onPreLoadEvent_20170bc", false,
                    "musicContentCenter->getIMusicContentCenterEventHandler()"},
        MissingCase{"VideoEncoded", "VideoEncodedFrameObserver_x", false,
                    "mediaEngine->getIVideoEncodedFrameObserver()"},
        MissingCase{"VideoFrame", "VideoFrameObserver_isExternal", false, "mediaEngine->getIVideoFrameObserver()"},
        MissingCase{"AudioEncoded", "AudioEncodedFrameObserver_x", false,
                    "fakeIRtcEngine_->getIAudioEncodedFrameObserver()"},
        MissingCase{"AudioFrame", "AudioFrameObserver_x", false, "mediaEngine->getIAudioFrameObserver()"},
        MissingCase{"Transcoder", "H265TranscoderObserver_onEnableTranscode_6ba6646", false, nullptr},
        MissingCase{"FaceInfo", "FaceInfoObserver_onFaceInfo_3a2037f", false, nullptr}),
    [](const ::testing::TestParamInfo<MissingCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Answers

class TriggerCentre : public ::testing::Test {
 protected:
  // The engine bridge, the metadata bridge and the encoded-frame bridge are each registered on the
  // fake engine, and all three feed capture_.
  void SetUp() override {
    engineBridge_.addEventHandler(&capture_);
    metadata_.addEventHandler(&capture_);
    engine_.registerEventHandler(&engineBridge_);
    engine_.registerMediaMetadataObserver(&metadata_, 0);
    encoded_.addEventHandler(&capture_);
    engine_.registerAudioEncodedFrameObserver(velmo::rtc::AudioEncodedFrameObserverConfig(), &encoded_);
  }

  FakeIRtcEngine engine_;
  velmo::tovu::rtc::RtcEngineEventHandler engineBridge_;
  // No inner observer, so metadata answers come only from the handlers.
  velmo::tovu::rtc::MetadataObserver metadata_{nullptr};
  velmo::tovu::rtc::AudioEncodedFrameObserver encoded_;
  CaptureHandler capture_;
};

// TOVU_ERR_NO_TRIGGER covers an unknown prefix, a prefix with the wrong case, an empty name, a
// null name, and a null engine with an unknown prefix; with a null engine, an unknown prefix still
// gives TOVU_ERR_NO_TRIGGER rather than TOVU_ERR_NOT_AVAILABLE.
TEST_F(TriggerCentre, NamesOutsideEveryPrefixAnswerMinus10086) {
  EXPECT_EQ(fire(&engine_, "NoSuchObserver_onX", "{}"), TOVU_ERR_NO_TRIGGER);
  EXPECT_EQ(fire(&engine_, "metadataObserver_onMetadataReceived_cb7661d", "{}"), TOVU_ERR_NO_TRIGGER);
  EXPECT_EQ(fire(&engine_, "", "{}"), TOVU_ERR_NO_TRIGGER);
  EventParam param{};
  EXPECT_EQ(TriggerDispenseCenterTriggerEvent(&engine_, &param), TOVU_ERR_NO_TRIGGER);
  EXPECT_EQ(fire(nullptr, "NoSuchObserver_onX", "{}"), TOVU_ERR_NO_TRIGGER);
  EXPECT_TRUE(capture_.events.empty());
}

TEST_F(TriggerCentre, UnknownNamesOfAKnownPrefixAnswerMinus1009) {
  // The bare prefix, with nothing after it, still counts as a known family, so it gives
  // TOVU_ERR_NOT_REGISTERED.
  EXPECT_EQ(fire(&engine_, "MetadataObserver_", "{}"), TOVU_ERR_NOT_REGISTERED);
  EXPECT_EQ(fire(&engine_, "RtcEngineEventHandler_onNothing_1234567", "{}"), TOVU_ERR_NOT_REGISTERED);
  EXPECT_TRUE(capture_.events.empty());
}

TEST_F(TriggerCentre, NullEngineAnswersMinusSevenWithoutAnErrorLine) {
  LogCapture log(2);
  // A null engine with a known name gives TOVU_ERR_NOT_AVAILABLE, like a missing handler, but
  // without an "[E]" line.
  EXPECT_EQ(fire(nullptr, "MetadataObserver_onMetadataReceived_cb7661d", "{}"), TOVU_ERR_NOT_AVAILABLE);
  EXPECT_EQ(log.text().find("[E]"), std::string::npos);
}

TEST_F(TriggerCentre, NullDataIsTheEmptyTextWhichDoesNotDecode) {
  LogCapture log(2);
  // The params are logged as the empty text "", which does not decode.
  EXPECT_EQ(fire(&engine_, "RtcEngineEventHandler_onConnectionLost", nullptr), TOVU_ERR_INVALID_PARAMS);
  EXPECT_NE(log.text().find("event RtcEngineEventHandler_onConnectionLost params \"\""), std::string::npos);
  EXPECT_TRUE(capture_.events.empty());
}

TEST_F(TriggerCentre, OnlyNameAndTextAreReadAndNothingIsWrittenBack) {
  char result[8] = "keep";
  void* buffers[1] = {nullptr};
  uint32_t lengths[1] = {99};
  EventParam param{};
  param.event = "RtcEngineEventHandler_onJoinChannelSuccess_ee6b011";
  param.data = "{\"uid\":3}";
  param.data_size = 1000;  // disagrees with the text; the text's own length counts
  param.result = result;
  param.buffer = buffers;
  param.length = lengths;
  param.buffer_count = 1;
  // The centre reads only the event name and the text: result, buffer and length are neither used
  // nor written.
  EXPECT_EQ(TriggerDispenseCenterTriggerEvent(&engine_, &param), TOVU_OK);
  EXPECT_STREQ(result, "keep");
  EXPECT_EQ(lengths[0], 99u);
  ASSERT_EQ(capture_.events.size(), 1u);
  EXPECT_EQ(capture_.events[0].payload()["uid"], 3);
}

TEST_F(TriggerCentre, ConnectionFormsAreServedAfterThePlainTableMisses) {
  // The connection-aware name is accepted even though the plain table does not know it.
  EXPECT_EQ(fire(&engine_, "RtcEngineEventHandler_onJoinChannelSuccess_263e4cd", "{}"), TOVU_OK);
  EXPECT_EQ(fire(&engine_, "RtcEngineEventHandler_onJoinChannelSuccess_ee6b011", "{}"), TOVU_OK);
  // An undecodable text for a plain name is the plain table's answer.
  EXPECT_EQ(fire(&engine_, "RtcEngineEventHandler_onJoinChannelSuccess_ee6b011", "{\"uid\":\"x\"}"),
            TOVU_ERR_INVALID_PARAMS);
  // The undecodable call produced no event, so only the two accepted calls were captured, each
  // carrying the defaults its form fills in.
  ASSERT_EQ(capture_.events.size(), 2u);
  EXPECT_EQ(capture_.events[0].name, "RtcEngineEventHandler_onJoinChannelSuccess_263e4cd");
  EXPECT_EQ(capture_.events[0].data, "{\"connection\":{\"channelId\":\"\",\"localUid\":0},\"elapsed\":10}");
  EXPECT_EQ(capture_.events[1].data, "{\"channel\":\"10\",\"elapsed\":10,\"uid\":10}");
}

// A handler of the plain interface only has no connection-aware callbacks:
// the centre must not call it through them.
class PlainOnlyHandler : public velmo::rtc::IRtcEngineEventHandler {
 public:
  // Overrides only the plain onJoinChannelSuccess, recording each uid it receives.
  void onJoinChannelSuccess(const char*, uint32_t uid, int) override { joined.push_back(uid); }
  std::vector<uint32_t> joined;
};

TEST_F(TriggerCentre, ConnectionFormsOfAPlainOnlyHandlerAnswerMinusSeven) {
  PlainOnlyHandler plain;
  // Replaces the bridge as the engine's handler; the plain form below is shown to reach
  // plain.joined.
  engine_.registerEventHandler(&plain);
  EXPECT_EQ(fire(&engine_, "RtcEngineEventHandler_onJoinChannelSuccess_ee6b011", "{\"uid\":4}"), TOVU_OK);
  EXPECT_EQ(fire(&engine_, "RtcEngineEventHandler_onJoinChannelSuccess_263e4cd", "{}"), TOVU_ERR_NOT_AVAILABLE);
  // The handler-type query is answered even for a plain-only handler.
  EXPECT_EQ(fire(&engine_, "RtcEngineEventHandler_eventHandlerType", "{}"), TOVU_OK);
  // A name no table knows stays unregistered, whatever the handler.
  EXPECT_EQ(fire(&engine_, "RtcEngineEventHandler_onNothing_0000000", "{}"), TOVU_ERR_NOT_REGISTERED);
  EXPECT_EQ(plain.joined, (std::vector<uint32_t>{4}));
  // Puts the bridge back, so the engine no longer points at plain, a local that dies when the test
  // returns.
  engine_.registerEventHandler(&engineBridge_);
}

TEST_F(TriggerCentre, SpectrumFiresThePlayersObserverThenTheEngines) {
  // The constructor arguments 1 and 0 come back as each observer's "playerId".
  velmo::tovu::rtc::AudioSpectrumObserver playerObserver(1), engineObserver(0);
  CaptureHandler playerCapture, engineCapture;
  playerObserver.addEventHandler(&playerCapture);
  engineObserver.addEventHandler(&engineCapture);
  auto player = engine_.createMediaPlayer();
  player->registerMediaPlayerAudioSpectrumObserver(&playerObserver, 10);
  {
    LogCapture log(2);
    // The player's observer fires first and its event is captured. The engine getter then yields
    // null, so the call as a whole answers TOVU_ERR_NOT_AVAILABLE.
    EXPECT_EQ(fire(&engine_, "AudioSpectrumObserver_onLocalAudioSpectrum_5822fed", "{}"), TOVU_ERR_NOT_AVAILABLE);
    EXPECT_NE(log.text().find("fakeIRtcEngine_->getIAudioSpectrumObserver(): null"), std::string::npos);
  }
  EXPECT_EQ(playerCapture.events.size(), 1u);
  engine_.registerAudioSpectrumObserver(&engineObserver);
  // With both observers registered, one call reaches the player's observer and then the engine's
  // observer, and answers TOVU_OK.
  EXPECT_EQ(fire(&engine_, "AudioSpectrumObserver_onLocalAudioSpectrum_5822fed", "{}"), TOVU_OK);
  EXPECT_EQ(playerCapture.events.size(), 2u);
  ASSERT_EQ(engineCapture.events.size(), 1u);
  EXPECT_EQ(engineCapture.events[0].payload()["playerId"], 0);
  EXPECT_EQ(playerCapture.events[1].payload()["playerId"], 1);
  // Both observers are unregistered before these locals go out of scope.
  player->unregisterMediaPlayerAudioSpectrumObserver(&playerObserver);
  engine_.unregisterAudioSpectrumObserver(&engineObserver);
}

// One registered bridge per prefix family: the event comes out of the bridge
// under the triggered name.
TEST_F(TriggerCentre, EveryFamilyReachesItsRegisteredBridge) {
  velmo::tovu::rtc::DirectCdnStreamingEventHandler cdn;
  velmo::tovu::rtc::H265TranscoderObserver transcoder;
  velmo::tovu::rtc::MediaRecorderObserverGen recorder;
  velmo::tovu::rtc::MediaPlayerSourceObserverGen source;
  // The four bridges share the EventHandlerList base, so capture_ is added to each through it.
  for (velmo::tovu::EventHandlerList* list :
       std::vector<velmo::tovu::EventHandlerList*>{&cdn, &transcoder, &recorder, &source}) {
    list->addEventHandler(&capture_);
  }
  // Each bridge is hooked in where the centre looks for it: on the engine, on the engine's client
  // objects, or on a media player.
  engine_.startDirectCdnStreaming(&cdn, "url", velmo::rtc::DirectCdnStreamingMediaOptions());
  engine_.clientObjects()->transcoder->registerTranscoderObserver(&transcoder);
  engine_.clientObjects()->recorder->setMediaRecorderObserver(&recorder);
  auto player = engine_.createMediaPlayer();
  player->registerPlayerSourceObserver(&source);
  const char* events[] = {"DirectCdnStreamingEventHandler_onDirectCdnStreamingStateChanged_40f1fa3",
                          "AudioEncodedFrameObserver_onMixedAudioEncodedFrame_d930ddc",
                          "H265TranscoderObserver_onQueryChannel_31ba3df",
                          "MediaRecorderObserver_onRecorderStateChanged_c38849f",
                          "MediaPlayerSourceObserver_onPositionChanged_303b92e",
                          "MetadataObserver_onMetadataReceived_cb7661d"};
  for (const char* event : events) {
    // Clearing before each name makes every event checkable on its own, as exactly one captured
    // entry.
    capture_.events.clear();
    EXPECT_EQ(fire(&engine_, event, "{}"), TOVU_OK) << event;
    ASSERT_EQ(capture_.events.size(), 1u) << event;
    EXPECT_EQ(capture_.events[0].name, event);
  }
  player->unregisterPlayerSourceObserver(&source);
}

TEST_F(TriggerCentre, HandlerMayTriggerAnotherEventFromInsideItsCallback) {
  int nested = 0;
  // CaptureHandler records the event before running the hook, so the outer event comes first and
  // the two nested events follow in firing order.
  capture_.onEventHook = [&](EventParam* p) {
    if (std::strcmp(p->event, "RtcEngineEventHandler_onConnectionLost") == 0) {
      ++nested;
      EXPECT_EQ(fire(&engine_, "RtcEngineEventHandler_onConnectionBanned", "{}"), TOVU_OK);
      EXPECT_EQ(fire(&engine_, "MetadataObserver_onMetadataReceived_cb7661d", "{}"), TOVU_OK);
    }
  };
  // Both nested calls run to completion inside the outer delivery and answer TOVU_OK before the
  // outer call returns.
  EXPECT_EQ(fire(&engine_, "RtcEngineEventHandler_onConnectionLost", "{}"), TOVU_OK);
  EXPECT_EQ(nested, 1);
  ASSERT_EQ(capture_.events.size(), 3u);
  EXPECT_EQ(capture_.events[1].name, "RtcEngineEventHandler_onConnectionBanned");
  EXPECT_EQ(capture_.events[2].name, "MetadataObserver_onMetadataReceived_cb7661d");
}

// The token of the token events reaches the handlers, and no log line.
TEST_F(TriggerCentre, TokensNeverShowInTheLog) {
  LogCapture log(1);
  const char* secret = "s3cr3t-t0ken-value-0123456789";
  const std::string text = std::string("{\"token\":\"") + secret + "\"}";
  const std::string textEx =
      std::string("{\"connection\":{\"channelId\":\"c\",\"localUid\":1},\"token\":\"") + secret + "\"}";
  EXPECT_EQ(fire(&engine_, "RtcEngineEventHandler_onTokenPrivilegeWillExpire_3a2037f", text.c_str()), TOVU_OK);
  EXPECT_EQ(fire(&engine_, "RtcEngineEventHandler_onTokenPrivilegeWillExpire_8225ea3", textEx.c_str()), TOVU_OK);
  // An unterminated string is rejected, and even its fragment must stay out of the log.
  EXPECT_EQ(fire(&engine_, "RtcEngineEventHandler_onTokenPrivilegeWillExpire_3a2037f", "{\"token\":\"abc"),
            TOVU_ERR_INVALID_PARAMS);
  ASSERT_EQ(capture_.events.size(), 2u);
  EXPECT_EQ(capture_.events[0].payload()["token"], secret);
  EXPECT_EQ(capture_.events[1].payload()["token"], secret);
  const std::string logged = log.text();
  EXPECT_EQ(logged.find(secret), std::string::npos) << logged;
  EXPECT_EQ(logged.find("\"abc"), std::string::npos) << logged;
  EXPECT_NE(logged.find("event RtcEngineEventHandler_onTokenPrivilegeWillExpire_3a2037f, data: "), std::string::npos)
      << logged;
  // The log keeps the event name and its data, with the token's value replaced by "***".
  EXPECT_NE(logged.find("\"token\":\"***\""), std::string::npos) << logged;
}

// ---------------------------------------------------------------------------
// Argument rules

struct ArgCase {
  const char* name;
  const char* event;
  const char* text;
  // The value of ShouldReadBufferFromJson during the call.
  bool flag;
  // The answer expected from the centre; any value other than TOVU_OK also means no event.
  int code;
  const char* key;      // payload key checked when the code is 0
  const char* value;    // its expected JSON value
  int64_t bufferLength;  // -1: not checked
};

// Mixes the registered-bridge fixture with a case parameter, so every case goes through the full
// centre.
class TriggerArgumentRules : public TriggerCentre, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(TriggerArgumentRules, DecodesByKind) {
  const ArgCase& c = GetParam();
  BufferFlagScope flag(c.flag);
  ASSERT_EQ(fire(&engine_, c.event, c.text), c.code);
  if (c.code != TOVU_OK) {
    EXPECT_TRUE(capture_.events.empty());
    return;
  }
  ASSERT_EQ(capture_.events.size(), 1u);
  const json payload = capture_.events[0].payload();
  json at = payload;
  std::string path = c.key;
  // Walks a dotted key one part at a time. For "audioEncodedFrameInfo.codec", at becomes
  // payload["audioEncodedFrameInfo"] and "codec" is left in path.
  for (size_t dot; (dot = path.find('.')) != std::string::npos; path = path.substr(dot + 1)) {
    // The value is copied into a temporary first, because at would otherwise be assigned from a
    // reference into itself.
    at = json(at[path.substr(0, dot)]);
  }
  EXPECT_EQ(at[path], json::parse(c.value)) << capture_.events[0].data;
  if (c.bufferLength >= 0) {
    // A checked length also requires exactly one buffer.
    ASSERT_EQ(capture_.events[0].lengths.size(), 1u);
    EXPECT_EQ(capture_.events[0].lengths[0], static_cast<uint32_t>(c.bufferLength));
  }
}

constexpr const char kJoin[] = "RtcEngineEventHandler_onJoinChannelSuccess_ee6b011";
// For enums, a number is truncated (3.5 gives 3) but true is rejected, whereas for ints true gives
// 1 and 7.9 and -7.9 give 7 and -7.
constexpr const char kState[] = "RtcEngineEventHandler_onConnectionStateChanged_ec7c9c0";
// With the flag set, the "data" number is used as the address and the length is kept (100). With
// the flag clear, a scratch block is used and the length is capped at 10. A length of -5 with a
// caller's address becomes 2^64-5 in the payload and 2^32-5 as the buffer length.
constexpr const char kStream[] = "RtcEngineEventHandler_onStreamMessage_6f90bce";
// The speaker count follows the array: it is the array's size when absent, it is lowered to the
// size when larger (4 gives 1), and it is kept when smaller.
constexpr const char kVolume[] = "RtcEngineEventHandler_onAudioVolumeIndication_e9637c8";
// A total_received_video_count of 2 with one peer given yields two peer entries, the second filled
// with defaults. With "{}" the count is -1.
constexpr const char kDownlink[] = "RtcEngineEventHandler_onDownlinkNetworkInfoUpdated_e9d5bd9";
// With "{}", the stats carry seven simulcast dimensions, each 640 by 480.
constexpr const char kLocalVideo[] = "RtcEngineEventHandler_onLocalVideoStats_baa96c8";
// While the flag is clear, the metadata record from the text is ignored entirely: uid stays 0 and
// the buffer length is 0.
constexpr const char kMetadata[] = "MetadataObserver_onMetadataReceived_cb7661d";
constexpr const char kEncoded[] = "AudioEncodedFrameObserver_onRecordAudioEncodedFrame_d930ddc";

INSTANTIATE_TEST_SUITE_P(
    Cases, TriggerArgumentRules,
    ::testing::Values(
        ArgCase{"IntFromTrue", kJoin, "{\"elapsed\":true}", true, 0, "elapsed", "1", -1},
        ArgCase{"IntTruncated", kJoin, "{\"elapsed\":7.9}", true, 0, "elapsed", "7", -1},
        ArgCase{"NegativeIntTruncated", kJoin, "{\"elapsed\":-7.9}", true, 0, "elapsed", "-7", -1},
        ArgCase{"TextFromNumber", kJoin, "{\"channel\":5}", true, TOVU_ERR_INVALID_PARAMS, "", "", -1},
        ArgCase{"EnumFromNumber", kState, "{\"state\":3.5}", true, 0, "state", "3", -1},
        ArgCase{"EnumFromTrue", kState, "{\"state\":true}", true, TOVU_ERR_INVALID_PARAMS, "", "", -1},
        ArgCase{"BufferFromTheTextWhileFlagged", kStream, "{\"data\":4096,\"length\":100}", true, 0, "data", "4096",
                100},
        ArgCase{"ScratchWhileTheFlagIsClear", kStream, "{\"data\":4096,\"length\":100}", false, 0, "length", "10",
                10},
        // A negative length of the scratch block is 0 also where the length is
        // unsigned; with a caller's address it is converted and kept.
        ArgCase{"NegativeUnsignedLengthOfScratch", kStream, "{\"length\":-5}", true, 0, "length", "0", 0},
        ArgCase{"NegativeUnsignedLengthOfACallersBuffer", kStream, "{\"data\":4096,\"length\":-5}", true, 0,
                "length", "18446744073709551611", 4294967291},
        ArgCase{"NegativeLengthOfScratch", kEncoded, "{\"length\":-5}", true, 0, "length", "0", 0},
        ArgCase{"LargeLengthOfScratch", kEncoded, "{\"length\":64}", false, 0, "length", "10", 10},
        ArgCase{"RecordWithoutBuffersDecodedWhileClear", kEncoded, "{\"audioEncodedFrameInfo\":{\"codec\":3}}",
                false, 0, "audioEncodedFrameInfo.codec", "3", 10},
        ArgCase{"BufferThatIsNoNumber", kStream, "{\"data\":\"4096\"}", true, TOVU_ERR_INVALID_PARAMS, "", "", -1},
        ArgCase{"ArrayGivesTheCount", kVolume, "{\"speakers\":[{},{},{\"uid\":3}]}", true, 0, "speakerNumber", "3",
                -1},
        ArgCase{"CountLimitedToTheArray", kVolume, "{\"speakers\":[{}],\"speakerNumber\":4}", true, 0,
                "speakerNumber", "1", -1},
        ArgCase{"SmallerCountKept", kVolume, "{\"speakers\":[{},{}],\"speakerNumber\":1}", true, 0, "speakerNumber",
                "1", -1},
        ArgCase{"EmptyArray", kVolume, "{\"speakers\":[]}", true, 0, "speakerNumber", "0", -1},
        ArgCase{"ArrayThatIsNoArray", kVolume, "{\"speakers\":{}}", true, TOVU_ERR_INVALID_PARAMS, "", "", -1},
        ArgCase{"DownlinkDefaults", kDownlink, "{}", true, 0, "info.total_received_video_count", "-1", -1},
        ArgCase{"DownlinkPeers", kDownlink,
                "{\"info\":{\"total_received_video_count\":2,\"peer_downlink_info\":[{\"userId\":\"u\"}]}}", true, 0,
                "info.peer_downlink_info", "[{\"current_downscale_level\":0,\"expected_bitrate_bps\":-1,"
                "\"stream_type\":0,\"userId\":\"u\"},{\"current_downscale_level\":0,\"expected_bitrate_bps\":-1,"
                "\"stream_type\":0,\"userId\":\"\"}]", -1},
        ArgCase{"LocalVideoStatsDefaults", kLocalVideo, "{}", true, 0, "stats.simulcastDimensions",
                "[{\"height\":480,\"width\":640},{\"height\":480,\"width\":640},{\"height\":480,\"width\":640},"
                "{\"height\":480,\"width\":640},{\"height\":480,\"width\":640},{\"height\":480,\"width\":640},"
                "{\"height\":480,\"width\":640}]", -1},
        // Records whose own defaults are not all zero start from them.
        ArgCase{"ProbeResultDefaults", "RtcEngineEventHandler_onLastmileProbeResult_42b5843", "{}", true, 0,
                "result.state", "3", -1},
        ArgCase{"RoleOptionsDefaults", "RtcEngineEventHandler_onClientRoleChanged_938fb25", "{}", true, 0,
                "newRoleOptions.audienceLatencyLevel", "2", -1},
        ArgCase{"RoleOptionsOfTheConnectionForm", "RtcEngineEventHandler_onClientRoleChanged_2acaf10", "{}", true,
                0, "newRoleOptions.audienceLatencyLevel", "2", -1},
        ArgCase{"InputStreamDefaults", "RtcEngineEventHandler_onLocalVideoTranscoderError_83e3a9c", "{}", true, 0,
                "stream.alpha", "1.0", -1},
        ArgCase{"PresentRecordStartsFromItsDefaults", "RtcEngineEventHandler_onLastmileProbeResult_42b5843",
                "{\"result\":{\"rtt\":9}}", true, 0, "result.state", "3", -1},
        ArgCase{"ConnectionThatIsNoObject", "RtcEngineEventHandler_onJoinChannelSuccess_263e4cd",
                "{\"connection\":\"room\"}", true, 0, "connection", "{\"channelId\":\"\",\"localUid\":0}", -1},
        ArgCase{"FlaggedRecordWhileFlagged", kMetadata, "{\"metadata\":{\"uid\":5,\"size\":3}}", true, 0,
                "metadata.uid", "5", 3},
        ArgCase{"FlaggedRecordIgnoredWhileClear", kMetadata, "{\"metadata\":{\"uid\":5,\"size\":3}}", false, 0,
                "metadata.uid", "0", 0},
        ArgCase{"RecordThatIsNoObject", kMetadata, "{\"metadata\":7}", true, 0, "metadata.size", "0", 0}),
    [](const ::testing::TestParamInfo<ArgCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Members whose arguments need more than a record

class RecordingSink : public velmo::rtc::IAudioPcmFrameSink {
 public:
  // Copies the frame and counts its nonzero samples. The decoded frame's data is expected to be
  // all zero, whatever counts the text claims.
  void onFrame(velmo::rtc::AudioPcmFrame* frame) override {
    frames.push_back(*frame);
    samplesSeen = 0;
    for (int16_t s : frame->data_) samplesSeen += s != 0;
  }
  std::vector<velmo::rtc::AudioPcmFrame> frames;
  // -1 means onFrame never ran.
  int samplesSeen = -1;
};

struct PcmCase {
  const char* name;
  const char* text;
  int code;
  size_t samplesPerChannel;
  size_t channels;
};

class PcmFrameTrigger : public ::testing::TestWithParam<PcmCase> {};

// The trigger is driven directly, without the centre. Samples are capped at 3840 in total, so 5000
// per channel becomes 3840 for mono and 3840 / 2 = 1920 for stereo.
TEST_P(PcmFrameTrigger, FrameNeverClaimsMoreSamplesThanItHolds) {
  const PcmCase& c = GetParam();
  RecordingSink sink;
  velmo::tovu::trigger::TriggerIAudioPcmFrameSinkEvent trigger(&sink);
  std::string result;
  ASSERT_EQ(trigger.Trigger("AudioPcmFrameSink_onFrame_95f515a", c.text, std::strlen(c.text), result), c.code);
  if (c.code != TOVU_OK) {
    EXPECT_TRUE(sink.frames.empty());
    return;
  }
  ASSERT_EQ(sink.frames.size(), 1u);
  EXPECT_EQ(sink.frames[0].samples_per_channel_, c.samplesPerChannel);
  EXPECT_EQ(sink.frames[0].num_channels_, c.channels);
  EXPECT_EQ(sink.frames[0].bytes_per_sample, 2);
  EXPECT_EQ(sink.samplesSeen, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PcmFrameTrigger,
    ::testing::Values(
        PcmCase{"Defaults", "{}", 0, 0, 0},
        PcmCase{"Given", "{\"frame\":{\"samples_per_channel_\":480,\"num_channels_\":2}}", 0, 480, 2},
        PcmCase{"CappedMono", "{\"frame\":{\"samples_per_channel_\":5000,\"num_channels_\":1}}", 0, 3840, 1},
        PcmCase{"CappedStereo", "{\"frame\":{\"samples_per_channel_\":5000,\"num_channels_\":2}}", 0, 1920, 2},
        PcmCase{"BadTwin", "{\"frame\":{\"samples_per_channel__str\":\"abc\"}}", TOVU_ERR_INVALID_PARAMS, 0, 0}),
    [](const ::testing::TestParamInfo<PcmCase>& info) { return std::string(info.param.name); });

class RecordingPlayerVideo : public velmo::rtc::IMediaPlayerVideoFrameObserver {
 public:
  void onFrame(const velmo::rtc::VideoFrame* frame) override { widths.push_back(frame->width); }
  std::vector<int> widths;
};

TEST(PlayerVideoFrameTrigger, FrameDecodedOnlyWhileTheFlagIsSet) {
  RecordingPlayerVideo observer;
  velmo::tovu::trigger::TriggerIMediaPlayerVideoFrameObserverEvent trigger(&observer);
  std::string result;
  const char* text = "{\"frame\":{\"width\":640,\"height\":360}}";
  {
    BufferFlagScope flag(true);
    EXPECT_EQ(trigger.Trigger("MediaPlayerVideoFrameObserver_onFrame", text, std::strlen(text), result), TOVU_OK);
  }
  {
    BufferFlagScope flag(false);
    EXPECT_EQ(trigger.Trigger("MediaPlayerVideoFrameObserver_onFrame", text, std::strlen(text), result), TOVU_OK);
  }
  // While the flag is clear, the callback still runs but receives a default frame, whose width is
  // 0.
  EXPECT_EQ(observer.widths, (std::vector<int>{640, 0}));
}

class RecordingMusicHandler : public velmo::rtc::IMusicContentCenterEventHandler {
 public:
  void onMusicChartsResult(const char*, velmo::rtc::RefPtr<velmo::rtc::MusicChartCollection> result, int) override {
    // -1 stands for a null collection. The test shows that "{}" yields an empty collection, not a
    // null one.
    charts.push_back(result ? result->getCount() : -1);
  }
  void onMusicCollectionResult(const char*, velmo::rtc::RefPtr<velmo::rtc::MusicCollection> result, int) override {
    totals.push_back(result ? result->getTotal() : -1);
  }
  void onLyricResult(const char*, int64_t, const char*, int) override {}
  void onSongSimpleInfoResult(const char*, int64_t, const char*, int) override {}
  void onPreLoadEvent(const char*, int64_t, int, const char*, int, int) override {}
  std::vector<int> charts, totals;
};

TEST(MusicTrigger, CollectionsAreBuiltFromTheText) {
  RecordingMusicHandler handler;
  velmo::tovu::trigger::TriggerIMusicContentCenterEventHandlerEvent trigger(&handler);
  std::string result;
  auto run = [&](const char* event, const char* text) { return trigger.Trigger(event, text, std::strlen(text), result); };
  const char* charts = "MusicContentCenterEventHandler_onMusicChartsResult_fb18135";
  const char* music = "MusicContentCenterEventHandler_onMusicCollectionResult_c30c2e6";
  EXPECT_EQ(run(charts, "{}"), TOVU_OK);
  // An array of two charts gives a count of 2. An array element that is not an object, or a result
  // that is not an array, is rejected.
  EXPECT_EQ(run(charts, "{\"result\":[{\"chartName\":\"a\",\"id\":1},{\"chartName\":\"b\",\"id\":2}]}"), TOVU_OK);
  EXPECT_EQ(run(charts, "{\"result\":[1]}"), TOVU_ERR_INVALID_PARAMS);
  EXPECT_EQ(run(charts, "{\"result\":{}}"), TOVU_ERR_INVALID_PARAMS);
  EXPECT_EQ(run(music, "{}"), TOVU_OK);
  // "{}" gives a collection whose total defaults to 10; a given total of 3 replaces it.
  EXPECT_EQ(run(music, "{\"result\":{\"total\":3}}"), TOVU_OK);
  EXPECT_EQ(handler.charts, (std::vector<int>{0, 2}));
  EXPECT_EQ(handler.totals, (std::vector<int>{10, 3}));
}

}  // namespace
}  // namespace tovu_events_test
