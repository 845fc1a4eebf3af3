// The generated-method recipe, case by case, on the engine class, the media
// engine class, the media player class (a counted holding) and the audio
// device manager class (buffer-writing). The generated tables
// (gen/*_rows_test.cpp) then run every row through the same checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gen/audio_device_manager_harness.h"
#include "gen/media_engine_harness.h"
#include "gen/media_player_harness.h"
#include "gen/rtc_engine_harness.h"
#include "gen/AudioEncodedFrameObserverGen.h"
#include "gen/AudioSpectrumObserverGen.h"
#include "gen/MetadataObserverGen.h"
#include "gen/PacketObserver.h"
#include "gen/RtcEngineEventHandlerGen.h"
#include "wrapper_test_support.h"

namespace velmo {
namespace tovu {
namespace wrapper_test {
namespace {

using EngineHarness = Harness_velmo_rtc_IRtcEngineWrapperGen;
using MediaHarness = Harness_velmo_media_IMediaEngineWrapperGen;

// Records a test failure naming the text when it is not valid JSON, and then answers whatever out
// was left holding instead of stopping the test.
json parse(const std::string& text) {
  json out;
  EXPECT_TRUE(jsonParse(text.data(), text.size(), out)) << text;
  return out;
}

// Calls one API and answers the arguments the double recorded (null when the
// SDK was not reached).
struct Outcome {
  int code = 0;
  // What the call wrote into a result that starts null; it stays null on the early answers.
  json result;
  json args;
};

// Clears the double's log first so that args can only come from this call, and keeps the last
// recorded call's arguments; an empty params string passes a null json instead of parsing, so ""
// and "{}" reach the wrapper differently.
Outcome run(Harness& h, const char* api, const std::string& params) {
  h.log().clear();
  Outcome out;
  json p = params.empty() ? json() : parse(params);
  out.code = h.call(api, p, out.result);
  if (!h.log().empty()) out.args = h.log().calls().back().args;
  return out;
}

// ---------------------------------------------------------------------------
// The interface check comes first and decides the early answers.

TEST(WrapperRecipe, ErrorCodeIsTheAnswerAndNothingIsWritten) {
  EngineHarness h;
  // The third argument is what the interface check answers here, and the test expects it back as
  // the call's code, with no result written and the SDK never reached.
  h.setInterface(true, 0, TOVU_ERR_NOT_AVAILABLE);
  const Outcome o = run(h, "RtcEngine_enableAudio", "");
  EXPECT_EQ(o.code, TOVU_ERR_NOT_AVAILABLE);
  EXPECT_TRUE(o.result.is_null());
  EXPECT_TRUE(o.args.is_null());
}

TEST(WrapperRecipe, WithoutInterfaceTheResultIsTheFailureValueOfItsKindAndNoKeyIsRead) {
  EngineHarness h;
  // Absent interface: the call neither reads a key nor reaches the SDK, yet it writes a result.
  h.setInterface(false, 0, 0);
  // Required keys are missing, yet nothing answers -2: no parameter is examined.
  EXPECT_EQ(run(h, "RtcEngine_playEffect_531a783", "{}").result, parse(R"({"result":0})"));
  // The failure value follows the return kind: 0 for a number, "" for text, false for a boolean.
  EXPECT_EQ(run(h, "RtcEngine_getVersion_915cb25", "").result, parse(R"({"result":""})"));
  EXPECT_EQ(run(h, "RtcEngine_getErrorDescription_46f8ab7", "").result, parse(R"({"result":""})"));
  EXPECT_EQ(run(h, "RtcEngine_isFeatureAvailableOnDevice_a694b62", "").result, parse(R"({"result":false})"));
  EXPECT_EQ(run(h, "RtcEngine_createCustomVideoTrack", "").result, parse(R"({"result":0})"));
  // The code stays 0 on this path; only the result carries the failure value.
  EXPECT_EQ(run(h, "RtcEngine_playEffect_531a783", "{}").code, 0);
  // run clears the log before each call, so an empty log shows the last call did not reach the
  // SDK.
  EXPECT_TRUE(h.log().empty());
}

TEST(WrapperRecipe, AFailedQueryAnswersItsCodeAsResult) {
  EngineHarness h;
  // The second argument becomes the query's answer: getCallId, which returns a number, answers it
  // as its result, while getVersion, returning text, answers "" instead.
  h.setInterface(true, 3, 0);
  Outcome o = run(h, "RtcEngine_getCallId_66d4ecd", "");
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.result, parse(R"({"result":3})")) << "no callId without a holder";
  EXPECT_EQ(run(h, "RtcEngine_getVersion_915cb25", "").result, parse(R"({"result":""})"));
  EXPECT_TRUE(h.log().empty());
}

TEST(WrapperRecipe, AnExistingResultMemberIsReplaced) {
  EngineHarness h;
  json params;
  json result = parse(R"({"result":"old","kept":1})");
  // Only the "result" member is overwritten; other members the caller put in result survive.
  EXPECT_EQ(h.call("RtcEngine_enableAudio", params, result), 0);
  EXPECT_EQ(result, parse(R"({"result":-17,"kept":1})"));
}

// ---------------------------------------------------------------------------
// Parameter kinds, their conversions and the -2 cases, and optional trailing
// keys: absent they pass the default, present they must have the row's kind;
// a few take a boolean for a number, one a record of any kind.

struct ParamCase {
  // Names the generated test instance, so each must be unique and a valid test name.
  const char* label;
  const char* api;
  const char* params;
  int index;           // argument checked; -1: the call answers -2
  const char* passed;  // that argument as the double recorded it (contained)
};

class WrapperParams : public ::testing::TestWithParam<ParamCase> {};

TEST_P(WrapperParams, ReachTheSdkAsTheirCTypeOrAnswerInvalid) {
  const ParamCase& c = GetParam();
  std::unique_ptr<Harness> h;
  // The 12 characters compared are exactly "MediaEngine_"; every other prefix goes to the engine
  // harness.
  if (std::strncmp(c.api, "MediaEngine_", 12) == 0) {
    h.reset(new MediaHarness());
  } else {
    h.reset(new EngineHarness());
  }
  // Cleared so that an empty log or a single entry below refers to this call alone.
  h->log().clear();
  json params = parse(c.params);
  // A sentinel member shows whether anything was written into result on the -2 path.
  json result = json{{"sentinel", true}};
  const int code = h->call(c.api, params, result);
  if (c.index < 0) {
    EXPECT_EQ(code, TOVU_ERR_INVALID_PARAMS);
    EXPECT_EQ(result, json({{"sentinel", true}}));
    // An empty log shows the parameter check answered before the SDK was called.
    EXPECT_TRUE(h->log().empty());
    return;
  }
  EXPECT_EQ(code, 0);
  // ASSERT rather than EXPECT: the lines below index into this call's arguments.
  ASSERT_EQ(h->log().calls().size(), 1u);
  const json& args = h->log().calls()[0].args;
  // Guards args[c.index] against an index past the recorded arguments.
  ASSERT_LT(static_cast<size_t>(c.index), args.size());
  // Containment lets passed name only some members of a record argument, as the last two rows do.
  EXPECT_TRUE(jsonContains(args[c.index], parse(c.passed))) << jsonDump(args);
}

// The six keys playEffect requires; its optional publish and startPos become arguments 6 and 7,
// which the rows below check both absent and given.
#define SIX_EFFECT_KEYS R"("soundId":1,"filePath":"f","loopCount":2,"pitch":1,"pan":0.5,"gain":100)"

// Each row names an API, its JSON parameters, and either the argument index with the value the
// double recorded or -1 for a -2 answer. Worked numbers: 7.9 and -7.9 truncate toward zero to 7
// and -7; 4294967301 is 2^32 + 5, so keeping the low 32 bits leaves 5; -1 as an unsigned 32-bit
// value is 4294967295; 8589934593 is 2^33 + 1 and survives whole only in a 64-bit argument.
// Optional-key rows check the default at the index of an absent key and the given value when
// present.
const ParamCase kParams[] = {
    // Numbers
    {"FloatTruncatedTowardZero", "RtcEngine_setAudioMixingPitch_46f8ab7", R"({"pitch":7.9})", 0, "7"},
    {"NegativeFloatTruncatedTowardZero", "RtcEngine_setAudioMixingPitch_46f8ab7", R"({"pitch":-7.9})", 0, "-7"},
    {"IntegerKeepsItsLow32Bits", "RtcEngine_setAudioMixingPitch_46f8ab7", R"({"pitch":4294967301})", 0, "5"},
    {"EnumerationTruncated", "RtcEngine_setAudioProfile_ac39c15", R"({"profile":2.7})", 0, "2"},
    {"UnsignedFromMinusOne", "RtcEngine_setRemoteVoicePosition_250b42d", R"({"uid":-1,"pan":0,"gain":100})", 0,
     "4294967295"},
    {"UnsignedLargest", "RtcEngine_muteRemoteAudioStream_dbdc15a", R"({"uid":4294967295,"mute":true})", 0,
     "4294967295"},
    {"UnsignedFromFloat", "RtcEngine_muteRemoteVideoStream_dbdc15a", R"({"uid":7.9,"mute":false})", 0, "7"},
    {"DoubleFromInteger", "RtcEngine_setRemoteVoicePosition_250b42d", R"({"uid":1,"pan":0,"gain":100})", 2, "100.0"},
    {"SixtyFourBitsWhole", "RtcEngine_startScreenCaptureByWindowId_ce89867",
     R"({"windowId":8589934593,"regionRect":{},"captureParams":{}})", 0, "8589934593"},
    {"SixtyFourBitFromFloat", "RtcEngine_startScreenCaptureByWindowId_ce89867",
     R"({"windowId":1.9,"regionRect":{},"captureParams":{}})", 0, "1"},
    {"DurationFromFloat", "RtcEngine_setAudioMixingPosition_46f8ab7", R"({"pos":1000.9})", 0, "1000"},
    // Kinds that do not convert
    {"BooleanIsNotANumber", "RtcEngine_startAudioMixing_f3db86c", R"({"filePath":"a","loopback":0,"cycle":1})", -1, ""},
    {"NumberIsNotABoolean", "RtcEngine_adjustRecordingSignalVolume_46f8ab7", R"({"volume":true})", -1, ""},
    {"StringIsNotANumber", "RtcEngine_getErrorDescription_46f8ab7", R"({"code":"110"})", -1, ""},
    {"StringIsNotABoolean", "RtcEngine_muteRemoteAudioStream_dbdc15a", R"({"uid":1,"mute":"true"})", -1, ""},
    {"NumberIsNotAString", "RtcEngine_renewToken_3a2037f", R"({"token":7})", -1, ""},
    {"TextIsNotARecord", "RtcEngine_configRhythmPlayer_b36c805", R"({"config":"{}"})", -1, ""},
    {"ArrayIsNotARecord", "RtcEngine_configRhythmPlayer_b36c805", R"({"config":[]})", -1, ""},
    {"NullIsMissing", "RtcEngine_renewToken_3a2037f", R"({"token":null})", -1, ""},
    {"FirstBadKeyDecides", "RtcEngine_setLocalVoiceReverb_29c2013", R"({"reverbKey":"a","value":"b"})", -1, ""},
    {"LaterKeyMissing", "RtcEngine_startAudioRecording_410d265", R"({"sampleRate":1,"quality":2.7})", -1, ""},
    // Texts
    {"EmptyTextIsText", "RtcEngine_renewToken_3a2037f", R"({"token":""})", 0, R"("")"},
    {"UnknownKeysIgnored", "RtcEngine_renewToken_3a2037f", R"({"token":"t","other":[1,2]})", 0, R"("t")"},
    // Optional keys
    {"EffectPublishDefault", "RtcEngine_playEffect_531a783", "{" SIX_EFFECT_KEYS "}", 6, "false"},
    {"EffectStartPosDefault", "RtcEngine_playEffect_531a783", "{" SIX_EFFECT_KEYS "}", 7, "0"},
    {"EffectPublishGiven", "RtcEngine_playEffect_531a783", "{" SIX_EFFECT_KEYS R"(,"publish":true,"startPos":1500})", 6,
     "true"},
    {"EffectStartPosGiven", "RtcEngine_playEffect_531a783", "{" SIX_EFFECT_KEYS R"(,"publish":true,"startPos":1500})", 7,
     "1500"},
    {"EffectStartPosTakesABoolean", "RtcEngine_playEffect_531a783", "{" SIX_EFFECT_KEYS R"(,"startPos":true})", 7, "1"},
    {"EffectPublishTakesNoNumber", "RtcEngine_playEffect_531a783", "{" SIX_EFFECT_KEYS R"(,"publish":1})", -1, ""},
    {"EffectStartPosTakesNoText", "RtcEngine_playEffect_531a783", "{" SIX_EFFECT_KEYS R"(,"startPos":"1"})", -1, ""},
    {"EffectPitchFromInteger", "RtcEngine_playEffect_531a783", "{" SIX_EFFECT_KEYS "}", 3, "1.0"},
    {"PreloadStartPosDefault", "RtcEngine_preloadEffect_282ba8c", R"({"soundId":1,"filePath":"f"})", 2, "0"},
    {"MediaSourceTypeDefault", "RtcEngine_setBeautyEffectOptions_e7635d1", R"({"enabled":true,"options":{}})", 2, "2"},
    {"MediaSourceTypeGiven", "RtcEngine_setBeautyEffectOptions_e7635d1", R"({"enabled":true,"options":{},"type":0})", 2,
     "0"},
    {"MediaSourceTypeTakesNoText", "RtcEngine_setBeautyEffectOptions_e7635d1",
     R"({"enabled":true,"options":{},"type":"camera"})", -1, ""},
    {"MediaSourceTypeTakesNoBoolean", "RtcEngine_setLowlightEnhanceOptions_4f9f013",
     R"({"enabled":true,"options":{},"type":true})", -1, ""},
    {"SourceTypeTakesABoolean", "RtcEngine_setAdvancedAudioOptions_38d986b", R"({"options":{},"sourceType":true})", 1,
     "1"},
    {"IntervalDefault", "RtcEngine_enableAudioSpectrumMonitor_46f8ab7", "{}", 0, "100"},
    {"IntervalTakesNoText", "RtcEngine_enableAudioSpectrumMonitor_46f8ab7", R"({"intervalInMS":"fast"})", -1, ""},
    {"DeviceNameDefaultsToNull", "RtcEngine_enableLoopbackRecording_0b8eb79", R"({"enabled":true})", 1, "null"},
    {"DeviceNameTakesNoNumber", "RtcEngine_enableLoopbackRecording_0b8eb79", R"({"enabled":true,"deviceName":3})", -1,
     ""},
    {"ExtensionEnableDefault", "RtcEngine_enableExtension_0b60a2c", R"({"provider":"p","extension":"e"})", 2, "true"},
    {"ExtensionTypeDefault", "RtcEngine_enableExtension_0b60a2c", R"({"provider":"p","extension":"e"})", 3, "100"},
    {"ExtensionDisabledForType", "RtcEngine_enableExtension_0b60a2c",
     R"({"provider":"p","extension":"e","enable":false,"type":2})", 2, "false"},
    {"ExtensionEnableTakesNoNumber", "RtcEngine_enableExtension_0b60a2c",
     R"({"provider":"p","extension":"e","enable":0})", -1, ""},
    {"UnloadAfterUseDefault", "RtcEngine_loadExtensionProvider_7a174df", R"({"path":"p"})", 1, "false"},
    {"TrackIdTakesABoolean", "MediaEngine_pushAudioFrame_c71f4ab", R"({"frame":{},"trackId":true})", 1, "1"},
    {"TrackIdTakesNoText", "MediaEngine_pushAudioFrame_c71f4ab", R"({"frame":{},"trackId":"1"})", -1, ""},
    {"PublishDefaultsToTrue", "MediaEngine_setExternalAudioSource_e6538be",
     R"({"enabled":true,"sampleRate":1,"channels":2})", 4, "true"},
    {"RecordOfAnyKindKeepsItsStart", "MediaEngine_setExternalVideoSource_fff99b6",
     R"({"enabled":true,"useTexture":false,"encodedVideoOption":"x"})", 3,
     R"({"ccMode":0,"codecType":3,"targetBitrate":6500})"},
    {"RecordOfAnyKindDecodesAnObject", "MediaEngine_setExternalVideoSource_fff99b6",
     R"({"enabled":true,"useTexture":false,"encodedVideoOption":{"targetBitrate":100}})", 3,
     R"({"codecType":3,"targetBitrate":100})"},
};

// The label becomes the test name, so labels must be distinct and use only name characters.
INSTANTIATE_TEST_SUITE_P(Kinds, WrapperParams, ::testing::ValuesIn(kParams),
                         [](const ::testing::TestParamInfo<ParamCase>& info) { return info.param.label; });

// ---------------------------------------------------------------------------
// Records start from their starting values; the decoder changes only the
// members it finds with the right kind.

struct RecordCase {
  const char* label;
  const char* api;
  const char* params;
  // Position of the record among the recorded arguments.
  int index;
  const char* passed;  // members the record reached the SDK with
};

class WrapperRecords : public ::testing::TestWithParam<RecordCase> {};

TEST_P(WrapperRecords, StartFromTheirStartingValues) {
  const RecordCase& c = GetParam();
  std::unique_ptr<Harness> h;
  if (std::strncmp(c.api, "MediaEngine_", 12) == 0) {
    h.reset(new MediaHarness());
  } else {
    h.reset(new EngineHarness());
  }
  const Outcome o = run(*h, c.api, c.params);
  // Every row here must reach the SDK; otherwise args would be null and indexing it would mean
  // nothing.
  ASSERT_EQ(o.code, 0);
  ASSERT_TRUE(o.args.is_array());
  EXPECT_TRUE(jsonContains(o.args[c.index], parse(c.passed))) << jsonDump(o.args[c.index]);
}

// Each row decodes an empty or partial record: members not given keep their starting value, and
// given ones replace it. For instance, {"beatsPerMinute":90} keeps beatsPerMeasure at 4 and
// changes beatsPerMinute from 60 to 90, while "fast", being text, leaves 60 and the unknown key is
// ignored.
const RecordCase kRecords[] = {
    {"RhythmPlayerEmpty", "RtcEngine_configRhythmPlayer_b36c805", R"({"config":{}})", 0,
     R"({"beatsPerMeasure":4,"beatsPerMinute":60})"},
    {"RhythmPlayerOneMember", "RtcEngine_configRhythmPlayer_b36c805", R"({"config":{"beatsPerMinute":90}})", 0,
     R"({"beatsPerMeasure":4,"beatsPerMinute":90})"},
    {"RhythmPlayerMistypedMemberKeepsStart", "RtcEngine_configRhythmPlayer_b36c805",
     R"({"config":{"beatsPerMinute":"fast","unknown":1}})", 0, R"({"beatsPerMeasure":4,"beatsPerMinute":60})"},
    {"AudioRecording", "RtcEngine_startAudioRecording_e32bb3b", R"({"config":{"sampleRate":48000}})", 0,
     R"({"sampleRate":48000,"fileRecordingType":3,"quality":0,"recordingChannel":1,"encode":false})"},
    {"EncoderConfiguration", "RtcEngine_setVideoEncoderConfiguration_89677d8", R"({"config":{}})", 0,
     R"({"dimensions":{"width":960,"height":540},"frameRate":15,"minBitrate":-1,"mirrorMode":2})"},
    {"DualStream", "RtcEngine_setDualStreamMode_b3a4f6c", R"({"mode":1,"streamConfig":{"kBitrate":100}})", 1,
     R"({"dimensions":{"width":160,"height":120},"kBitrate":100,"framerate":5})"},
    {"ScreenCaptureParameters", "RtcEngine_updateScreenCaptureParameters_a2eef93", R"({"captureParams":{}})", 0,
     R"({"dimensions":{"width":1920,"height":1080},"frameRate":5,"captureMouseCursor":true})"},
    {"VirtualBackground", "RtcEngine_enableVirtualBackground_6dd8ee4",
     R"({"enabled":true,"backgroundSource":{},"segproperty":{}})", 1,
     R"({"background_source_type":1,"color":16777215,"blur_degree":3})"},
    {"EncryptionConfig", "RtcEngine_enableEncryption_421c27b", R"({"enabled":true,"config":{}})", 1,
     R"({"encryptionMode":7,"datastreamEncryptionEnabled":false})"},
    {"ExtensionInfo", "RtcEngine_enableExtension_d8b3874", R"({"provider":"p","extension":"e","extensionInfo":{}})", 2,
     R"({"mediaSourceType":100,"remoteUid":0,"localUid":0})"},
    {"EchoTest", "RtcEngine_startEchoTest_16140d7", R"({"config":{}})", 0,
     R"({"enableAudio":true,"enableVideo":true,"intervalInSeconds":2})"},
    {"RtmpTranscoding", "RtcEngine_updateRtmpTranscoding_91368d4", R"({"transcoding":{}})", 0,
     R"({"width":360,"height":640,"videoBitrate":400,"videoFramerate":15,"audioSampleRate":48000,"audioBitrate":48,"audioChannels":1})"},
    {"LocalAccessPoint", "RtcEngine_setLocalAccessPoint_798c8c7", R"({"config":{}})", 0, R"({"disableAut":true})"},
    {"CustomAudioTrack", "MediaEngine_createCustomAudioTrack_5a0bf1a", R"({"trackType":0,"config":{}})", 1,
     R"({"enableLocalPlayback":true,"enableAudioProcessing":false})"},
    {"AudioFrame", "MediaEngine_pushAudioFrame_c71f4ab", R"({"frame":{"samplesPerChannel":480}})", 0,
     R"({"bytesPerSample":2,"samplesPerChannel":480})"},
};

INSTANTIATE_TEST_SUITE_P(Starts, WrapperRecords, ::testing::ValuesIn(kRecords),
                         [](const ::testing::TestParamInfo<RecordCase>& info) { return info.param.label; });

// A decoding that reports a failure (a malformed "_str" twin, refused
// storage) answers -2 like a mistyped key.
struct FailingRecord {
  int value = 0;
};
// value is decoded before the failure is reported, so the report alone decides that record answers
// false, whatever members were set.
void from_json(const json& j, FailingRecord& out) {
  jsonGetIfPresent(j, "value", out.value);
  if (jsonHasKey(j, "fail")) reportDecodeFailure();
}

TEST(WrapperRecipe, ARecordWhoseDecodingFailsIsRefused) {
  json params = parse(R"({"good":{"value":3},"bad":{"value":4,"fail":true}})");
  // Params reads keys from the parsed JSON; record decodes one key into a record, reaching the
  // from_json above, and answers whether that succeeded.
  const wrap::Params in(params);
  FailingRecord good;
  FailingRecord bad;
  EXPECT_TRUE(in.record("good", good));
  EXPECT_EQ(good.value, 3);
  EXPECT_FALSE(in.record("bad", bad));
  // Even the any-kind need refuses a record whose decoding reported a failure.
  EXPECT_FALSE(in.record("bad", bad, wrap::Need::OptionalAnyKind));
  // An absent optional key answers true without decoding anything.
  EXPECT_TRUE(in.record("absent", bad, wrap::Need::Optional));
}

// ---------------------------------------------------------------------------
// Out-parameters: written after "result", whatever the SDK answered.

TEST(WrapperRecipe, OutParametersKeepTheirStartWhenTheSdkLeavesThem) {
  EngineHarness h;
  // The double now leaves every out-parameter unwritten, so the result shows the values the
  // wrapper starts them from, for example capability -1 and an empty userInfo.
  h.setFillOutputs(false);
  // getVersion returns its text directly, so only build shows the starting value 0.
  EXPECT_EQ(run(h, "RtcEngine_getVersion_915cb25", "").result, parse(R"({"result":"answer-text","build":0})"));
  EXPECT_EQ(run(h, "RtcEngine_queryHDRCapability_bebdacb", R"({"videoModule":1})").result,
            parse(R"({"result":-17,"capability":-1})"));
  EXPECT_EQ(run(h, "RtcEngine_createDataStream_b897a63", R"({"reliable":true,"ordered":false})").result,
            parse(R"({"result":-17,"streamId":0})"));
  EXPECT_EQ(run(h, "RtcEngine_getUserInfoByUid_6b7aee8", R"({"uid":5})").result,
            parse(R"({"result":-17,"userInfo":{"uid":0,"userAccount":""}})"));
  EXPECT_EQ(run(h, "RtcEngine_getFaceShapeBeautyOptions_8382895", "").result,
            parse(R"({"result":-17,"options":{"shapeStyle":0,"styleIntensity":50}})"));
  EXPECT_EQ(run(h, "RtcEngine_uploadLogFile_66d4ecd", "").result, parse(R"({"result":-17,"requestId":""})"));
  // With nothing filled, no string holder is released.
  EXPECT_EQ(h.holderReleases(), 0);
}

TEST(WrapperRecipe, OutParametersCarryWhatTheSdkWrote) {
  EngineHarness h;
  EXPECT_EQ(run(h, "RtcEngine_getVersion_915cb25", "").result, parse(R"({"result":"answer-text","build":4242})"));
  // callId comes through a string holder, released once after being read.
  EXPECT_EQ(run(h, "RtcEngine_getCallId_66d4ecd", "").result, parse(R"({"result":-17,"callId":"holder-text"})"));
  EXPECT_EQ(h.holderReleases(), 1);

  Harness_velmo_rtc_IMediaPlayerWrapperGen player;
  // 1099511627776 is 2^40, beyond 32 bits, so this checks that the 64-bit duration reaches the
  // result whole.
  EXPECT_EQ(run(player, "MediaPlayer_getDuration_b12f121", "").result,
            parse(R"({"result":-17,"duration":1099511627776})"));
  EXPECT_EQ(run(player, "MediaPlayer_getMute_c93e9d4", "").result, parse(R"({"result":-17,"muted":true})"));

  Harness_velmo_rtc_IAudioDeviceManagerWrapperGen devices;
  // This class writes text into caller buffers; both members carry the buffer's text.
  EXPECT_EQ(run(devices, "AudioDeviceManager_getPlaybackDeviceInfo_5540658", "").result,
            parse(R"({"result":-17,"deviceId":"buffer-text","deviceName":"buffer-text"})"));
  EXPECT_EQ(run(devices, "AudioDeviceManager_getPlaybackDeviceMute_d942327", "").result,
            parse(R"({"result":-17,"mute":true})"));
}

TEST(WrapperRecipe, BufferTextStopsAtTheFirstNulAndNeverPastTheBuffer) {
  json result;
  const char full[4] = {'a', 'b', 'c', 'd'};
  // No NUL in the four bytes: the text stops at the size, giving "abcd".
  wrap::setBufferText(result, "full", full, sizeof full);
  const char cut[6] = {'x', 'y', '\0', 'z', '\0', '\0'};
  // The first NUL ends the text, so the bytes after it give nothing: "xy".
  wrap::setBufferText(result, "cut", cut, sizeof cut);
  EXPECT_EQ(result, parse(R"({"full":"abcd","cut":"xy"})"));
}

// postCall runs once every result is written; the string holder is released
// after it, exactly once.
class PostCallProbe : public Test_velmo_rtc_IRtcEngineWrapperGen {
 public:
  // Keeps the double to read its holder-release count from inside postCall.
  explicit PostCallProbe(RecordingIRtcEngine* sdk) : Test_velmo_rtc_IRtcEngineWrapperGen(sdk), sdk_(sdk) {}
  // Counts the calls and copies result and the release count as they stand when postCall runs.
  void postCall(json& result) override {
    ++calls;
    seen = result;
    releasesSeen = sdk_->holderReleases;
  }
  int calls = 0;
  json seen;
  // -1 until postCall runs, so a probe never reached is told apart from zero releases.
  int releasesSeen = -1;

