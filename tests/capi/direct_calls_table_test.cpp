// The shape every high-performance function shares: log first, -7 without an
// engine or interface, one SDK call between AddRef and Release (spatial
// audio) or followed by release (media engine), the SDK's answer unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capi_log_capture.h"
#include "capi_test_doubles.h"
#include "velmo_tovu_high_performance.h"

namespace tovu_capi_test {
namespace {

// Selects which SDK interface a case goes through, and so which reference pattern surrounds its
// call.
enum class Iface { Spatial, Media };

// Built once by the lambda and shared by the Pull and Push cases so their expected lines match.
// buffer is left at its default, which the expected lines show as frame.buffer:0.
const AudioFrame& tableAudioFrame() {
  static const AudioFrame frame = [] {
    AudioFrame f;
    f.type = 1;
    f.samplesPerChannel = 480;
    f.bytesPerSample = 2;
    f.channels = 2;
    f.samplesPerSec = 48000;
    f.renderTimeMs = 1000;
    f.avsync_type = 3;
    f.presentationMs = 2000;
    f.audioTrackNumber = 4;
    f.rtpTimestamp = 5;
    return f;
  }();
  return frame;
}

// Each field gets a distinct value, so two fields swapped in the log line would show up as a
// mismatch.
const VideoEncodedFrameInfo& tableEncodedInfo() {
  static const VideoEncodedFrameInfo info = [] {
    VideoEncodedFrameInfo i;
    i.uid = 11;
    i.codecType = 2;
    i.width = 640;
    i.height = 360;
    i.framesPerSecond = 30;
    i.frameType = 3;
    i.rotation = 90;
    i.trackId = 12;
    i.captureTimeMs = 100;
    i.decodeTimeMs = 200;
    i.streamType = 1;
    i.presentationMs = 300;
    return i;
  }();
  return info;
}

struct DirectCase {
  const char* name;
  // Takes void* so the same lambda can be called with a DoubleRtcEngine, a plain FakeIRtcEngine or
  // nullptr.
  int32_t (*invoke)(void* engine);
  Iface iface;
  const char* sdkCall;    // as the recording double writes it
  const char* firstLine;  // the first debug message
};

// One row per high-performance function. sdkCall follows CallLog::record formatting: bools as 1/0,
// floats in default format, connections as room/7. firstLine is compared exactly, so its spelling
// and punctuation follow the functions' own output.
const DirectCase kCases[] = {
    {"ClearRemotePositions", [](void* e) { return ILocalSpatialAudioEngine_ClearRemotePositions(e); },
     Iface::Spatial, "clearRemotePositions()", "hight performance:ILocalSpatialAudioEngine_ClearRemotePositions"},
    {"ClearRemotePositionsEx",
     [](void* e) { return ILocalSpatialAudioEngine_ClearRemotePositionsEx(e, "room", 7); }, Iface::Spatial,
     "clearRemotePositionsEx(room/7)",
     "hight performance:ILocalSpatialAudioEngine_ClearRemotePositionsEx:connection:room,7"},
    {"MuteAllRemoteAudioStreams",
     [](void* e) { return ILocalSpatialAudioEngine_MuteAllRemoteAudioStreams(e, true); }, Iface::Spatial,
     "muteAllRemoteAudioStreams(1)", "hight performance:ILocalSpatialAudioEngine_MuteAllRemoteAudioStreams,mute:true"},
    {"MuteLocalAudioStream", [](void* e) { return ILocalSpatialAudioEngine_MuteLocalAudioStream(e, false); },
     Iface::Spatial, "muteLocalAudioStream(0)",
     "hight performance:ILocalSpatialAudioEngine_MuteLocalAudioStream,mute:false"},
    {"MuteRemoteAudioStream", [](void* e) { return ILocalSpatialAudioEngine_MuteRemoteAudioStream(e, 9, true); },
     Iface::Spatial, "muteRemoteAudioStream(9,1)",
     "hight performance:ILocalSpatialAudioEngine_MuteRemoteAudioStream,uid:9,mute:true"},
    {"RemoveRemotePosition", [](void* e) { return ILocalSpatialAudioEngine_RemoveRemotePosition(e, 9); },
     Iface::Spatial, "removeRemotePosition(9)",
     "hight performance:ILocalSpatialAudioEngine_RemoveRemotePosition,uid:9"},
    {"RemoveRemotePositionEx",
     [](void* e) { return ILocalSpatialAudioEngine_RemoveRemotePositionEx(e, 9, "room", 7); }, Iface::Spatial,
     "removeRemotePositionEx(9,room/7)",
     "hight performance:ILocalSpatialAudioEngine_RemoveRemotePositionEx,uid:9,connection:room,7"},
    {"SetAudioRecvRange", [](void* e) { return ILocalSpatialAudioEngine_SetAudioRecvRange(e, 12.5f); },
     Iface::Spatial, "setAudioRecvRange(12.5)",
     "hight performance:ILocalSpatialAudioEngine_SetAudioRecvRange,range:12.5"},
    {"SetDistanceUnit", [](void* e) { return ILocalSpatialAudioEngine_SetDistanceUnit(e, 0.25f); },
     Iface::Spatial, "setDistanceUnit(0.25)", "hight performance:ILocalSpatialAudioEngine_SetDistanceUnit,unit:0.25"},
    {"SetMaxAudioRecvCount", [](void* e) { return ILocalSpatialAudioEngine_SetMaxAudioRecvCount(e, -3); },
     Iface::Spatial, "setMaxAudioRecvCount(-3)",
     "hight performance:ILocalSpatialAudioEngine_SetMaxAudioRecvCount,maxCount:-3"},
    {"SetPlayerAttenuation",
     [](void* e) { return ILocalSpatialAudioEngine_SetPlayerAttenuation(e, 4, 0.75, true); }, Iface::Spatial,
     "setPlayerAttenuation(4,0.75,1)",
     "hight performance:ILocalSpatialAudioEngine_SetPlayerAttenuation,playerId:4,attenuation:0.75,forceSet:true"},
    {"SetRemoteAudioAttenuation",
     [](void* e) { return ILocalSpatialAudioEngine_SetRemoteAudioAttenuation(e, 9, 0.5, false); }, Iface::Spatial,
     "setRemoteAudioAttenuation(9,0.5,0)",
     "hight performance:ILocalSpatialAudioEngine_SetRemoteAudioAttenuation,uid:9,attenuation:0.5,forceSet:false"},
    {"SetZonesEmpty", [](void* e) { return ILocalSpatialAudioEngine_SetZones(e, nullptr, 0); }, Iface::Spatial,
     "setZones(0)", "hight performance:ILocalSpatialAudioEngine_SetZones,zoneCount:0"},
    {"UpdatePlayerPositionInfo",
     [](void* e) {
       // Six floats: position, then forward.
       return ILocalSpatialAudioEngine_UpdatePlayerPositionInfo(e, 4, 1.5f, -2.5f, 3.25f, 0.5f, 4.75f, -6.5f);
     },
     Iface::Spatial, "updatePlayerPositionInfo(4,[1.5 -2.5 3.25][0.5 4.75 -6.5])",
     "hight performance:ILocalSpatialAudioEngine_UpdatePlayerPositionInfo,playerId:4,postion:1.5,-2.5,3.25,"
     "forward:0.5,4.75,-6.5"},
    {"UpdateRemotePosition",
     [](void* e) {
       return ILocalSpatialAudioEngine_UpdateRemotePosition(e, 9, 1.5f, -2.5f, 3.25f, 0.5f, 4.75f, -6.5f);
     },
     Iface::Spatial, "updateRemotePosition(9,[1.5 -2.5 3.25][0.5 4.75 -6.5])",
     "hight performance:ILocalSpatialAudioEngine_UpdateRemotePosition,uid:9,position:1.5,-2.5,3.25,"
     "forward:0.5,4.75,-6.5"},
    {"UpdateRemotePositionEx",
     [](void* e) {
       // The connection goes in as channel "room" and uid 7, which the double describes as room/7.
       return ILocalSpatialAudioEngine_UpdateRemotePositionEx(e, 9, 1.5f, -2.5f, 3.25f, 0.5f, 4.75f, -6.5f, "room",
                                                              7);
     },
     Iface::Spatial, "updateRemotePositionEx(9,[1.5 -2.5 3.25][0.5 4.75 -6.5],room/7)",
     "hight performance:ILocalSpatialAudioEngine_UpdateRemotePositionEx,uid:9,position:1.5,-2.5,3.25,"
     "forward:0.5,4.75,-6.5,connection:room,7"},
    {"UpdateSelfPosition",
     [](void* e) {
       // Twelve floats in groups of three: position, forward, right, up.
       return ILocalSpatialAudioEngine_UpdateSelfPosition(e, 0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f, 8.5f,
                                                          9.5f, 10.5f, 11.5f);
     },
     Iface::Spatial, "updateSelfPosition([0.5 1.5 2.5],[3.5 4.5 5.5],[6.5 7.5 8.5],[9.5 10.5 11.5])",
     "hight performance:ILocalSpatialAudioEngine_UpdateSelfPosition:position:0.5,1.5,2.5,axisForward:3.5,4.5,5.5,"
     "axisRight:6.5,7.5,8.5,axisUp:9.5,10.5,11.5"},
    {"UpdateSelfPositionEx",
     [](void* e) {
       return ILocalSpatialAudioEngine_UpdateSelfPositionEx(e, 0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f, 8.5f,
                                                            9.5f, 10.5f, 11.5f, "room", 7);
     },
     Iface::Spatial, "updateSelfPositionEx([0.5 1.5 2.5],[3.5 4.5 5.5],[6.5 7.5 8.5],[9.5 10.5 11.5],room/7)",
     "hight performance:ILocalSpatialAudioEngine_UpdateSelfPositionEx,position:0.5,1.5,2.5,axisForward:3.5,4.5,5.5,"
     "axisRight:6.5,7.5,8.5,axisUp:9.5,10.5,11.5,Rtcconnection:room,7"},
    {"PullAudioFrame", [](void* e) { return IMediaEngine_PullAudioFrame(e, &tableAudioFrame()); }, Iface::Media,
     "pullAudioFrame()",
     "hight performance:IMediaEngine_PullAudioFrame frame.type:1, frame.samplesPerChannel:480, "
     "frame.bytesPerSample:2, frame.channels:2, frame.samplesPerSec:48000, frame.buffer:0, frame.renderTimeMs:1000, "
     "frame.avsync_type:3, frame.presentationMs:2000, frame.audioTrackNumber:4, frame.rtpTimestamp:5"},
    {"PushAudioFrame", [](void* e) { return IMediaEngine_PushAudioFrame(e, &tableAudioFrame(), 6); }, Iface::Media,
     "pushAudioFrame(6)",
     "hight performance:IMediaEngine_PushAudioFrame trackId:6, frame.type:1, frame.samplesPerChannel:480, "
     "frame.bytesPerSample:2, frame.channels:2, frame.samplesPerSec:48000, frame.buffer:0, frame.renderTimeMs:1000, "
     "frame.avsync_type:3, frame.presentationMs:2000, frame.audioTrackNumber:4, frame.rtpTimestamp:5"},
    {"PushEncodedVideoImage",
     [](void* e) { return IMediaEngine_PushEncodedVideoImage(e, nullptr, 64, &tableEncodedInfo(), 13); },
     Iface::Media, "pushEncodedVideoImage(64,13)",
     "hight performance:IMediaEngine_PushEncodedVideoImage,videoTrackId:13, imageBuffer:0, length:64, "
     "videoEncodedFrameInfo.uid:11, videoEncodedFrameInfo.codecType:2, videoEncodedFrameInfo.width:640, "
     "videoEncodedFrameInfo.height:360, videoEncodedFrameInfo.framesPerSecond:30, videoEncodedFrameInfo.frameType:3, "
     "videoEncodedFrameInfo.rotation:90, videoEncodedFrameInfo.trackId:12, videoEncodedFrameInfo.captureTimeMs:100, "
     "videoEncodedFrameInfo.decodeTimeMs:200, videoEncodedFrameInfo.streamType:1, "
     "videoEncodedFrameInfo.presentationMs:300"},
    {"PushVideoFrame",
     [](void* e) {
       // A value-initialised record whose expected line still shows frame.type:1 while the other
       // logged fields are 0. Only the first of the function's lines is compared here.
       static const ExternalVideoFrame frame{};
       return IMediaEngine_PushVideoFrame(e, &frame, 14);
     },
     Iface::Media, "pushVideoFrame(14)",
     "hight performance:IMediaEngine_PushVideoFrame: frame.type:1, frame.format:0, frame.buffer:0, frame.stride:0, "
     "frame.height:0, frame.cropLeft:0, frame.cropTop:0, frame.cropRight:0, frame.cropBottom:0frame.rotation:0, "
     "frame.timestamp:0, frame.eglContext:0, frame.eglType:0, frame.textureId:0, frame.fenceObject 0,"
     "frame.metadataBuffer:0, frame.metadataSize:0, frame.alphaBuffer:0, frame.fillAlphaBuffer:false, "
     "frame.alphaStitchMode:0,frame.d3d11Texture2d:0, frame.textureSliceIndex:0, videoTrackId:14"},
};

// Maps a case to the numeric id that queryInterface records.
int interfaceId(Iface iface) {
  return iface == Iface::Spatial ? velmo::rtc::LocalSpatialAudioEngine : velmo::rtc::MediaEngine;
}

// Returns a placeholder when nothing was logged, so an assertion failure shows that placeholder
// instead of calling front() on an empty vector.
std::string firstMessage(LogCapture& log) {
  const std::vector<std::string> messages = log.messages();
  return messages.empty() ? std::string("<nothing logged>") : messages.front();
}

class DirectCall : public ::testing::TestWithParam<DirectCase> {};

TEST_P(DirectCall, MakesOneSdkCallInsideTheReferencePairAndPassesItsAnswerOn) {
  const DirectCase& c = GetParam();
  // Level 1 captures the debug lines. The last test uses level 2, which its name calls info level,
  // and expects none.
  LogCapture log(1);
  DoubleRtcEngine engine;
  // 42 is distinct from 0 and from the error codes, so seeing it proves the SDK's answer was
  // passed on unchanged.
  engine.log_.result_ = 42;

  // Converts to IRtcEngine* before the implicit void* conversion, so the pointer refers to the
  // IRtcEngine subobject the function casts back to.
  EXPECT_EQ(c.invoke(static_cast<velmo::rtc::IRtcEngine*>(&engine)), 42);

  // Exactly one query, for the interface the case uses.
  EXPECT_EQ(engine.queries_, std::vector<int>{interfaceId(c.iface)});
  // Spatial audio calls sit between AddRef and Release. Media engine calls have no AddRef and are
  // followed by the lowercase release.
  const std::vector<std::string> expected =
      c.iface == Iface::Spatial ? std::vector<std::string>{"AddRef", c.sdkCall, "Release"}
                                : std::vector<std::string>{c.sdkCall, "release"};
  EXPECT_EQ(engine.log_.calls_, expected);
  EXPECT_EQ(firstMessage(log), c.firstLine);
}

// With no engine the function still logs first, then answers TOVU_ERR_NOT_AVAILABLE (-7).
TEST_P(DirectCall, NullEngineLogsThenAnswersMinusSeven) {
  const DirectCase& c = GetParam();
  LogCapture log(1);
  EXPECT_EQ(c.invoke(nullptr), TOVU_ERR_NOT_AVAILABLE);
  EXPECT_EQ(firstMessage(log), c.firstLine);
}

TEST_P(DirectCall, MissingInterfaceLogsThenAnswersMinusSevenWithoutCallingTheSdk) {
  const DirectCase& c = GetParam();
  LogCapture log(1);
  DoubleRtcEngine engine(/*handsOutInterfaces=*/false);

  EXPECT_EQ(c.invoke(static_cast<velmo::rtc::IRtcEngine*>(&engine)), TOVU_ERR_NOT_AVAILABLE);

  EXPECT_EQ(engine.queries_, std::vector<int>{interfaceId(c.iface)});
  // An empty log also means no AddRef, Release or release was issued for the missing interface.
  EXPECT_TRUE(engine.log_.calls_.empty());
  EXPECT_EQ(firstMessage(log), c.firstLine);
}

// A plain FakeIRtcEngine is used, and every function answers 0 with it.
TEST_P(DirectCall, FakeSdkAnswersZeroAndInfoLevelLogsNothing) {
  const DirectCase& c = GetParam();
  LogCapture log(2);
  velmo::rtc::FakeIRtcEngine engine;
  EXPECT_EQ(c.invoke(static_cast<velmo::rtc::IRtcEngine*>(&engine)), 0);
  EXPECT_TRUE(log.messages().empty());
}

// Test names come from each case's name, so names must be unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(AllFunctions, DirectCall, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DirectCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tovu_capi_test