 private:
  RecordingIRtcEngine* sdk_;
};

TEST(WrapperRecipe, PostCallSeesEveryResultAndPrecedesTheHolderRelease) {
  RecordingIRtcEngine sdk;
  PostCallProbe wrapper(&sdk);
  json params;
  json result;
  ASSERT_EQ(wrapper.CallApi("RtcEngine_uploadLogFile_66d4ecd", params, result), 0);
  EXPECT_EQ(wrapper.calls, 1);
  // requestId is already in result when postCall runs, alongside the call's answer.
  EXPECT_EQ(wrapper.seen, parse(R"({"result":-17,"requestId":"holder-text"})"));
  // 0 releases seen inside postCall and 1 after it: the holder is released after postCall, exactly
  // once.
  EXPECT_EQ(wrapper.releasesSeen, 0);
  EXPECT_EQ(sdk.holderReleases, 1);

  // No postCall on the early answers.
  wrapper.present = false;
  // Without an interface the call answers 0 without running postCall.
  EXPECT_EQ(wrapper.CallApi("RtcEngine_uploadLogFile_66d4ecd", params, result), 0);
  json bad = parse(R"({"soundId":"x"})");
  // Restored so the -2 answer below comes from the mistyped soundId, not from a missing interface.
  wrapper.present = true;
  EXPECT_EQ(wrapper.CallApi("RtcEngine_stopEffect_46f8ab7", bad, result), TOVU_ERR_INVALID_PARAMS);
  // Still 1: neither early answer ran postCall.
  EXPECT_EQ(wrapper.calls, 1);
}

// ---------------------------------------------------------------------------
// The log-writing API hands the caller's text over as data.

TEST(WrapperRecipe, WriteLogPassesTheTextUnderAFixedFormat) {
  EngineHarness h;
  // Level 2.5 is truncated to 2; the caller's fmt is handed over as the argument of a fixed "%s",
  // so its %s, %d and %n are never read as conversions.
  const Outcome o = run(h, "RtcEngine_writeLog_62889f6", R"({"level":2.5,"fmt":"100% %s %d %n %%"})");
  ASSERT_EQ(o.code, 0);
  // Level, the format handed to the SDK, and the text that format makes.
  EXPECT_EQ(o.args, parse(R"([2,"%s","100% %s %d %n %%"])"));
  // Without a level the call answers -2, and since run cleared the log, the empty log shows this
  // call never reached the SDK.
  EXPECT_EQ(run(h, "RtcEngine_writeLog_62889f6", R"({"fmt":"x"})").code, TOVU_ERR_INVALID_PARAMS);
  EXPECT_TRUE(h.log().empty());
}

// ---------------------------------------------------------------------------
// The -4 form.

TEST(WrapperRecipe, UnsupportedRowsAnswerNotSupportedWithoutLookingAtAnything) {
  EngineHarness h;
  for (const char* api : {"RtcEngine_isSpeakerphoneEnabled", "RtcEngine_switchCamera",
                          "RtcEngine_queryScreenCaptureCapability", "RtcEngine_setRouteInCommunicationMode_46f8ab7"}) {
    // Set before every row to an absent interface with failing answers, so any code other than -4
    // would show the check had been consulted.
    h.setInterface(false, 3, TOVU_ERR_NOT_AVAILABLE);
    const int before = h.getInterfaceCalls();
    const Outcome o = run(h, api, R"({"anything":1})");
    EXPECT_EQ(o.code, TOVU_ERR_NOT_SUPPORTED) << api;
    EXPECT_TRUE(o.result.is_null()) << api;
    // An unchanged count shows the interface was not even queried.
    EXPECT_EQ(h.getInterfaceCalls(), before) << api;
  }
}

// ---------------------------------------------------------------------------
// Counted interfaces: the reference of the check is dropped before its codes
// are acted on, the one of the call is held for the call only.

class CallProbePlayer : public RecordingIMediaPlayer {
 public:
  int play() override {
    // Taken inside the SDK call, when the wrapper holds its own reference plus the one for the
    // call.
    referencesDuringCall = refs.count();
    return RecordingIMediaPlayer::play();
  }
  // -1 until play is reached, so an unreached call cannot pass as a count.
  int referencesDuringCall = -1;
};

class PostCallPlayer : public Test_velmo_rtc_IMediaPlayerWrapperGen {
 public:
  explicit PostCallPlayer(CallProbePlayer* sdk) : Test_velmo_rtc_IMediaPlayerWrapperGen(sdk), sdk_(sdk) {}
  // Taken once the call's reference should already be dropped.
  void postCall(json&) override { referencesAtPostCall = sdk_->refs.count(); }
  int referencesAtPostCall = -1;

 private:
  CallProbePlayer* sdk_;
};

TEST(WrapperRecipe, CountedReferencesAreReleasedOnEveryPath) {
  CallProbePlayer sdk;
  {
    PostCallPlayer wrapper(&sdk);
    const int held = sdk.refs.count();
    EXPECT_EQ(held, 1) << "the wrapper keeps one reference";
    json none;
    json result;
    ASSERT_EQ(wrapper.CallApi("MediaPlayer_play", none, result), 0);
    // One more than held during the call, back to held by postCall and after return.
    EXPECT_EQ(sdk.referencesDuringCall, held + 1);
    EXPECT_EQ(wrapper.referencesAtPostCall, held);
    EXPECT_EQ(sdk.refs.count(), held);

    json bad = parse(R"({"newPos":"x"})");
    // The -2, error-code and query-result paths below each answer early and must still leave only
    // the wrapper's reference.
    EXPECT_EQ(wrapper.CallApi("MediaPlayer_seek_f631116", bad, result), TOVU_ERR_INVALID_PARAMS);
    EXPECT_EQ(sdk.refs.count(), held);
    // A failing interface check: its code becomes the answer, and its reference is dropped first.
    wrapper.errorCodeToGive = TOVU_ERR_NOT_AVAILABLE;
    EXPECT_EQ(wrapper.CallApi("MediaPlayer_play", none, result), TOVU_ERR_NOT_AVAILABLE);
    EXPECT_EQ(sdk.refs.count(), held);
    wrapper.errorCodeToGive = 0;
    // A query answer of 3 with no error code: the call answers 0, and the reference count still
    // returns to held.
    wrapper.queryResultToGive = 3;
    EXPECT_EQ(wrapper.CallApi("MediaPlayer_play", none, result), 0);
    EXPECT_EQ(sdk.refs.count(), held);
  }
  EXPECT_EQ(sdk.refs.count(), 0) << "the destructor drops the wrapper's reference";
}

// ---------------------------------------------------------------------------
// Registration: every name once, the first binding wins.

TEST(WrapperRecipe, TheFirstRegistrationOfANameWins) {
  RecordingIRtcEngine sdk;
  // registerMethod answers true even when the name is already bound; the calls after each
  // registration show which binding runs.
  Test_velmo_rtc_IRtcEngineWrapperGen wrapper(&sdk);
  using Base = ::velmo::tovu::rtc::velmo_rtc_IRtcEngineWrapperGen;
  // A generated name bound again, to a pure operation: the generated method stays.
  EXPECT_TRUE(wrapper.registerMethod("RtcEngine_enableAudio", &Base::initialize));
  json none;
  json result;
  EXPECT_EQ(wrapper.CallApi("RtcEngine_enableAudio", none, result), 0);
  // The same answer as in earlier tests, so the generated enableAudio ran rather than initialize.
  EXPECT_EQ(result, parse(R"({"result":-17})"));
  // A pure name registered a second time keeps reaching the override.
  EXPECT_TRUE(wrapper.registerMethod("RtcEngine_initialize_0320339", &Base::enableAudio));
  // kPureAnswer is the override's answer; the later registration did not replace it.
  EXPECT_EQ(wrapper.CallApi("RtcEngine_initialize_0320339", none, result), kPureAnswer);
  // A suffix that differs is another name.
  EXPECT_EQ(wrapper.CallApi("RtcEngine_enableAudio_0000000", none, result), TOVU_ERR_NOT_REGISTERED);
}

// ---------------------------------------------------------------------------
// The engine class's bridges: built with a handler list of their own, in
// member order; destroyed in the same order.

TEST(WrapperRecipe, TheEngineClassBuildsItsBridgesInTheirInitialState) {
  RecordingIRtcEngine sdk;
  Test_velmo_rtc_IRtcEngineWrapperGen wrapper(&sdk);
  // The five bridge members, in member order.
  const std::vector<EventHandlerList*> lists = {
      wrapper.audio_encoded_frame_observer_.get(), wrapper.audio_spectrum_observer_.get(),
      wrapper.event_handler_.get(), wrapper.packet_observer_.get(), wrapper.metadata_observer_.get()};
  for (size_t i = 0; i < lists.size(); ++i) {
    ASSERT_NE(lists[i], nullptr) << i;
    EXPECT_TRUE(lists[i]->isEmpty()) << i;
    EXPECT_FALSE(lists[i]->isClosed()) << i;
    // Compared with every earlier list, so no two bridges share one.
    for (size_t j = 0; j < i; ++j) EXPECT_NE(lists[i], lists[j]) << "each bridge has a list of its own";
  }
  // The metadata bridge starts with a maximum metadata size of 0.
  EXPECT_EQ(wrapper.metadata_observer_->getMaxMetadataSize(), 0);
  // Its API engine going from inside a handler closes every list at once.
  wrapper.closeEventHandlers();
  // All five are closed by that one call.
  for (size_t i = 0; i < lists.size(); ++i) EXPECT_TRUE(lists[i]->isClosed()) << i;
}

template <typename Bridge>
class DestructionProbe : public Bridge {
 public:
  // Records its name into order from its destructor, so the shared vector shows the order of
  // destruction.
  DestructionProbe(std::vector<std::string>* order, const char* name) : Bridge(true), order_(order), name_(name) {}
  ~DestructionProbe() override { order_->push_back(name_); }

 private:
  std::vector<std::string>* order_;
  const char* name_;
};

TEST(WrapperRecipe, TheEngineClassDestroysItsBridgesInCreationOrder) {
  using namespace ::velmo::tovu::rtc;
  std::vector<std::string> order;
  RecordingIRtcEngine sdk;
  {
    Test_velmo_rtc_IRtcEngineWrapperGen wrapper(&sdk);
    // Replacing a bridge destroys the one held before; the probes then
    // report when the wrapper destroys them. Replaced in reverse so that the
    // order below can only come from the destructor.
    wrapper.metadata_observer_.reset(new DestructionProbe<MetadataObserverGen>(&order, "metadata"));
    wrapper.packet_observer_.reset(new DestructionProbe<PacketObserver>(&order, "packet"));
    wrapper.event_handler_.reset(new DestructionProbe<RtcEngineEventHandlerGen>(&order, "event_handler"));
    wrapper.audio_spectrum_observer_.reset(new DestructionProbe<AudioSpectrumObserverGen>(&order, "spectrum"));
    wrapper.audio_encoded_frame_observer_.reset(
        new DestructionProbe<AudioEncodedFrameObserverGen>(&order, "encoded_frame"));
    // Each reset destroyed the engine's own bridge, not a probe, so nothing is recorded yet.
    EXPECT_TRUE(order.empty());
  }
  // encoded_frame is destroyed first and metadata last, the reverse of the order the probes were
  // installed in.
  EXPECT_EQ(order, (std::vector<std::string>{"encoded_frame", "spectrum", "event_handler", "packet", "metadata"}));
}

}  // namespace
}  // namespace wrapper_test
}  // namespace tovu
}  // namespace velmo
