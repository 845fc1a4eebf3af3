// The high-performance C functions: one SDK call each, straight to the local
// spatial audio engine or the media engine, with no JSON on the way.
//
// Each function logs first (also when it then fails for lack of an engine),
// so a host's debug log shows every attempt. The interface is fetched afresh
// per call and given back before returning: nothing is kept between calls,
// which is what lets these run on any thread without a lock of their own.
#include <cstdint>

#include "sdk/gen/velmo_call_interfaces.h"
#include "tovu_macro.h"
#include "velmo_tovu_high_performance.h"

namespace {

using velmo::media::IMediaEngine;
using velmo::rtc::AudioFrame;
using velmo::rtc::ExternalVideoFrame;
using velmo::rtc::ILocalSpatialAudioEngine;
using velmo::rtc::IRtcEngine;
using velmo::rtc::PositionInfo;
using velmo::rtc::RtcConnection;
using velmo::rtc::SpatialAudioZone;
using velmo::rtc::VideoEncodedFrameInfo;

using velmo::tovu::addressOf;

// Used only in log lines, so a null channel id prints as empty text; the SDK calls still get
// channelId exactly as the host passed it, null included.
const char* textOrEmpty(const char* text) { return text ? text : ""; }

// The answer of queryInterface is not trusted: only a non-null pointer counts.
void* queryInterface(void* engine, velmo::rtc::InterfaceId id) {
  // Starts null so that, unless queryInterface actually stores a pointer, the caller sees null.
  void* found = nullptr;
  // The host's engine handle must be an IRtcEngine*: it is cast without any check.
  static_cast<IRtcEngine*>(engine)->queryInterface(id, &found);
  return found;
}

// The reference pair keeps the spatial audio engine alive for the call even
// if the SDK engine drops it concurrently.
template <typename Call>
int32_t withSpatialAudio(void* engine, Call&& call) {
  // A null engine and an engine without a spatial audio interface both answer
  // TOVU_ERR_NOT_AVAILABLE, so the host cannot tell the two apart from the code.
  if (!engine) return TOVU_ERR_NOT_AVAILABLE;
  auto* spatial = static_cast<ILocalSpatialAudioEngine*>(queryInterface(engine, velmo::rtc::LocalSpatialAudioEngine));
  if (!spatial) return TOVU_ERR_NOT_AVAILABLE;
  spatial->AddRef();
  // Whatever the SDK method answers reaches the host as is; only the two early returns above are
  // this layer's own codes.
  const int32_t result = call(*spatial);
  spatial->Release();
  return result;
}

// Same shape as withSpatialAudio but with no AddRef: the interface is used once and given back by
// the single release() after the call, so nothing outlives the call.
template <typename Call>
int32_t withMediaEngine(void* engine, Call&& call) {
  if (!engine) return TOVU_ERR_NOT_AVAILABLE;
  auto* media = static_cast<IMediaEngine*>(queryInterface(engine, velmo::rtc::MediaEngine));
  // TOVU_ERR_NOT_AVAILABLE again when the engine exposes no media engine; the lambda then never
  // runs, so no frame copy is made.
  if (!media) return TOVU_ERR_NOT_AVAILABLE;
  // Only the lambda's answer is returned; release() runs after it on every path that found the
  // interface.
  const int32_t result = call(*media);
  media->release();
  return result;
}

// The connection stores the channelId pointer itself, not a copy of its text, so the host's text
// must outlive the SDK call; connectionOf("room", 7) gives channelId pointing at "room" and
// localUid 7.
RtcConnection connectionOf(const char* channelId, uint32_t localUid) {
  RtcConnection connection;
  connection.channelId = channelId;
  connection.localUid = localUid;
  return connection;
}

// Index 0, 1, 2 of each array hold x, y, z: positionInfoOf(1, 2, 3, 0, 0, 1) gives position {1, 2,
// 3} and forward {0, 0, 1}.
PositionInfo positionInfoOf(float px, float py, float pz, float fx, float fy, float fz) {
  PositionInfo info;
  info.position[0] = px;
  info.position[1] = py;
  info.position[2] = pz;
  info.forward[0] = fx;
  info.forward[1] = fy;
  info.forward[2] = fz;
  return info;
}

// The SDK works on a record of the call's own, so nothing it writes into the
// record reaches the host's; the buffers the record points to stay the host's.
AudioFrame copyOf(const AudioFrame& in) {
  // Members are copied one by one; any AudioFrame member not named here keeps the value that
  // AudioFrame's default construction gives it.
  AudioFrame out;
  out.type = in.type;
  out.samplesPerChannel = in.samplesPerChannel;
  out.bytesPerSample = in.bytesPerSample;
  out.channels = in.channels;
  out.samplesPerSec = in.samplesPerSec;
  out.buffer = in.buffer;
  out.renderTimeMs = in.renderTimeMs;
  out.avsync_type = in.avsync_type;
  out.presentationMs = in.presentationMs;
  out.audioTrackNumber = in.audioTrackNumber;
  out.rtpTimestamp = in.rtpTimestamp;
  return out;
}

// The encoded-frame metadata is copied member by member, and the SDK is handed this copy, never
// the host's record.
VideoEncodedFrameInfo copyOf(const VideoEncodedFrameInfo& in) {
  VideoEncodedFrameInfo out;
  out.uid = in.uid;
  out.codecType = in.codecType;
  out.width = in.width;
  out.height = in.height;
  out.framesPerSecond = in.framesPerSecond;
  out.frameType = in.frameType;
  out.rotation = in.rotation;
  out.trackId = in.trackId;
  out.captureTimeMs = in.captureTimeMs;
  out.decodeTimeMs = in.decodeTimeMs;
  out.streamType = in.streamType;
  out.presentationMs = in.presentationMs;
  return out;
}

// Pointer members such as buffer, eglContext, metadataBuffer, alphaBuffer and d3d11Texture2d are
// copied as addresses, so the SDK still works on the host's pixel, metadata and texture memory.
ExternalVideoFrame copyOf(const ExternalVideoFrame& in) {
  ExternalVideoFrame out;
  out.type = in.type;
  out.format = in.format;
  out.buffer = in.buffer;
  out.stride = in.stride;
  out.height = in.height;
  out.cropLeft = in.cropLeft;
  out.cropTop = in.cropTop;
  out.cropRight = in.cropRight;
  out.cropBottom = in.cropBottom;
  out.rotation = in.rotation;
  out.timestamp = in.timestamp;
  out.eglContext = in.eglContext;
  out.eglType = in.eglType;
  out.textureId = in.textureId;
  out.fenceObject = in.fenceObject;
  for (int i = 0; i < 16; ++i) out.matrix[i] = in.matrix[i];
  out.metadataBuffer = in.metadataBuffer;
  out.metadataSize = in.metadataSize;
  out.alphaBuffer = in.alphaBuffer;
  out.fillAlphaBuffer = in.fillAlphaBuffer;
  out.alphaStitchMode = in.alphaStitchMode;
  out.d3d11Texture2d = in.d3d11Texture2d;
  out.textureSliceIndex = in.textureSliceIndex;
  // The HDR10 metadata and colour space are nested records, copied whole by assignment.
  out.hdr10MetadataInfo = in.hdr10MetadataInfo;
  out.colorSpace = in.colorSpace;
  return out;
}

// Writes one debug line per zone with all its vectors and lengths; called only when debug logging
// is on, from ILocalSpatialAudioEngine_SetZones.
void logZone(const SpatialAudioZone& z) {
  TOVU_LOG_DEBUG(
      "zoneSetId:{},position:{},{},{},forward:{},{},{},right:{},{},{},up:{},{},{},forwardLength:{},rightLength:{},"
      "upLength:{},audioAttenuation:{}",
      z.zoneSetId, z.position[0], z.position[1], z.position[2], z.forward[0], z.forward[1], z.forward[2], z.right[0],
      z.right[1], z.right[2], z.up[0], z.up[1], z.up[2], z.forwardLength, z.rightLength, z.upLength,
      z.audioAttenuation);
}

// Writes three debug lines: the frame's own members, then its HDR10 metadata, then its colour
// space. Pointer members go through addressOf, and the matrix is not logged.
void logExternalVideoFrame(const ExternalVideoFrame& f, uint32_t videoTrackId) {
  TOVU_LOG_DEBUG(
      "hight performance:IMediaEngine_PushVideoFrame: frame.type:{}, frame.format:{}, frame.buffer:{}, "
      "frame.stride:{}, frame.height:{}, frame.cropLeft:{}, frame.cropTop:{}, frame.cropRight:{}, "
      "frame.cropBottom:{}frame.rotation:{}, frame.timestamp:{}, frame.eglContext:{}, frame.eglType:{}, "
      "frame.textureId:{}, frame.fenceObject {},frame.metadataBuffer:{}, frame.metadataSize:{}, "
      "frame.alphaBuffer:{}, frame.fillAlphaBuffer:{}, frame.alphaStitchMode:{},frame.d3d11Texture2d:{}, "
      "frame.textureSliceIndex:{}, videoTrackId:{}",
      f.type, f.format, addressOf(f.buffer), f.stride, f.height, f.cropLeft, f.cropTop, f.cropRight, f.cropBottom,
      f.rotation, f.timestamp, addressOf(f.eglContext), f.eglType, f.textureId, f.fenceObject,
      addressOf(f.metadataBuffer), f.metadataSize, addressOf(f.alphaBuffer), f.fillAlphaBuffer, f.alphaStitchMode,
      addressOf(f.d3d11Texture2d), f.textureSliceIndex, videoTrackId);
  // The HDR10 members are wrapped as unsigned{...}: brace initialisation stops compilation if any
  // of them would narrow, and the formatter then prints them as plain numbers.
  const auto& h = f.hdr10MetadataInfo;
  TOVU_LOG_DEBUG(
      "hight performance:IMediaEngine_PushVideoFrame: hdr10.redPrimaryX:{},hdr10.redPrimaryY:{}, "
      "hdr10.greenPrimaryX:{},hdr10.greenPrimaryY:{}, hdr10.bluePrimaryX:{},hdr10.bluePrimaryY:{}, "
      "hdr10.whitePointX:{},hdr10.whitePointY:{}, hdr10.maxMasteringLuminance:{},hdr10.minMasteringLuminance:{}, "
      "hdr10.maxContentLightLevel:{},hdr10.maxFrameAverageLightLevel:{}",
      unsigned{h.redPrimaryX}, unsigned{h.redPrimaryY}, unsigned{h.greenPrimaryX}, unsigned{h.greenPrimaryY},
      unsigned{h.bluePrimaryX}, unsigned{h.bluePrimaryY}, unsigned{h.whitePointX}, unsigned{h.whitePointY},
      unsigned{h.maxMasteringLuminance}, unsigned{h.minMasteringLuminance}, unsigned{h.maxContentLightLevel},
      unsigned{h.maxFrameAverageLightLevel});
  const auto& c = f.colorSpace;
  TOVU_LOG_DEBUG(
      "hight performance:IMediaEngine_PushVideoFrame: colorSpace.primaries:{},colorSpace.transfer:{}, "
      "colorSpace.matrix:{},colorSpace.range:{},",
      c.primaries, c.transfer, c.matrix, c.range);
}

}  // namespace

// ---------------------------------------------------------------------------
// Local spatial audio engine

TOVU_EXTERN_C TOVU_API int32_t ILocalSpatialAudioEngine_ClearRemotePositions(void* engine) {
  TOVU_LOG_DEBUG("hight performance:ILocalSpatialAudioEngine_ClearRemotePositions");
  // Takes no argument beyond the engine: the lambda captures nothing and only forwards the SDK's
  // answer.
  return withSpatialAudio(engine, [](ILocalSpatialAudioEngine& s) { return s.clearRemotePositions(); });
}

TOVU_EXTERN_C TOVU_API int32_t ILocalSpatialAudioEngine_ClearRemotePositionsEx(void* engine, const char* channelId,
                                                                               uint32_t localUid) {
  // Logged through textOrEmpty, but the connection below is built from the raw channelId.
  TOVU_LOG_DEBUG("hight performance:ILocalSpatialAudioEngine_ClearRemotePositionsEx:connection:{},{}",
                 textOrEmpty(channelId), localUid);
  // Captures by reference: channelId and localUid are read inside the call, so the connection is
  // built only after the spatial engine was found.
  return withSpatialAudio(engine, [&](ILocalSpatialAudioEngine& s) {
    return s.clearRemotePositionsEx(connectionOf(channelId, localUid));
  });
}

// Mutes or unmutes every remote stream at once through the spatial engine; the flag is forwarded
// unchanged.
TOVU_EXTERN_C TOVU_API int32_t ILocalSpatialAudioEngine_MuteAllRemoteAudioStreams(void* engine, bool mute) {
  TOVU_LOG_DEBUG("hight performance:ILocalSpatialAudioEngine_MuteAllRemoteAudioStreams,mute:{}", mute);
  return withSpatialAudio(engine, [&](ILocalSpatialAudioEngine& s) { return s.muteAllRemoteAudioStreams(mute); });
}

// The local-stream counterpart of MuteAllRemoteAudioStreams; the flag is forwarded unchanged.
TOVU_EXTERN_C TOVU_API int32_t ILocalSpatialAudioEngine_MuteLocalAudioStream(void* engine, bool mute) {
  TOVU_LOG_DEBUG("hight performance:ILocalSpatialAudioEngine_MuteLocalAudioStream,mute:{}", mute);
  return withSpatialAudio(engine, [&](ILocalSpatialAudioEngine& s) { return s.muteLocalAudioStream(mute); });
}

// uid selects one remote user; like every uid in these functions it is passed to the SDK without a
// check.
TOVU_EXTERN_C TOVU_API int32_t ILocalSpatialAudioEngine_MuteRemoteAudioStream(void* engine, uint32_t uid,
                                                                              bool mute) {
  TOVU_LOG_DEBUG("hight performance:ILocalSpatialAudioEngine_MuteRemoteAudioStream,uid:{},mute:{}", uid, mute);
  return withSpatialAudio(engine, [&](ILocalSpatialAudioEngine& s) { return s.muteRemoteAudioStream(uid, mute); });
}

TOVU_EXTERN_C TOVU_API int32_t ILocalSpatialAudioEngine_RemoveRemotePosition(void* engine, uint32_t uid) {
  TOVU_LOG_DEBUG("hight performance:ILocalSpatialAudioEngine_RemoveRemotePosition,uid:{}", uid);
  return withSpatialAudio(engine, [&](ILocalSpatialAudioEngine& s) { return s.removeRemotePosition(uid); });
}

// The Ex forms receive the connection as two flat arguments, channelId and localUid, and rebuild
// an RtcConnection with connectionOf.
TOVU_EXTERN_C TOVU_API int32_t ILocalSpatialAudioEngine_RemoveRemotePositionEx(void* engine, uint32_t uid,
                                                                               const char* channelId,
                                                                               uint32_t localUid) {
  TOVU_LOG_DEBUG("hight performance:ILocalSpatialAudioEngine_RemoveRemotePositionEx,uid:{},connection:{},{}", uid,
                 textOrEmpty(channelId), localUid);
  return withSpatialAudio(engine, [&](ILocalSpatialAudioEngine& s) {
    return s.removeRemotePositionEx(uid, connectionOf(channelId, localUid));
  });
}

// range is forwarded as is: no bound or sign check is made here.
TOVU_EXTERN_C TOVU_API int32_t ILocalSpatialAudioEngine_SetAudioRecvRange(void* engine, float range) {
  TOVU_LOG_DEBUG("hight performance:ILocalSpatialAudioEngine_SetAudioRecvRange,range:{}", range);
  return withSpatialAudio(engine, [&](ILocalSpatialAudioEngine& s) { return s.setAudioRecvRange(range); });
}

// Like range, unit is forwarded without a bound or sign check.
TOVU_EXTERN_C TOVU_API int32_t ILocalSpatialAudioEngine_SetDistanceUnit(void* engine, float unit) {
  TOVU_LOG_DEBUG("hight performance:ILocalSpatialAudioEngine_SetDistanceUnit,unit:{}", unit);
  return withSpatialAudio(engine, [&](ILocalSpatialAudioEngine& s) { return s.setDistanceUnit(unit); });
}

// maxCount is signed; a negative value reaches the SDK unchanged.
TOVU_EXTERN_C TOVU_API int32_t ILocalSpatialAudioEngine_SetMaxAudioRecvCount(void* engine, int32_t maxCount) {
  TOVU_LOG_DEBUG("hight performance:ILocalSpatialAudioEngine_SetMaxAudioRecvCount,maxCount:{}", maxCount);
  return withSpatialAudio(engine, [&](ILocalSpatialAudioEngine& s) { return s.setMaxAudioRecvCount(maxCount); });
}

// playerId is signed while remote uids are unsigned; both are forwarded as received, with
// attenuation and forceSet.
TOVU_EXTERN_C TOVU_API int32_t ILocalSpatialAudioEngine_SetPlayerAttenuation(void* engine, int32_t playerId,
                                                                             double attenuation, bool forceSet) {
  TOVU_LOG_DEBUG("hight performance:ILocalSpatialAudioEngine_SetPlayerAttenuation,playerId:{},attenuation:{},forceSet:{}",
                 playerId, attenuation, forceSet);
  return withSpatialAudio(engine, [&](ILocalSpatialAudioEngine& s) {
    return s.setPlayerAttenuation(playerId, attenuation, forceSet);
  });
}

// The remote-user counterpart of SetPlayerAttenuation: a uint32_t uid instead of a signed
// playerId, the rest the same.
TOVU_EXTERN_C TOVU_API int32_t ILocalSpatialAudioEngine_SetRemoteAudioAttenuation(void* engine, uint32_t uid,
                                                                                  double attenuation,
                                                                                  bool forceSet) {
  TOVU_LOG_DEBUG("hight performance:ILocalSpatialAudioEngine_SetRemoteAudioAttenuation,uid:{},attenuation:{},forceSet:{}",
                 uid, attenuation, forceSet);
  return withSpatialAudio(engine, [&](ILocalSpatialAudioEngine& s) {
    return s.setRemoteAudioAttenuation(uid, attenuation, forceSet);
  });
}

TOVU_EXTERN_C TOVU_API int32_t ILocalSpatialAudioEngine_SetZones(void* engine, void* zones, uint32_t zoneCount) {
  // Only null zones with a nonzero count is refused, before the log line; null with count 0 goes
  // on to setZones(nullptr, 0), and so does a null engine, which then answers
  // TOVU_ERR_NOT_AVAILABLE.
  if (!zones && zoneCount != 0) return TOVU_ERR_INVALID_PARAMS;
  // The host's block is read as an array of zoneCount SpatialAudioZone records in this library's
  // layout.
  auto* zoneArray = static_cast<SpatialAudioZone*>(zones);
  TOVU_LOG_DEBUG("hight performance:ILocalSpatialAudioEngine_SetZones,zoneCount:{}", zoneCount);
  // The count cannot be checked against the host's array; the zones are only
  // read when their lines would be written at all.
  if (velmo::tovu::logging::isEnabled(static_cast<int>(spdlog::level::debug))) {
    // Reads every zone once for the log; a zoneCount of 3 writes three lines before the SDK sees
    // the array.
    for (uint32_t i = 0; i < zoneCount; ++i) logZone(zoneArray[i]);
  }
  // The SDK receives the host's array itself: unlike the frame functions, the zones are not
  // copied.
  return withSpatialAudio(engine, [&](ILocalSpatialAudioEngine& s) { return s.setZones(zoneArray, zoneCount); });
}

TOVU_EXTERN_C TOVU_API int32_t ILocalSpatialAudioEngine_UpdatePlayerPositionInfo(void* engine, int32_t playerId,
                                                                                 float positionX, float positionY,
                                                                                 float positionZ, float forwardX,
                                                                                 float forwardY, float forwardZ) {
  TOVU_LOG_DEBUG(
      "hight performance:ILocalSpatialAudioEngine_UpdatePlayerPositionInfo,playerId:{},postion:{},{},{},forward:{},{},{}",
      playerId, positionX, positionY, positionZ, forwardX, forwardY, forwardZ);
  // The PositionInfo is built inside the lambda, so it exists only once the spatial engine was
  // found.
  return withSpatialAudio(engine, [&](ILocalSpatialAudioEngine& s) {
    return s.updatePlayerPositionInfo(playerId,
                                      positionInfoOf(positionX, positionY, positionZ, forwardX, forwardY, forwardZ));
  });
}

// Same six floats as UpdatePlayerPositionInfo, keyed by a remote uid instead of a player id.
TOVU_EXTERN_C TOVU_API int32_t ILocalSpatialAudioEngine_UpdateRemotePosition(void* engine, uint32_t uid,
                                                                             float positionX, float positionY,
                                                                             float positionZ, float forwardX,
                                                                             float forwardY, float forwardZ) {
  TOVU_LOG_DEBUG(
      "hight performance:ILocalSpatialAudioEngine_UpdateRemotePosition,uid:{},position:{},{},{},forward:{},{},{}", uid,
      positionX, positionY, positionZ, forwardX, forwardY, forwardZ);
  return withSpatialAudio(engine, [&](ILocalSpatialAudioEngine& s) {
    return s.updateRemotePosition(uid, positionInfoOf(positionX, positionY, positionZ, forwardX, forwardY, forwardZ));
  });
}

// The connection comes last, after the six position floats; positionInfoOf and connectionOf
// rebuild both records for updateRemotePositionEx.
TOVU_EXTERN_C TOVU_API int32_t ILocalSpatialAudioEngine_UpdateRemotePositionEx(
    void* engine, uint32_t uid, float positionX, float positionY, float positionZ, float forwardX, float forwardY,
    float forwardZ, const char* channelId, uint32_t localUid) {
  TOVU_LOG_DEBUG(
      "hight performance:ILocalSpatialAudioEngine_UpdateRemotePositionEx,uid:{},position:{},{},{},forward:{},{},{},"
      "connection:{},{}",
      uid, positionX, positionY, positionZ, forwardX, forwardY, forwardZ, textOrEmpty(channelId), localUid);
  return withSpatialAudio(engine, [&](ILocalSpatialAudioEngine& s) {
    return s.updateRemotePositionEx(uid, positionInfoOf(positionX, positionY, positionZ, forwardX, forwardY, forwardZ),
                                    connectionOf(channelId, localUid));
  });
}

// The self pose comes as a position and three axes, twelve floats in all, rather than as a
// PositionInfo.
TOVU_EXTERN_C TOVU_API int32_t ILocalSpatialAudioEngine_UpdateSelfPosition(
    void* engine, float positionX, float positionY, float positionZ, float axisForwardX, float axisForwardY,
    float axisForwardZ, float axisRightX, float axisRightY, float axisRightZ, float axisUpX, float axisUpY,
    float axisUpZ) {
  TOVU_LOG_DEBUG(
      "hight performance:ILocalSpatialAudioEngine_UpdateSelfPosition:position:{},{},{},axisForward:{},{},{},"
      "axisRight:{},{},{},axisUp:{},{},{}",
      positionX, positionY, positionZ, axisForwardX, axisForwardY, axisForwardZ, axisRightX, axisRightY, axisRightZ,
      axisUpX, axisUpY, axisUpZ);
  // The four arrays live on this frame; the lambda runs inside withSpatialAudio before this
  // function returns, so the pointers they decay to stay valid for the SDK call.
  const float position[3] = {positionX, positionY, positionZ};
  const float axisForward[3] = {axisForwardX, axisForwardY, axisForwardZ};
  const float axisRight[3] = {axisRightX, axisRightY, axisRightZ};
  const float axisUp[3] = {axisUpX, axisUpY, axisUpZ};
  return withSpatialAudio(engine, [&](ILocalSpatialAudioEngine& s) {
    return s.updateSelfPosition(position, axisForward, axisRight, axisUp);
  });
}

// Same twelve floats as UpdateSelfPosition plus a connection, packed the same way.
TOVU_EXTERN_C TOVU_API int32_t ILocalSpatialAudioEngine_UpdateSelfPositionEx(
    void* engine, float positionX, float positionY, float positionZ, float axisForwardX, float axisForwardY,
    float axisForwardZ, float axisRightX, float axisRightY, float axisRightZ, float axisUpX, float axisUpY,
    float axisUpZ, const char* channelId, uint32_t localUid) {
  TOVU_LOG_DEBUG(
      "hight performance:ILocalSpatialAudioEngine_UpdateSelfPositionEx,position:{},{},{},axisForward:{},{},{},"
      "axisRight:{},{},{},axisUp:{},{},{},Rtcconnection:{},{}",
      positionX, positionY, positionZ, axisForwardX, axisForwardY, axisForwardZ, axisRightX, axisRightY, axisRightZ,
      axisUpX, axisUpY, axisUpZ, textOrEmpty(channelId), localUid);
  const float position[3] = {positionX, positionY, positionZ};
  const float axisForward[3] = {axisForwardX, axisForwardY, axisForwardZ};
  const float axisRight[3] = {axisRightX, axisRightY, axisRightZ};
  const float axisUp[3] = {axisUpX, axisUpY, axisUpZ};
  return withSpatialAudio(engine, [&](ILocalSpatialAudioEngine& s) {
    return s.updateSelfPositionEx(position, axisForward, axisRight, axisUp, connectionOf(channelId, localUid));
  });
}

// ---------------------------------------------------------------------------
// Media engine

TOVU_EXTERN_C TOVU_API int32_t IMediaEngine_PullAudioFrame(void* engine, const void* audioFrame) {
  // A null record is refused before the log line, because logging reads every member of it.
  if (!audioFrame) return TOVU_ERR_INVALID_PARAMS;
  // The host's memory is read in this library's AudioFrame layout; the log and the copy read it,
  // and the SDK only sees the copy.
  const auto& f = *static_cast<const AudioFrame*>(audioFrame);
  TOVU_LOG_DEBUG(
      "hight performance:IMediaEngine_PullAudioFrame frame.type:{}, frame.samplesPerChannel:{}, "
      "frame.bytesPerSample:{}, frame.channels:{}, frame.samplesPerSec:{}, frame.buffer:{}, frame.renderTimeMs:{}, "
      "frame.avsync_type:{}, frame.presentationMs:{}, frame.audioTrackNumber:{}, frame.rtpTimestamp:{}",
      f.type, f.samplesPerChannel, f.bytesPerSample, f.channels, f.samplesPerSec, addressOf(f.buffer), f.renderTimeMs,
      f.avsync_type, f.presentationMs, f.audioTrackNumber, f.rtpTimestamp);
  // The SDK fills the copy; only what it writes through `buffer` reaches the
  // host, whose record stays as it was.
  return withMediaEngine(engine, [&](IMediaEngine& m) {
    // The copy is made inside the lambda, after the media engine is found, so a missing engine
    // costs no copy.
    AudioFrame copy = copyOf(f);
    return m.pullAudioFrame(&copy);
  });
}

TOVU_EXTERN_C TOVU_API int32_t IMediaEngine_PushAudioFrame(void* engine, const void* audioFrame, uint32_t trackId) {
  // Same null check and copy as PullAudioFrame.
  if (!audioFrame) return TOVU_ERR_INVALID_PARAMS;
  const auto& f = *static_cast<const AudioFrame*>(audioFrame);
  TOVU_LOG_DEBUG(
      "hight performance:IMediaEngine_PushAudioFrame trackId:{}, frame.type:{}, frame.samplesPerChannel:{}, "
      "frame.bytesPerSample:{}, frame.channels:{}, frame.samplesPerSec:{}, frame.buffer:{}, frame.renderTimeMs:{}, "
      "frame.avsync_type:{}, frame.presentationMs:{}, frame.audioTrackNumber:{}, frame.rtpTimestamp:{}",
      trackId, f.type, f.samplesPerChannel, f.bytesPerSample, f.channels, f.samplesPerSec, addressOf(f.buffer),
      f.renderTimeMs, f.avsync_type, f.presentationMs, f.audioTrackNumber, f.rtpTimestamp);
  return withMediaEngine(engine, [&](IMediaEngine& m) {
    AudioFrame copy = copyOf(f);
    // trackId is passed next to the copy; the host's record is never handed to the SDK.
    return m.pushAudioFrame(&copy, trackId);
  });
}

TOVU_EXTERN_C TOVU_API int32_t IMediaEngine_PushEncodedVideoImage(void* engine, const uint8_t* imageBuffer,
                                                                  uint64_t length, const void* videoEncodedFrameInfo,
                                                                  uint32_t videoTrackId) {
  // Only the metadata record is checked: imageBuffer may be null and length any value, both handed
  // to the SDK as received.
  if (!videoEncodedFrameInfo) return TOVU_ERR_INVALID_PARAMS;
  const auto& i = *static_cast<const VideoEncodedFrameInfo*>(videoEncodedFrameInfo);
  TOVU_LOG_DEBUG(
      "hight performance:IMediaEngine_PushEncodedVideoImage,videoTrackId:{}, imageBuffer:{}, length:{}, "
      "videoEncodedFrameInfo.uid:{}, videoEncodedFrameInfo.codecType:{}, videoEncodedFrameInfo.width:{}, "
      "videoEncodedFrameInfo.height:{}, videoEncodedFrameInfo.framesPerSecond:{}, videoEncodedFrameInfo.frameType:{}, "
      "videoEncodedFrameInfo.rotation:{}, videoEncodedFrameInfo.trackId:{}, videoEncodedFrameInfo.captureTimeMs:{}, "
      "videoEncodedFrameInfo.decodeTimeMs:{}, videoEncodedFrameInfo.streamType:{}, "
      "videoEncodedFrameInfo.presentationMs:{}",
      videoTrackId, addressOf(imageBuffer), length, i.uid, i.codecType, i.width, i.height, i.framesPerSecond,
      i.frameType, i.rotation, i.trackId, i.captureTimeMs, i.decodeTimeMs, i.streamType, i.presentationMs);
  return withMediaEngine(engine, [&](IMediaEngine& m) {
    // Made const: the SDK gets it only to read, while the image bytes stay in the host's
    // imageBuffer.
    const VideoEncodedFrameInfo copy = copyOf(i);
    return m.pushEncodedVideoImage(imageBuffer, length, copy, videoTrackId);
  });
}

TOVU_EXTERN_C TOVU_API int32_t IMediaEngine_PushVideoFrame(void* engine, const void* externalVideoFrame,
                                                           uint32_t videoTrackId) {
  // Null is refused before logging, which reads every member of the frame.
  if (!externalVideoFrame) return TOVU_ERR_INVALID_PARAMS;
  const auto& f = *static_cast<const ExternalVideoFrame*>(externalVideoFrame);
  // Three debug lines are written before the engine is looked up, so a missing engine still leaves
  // them in the log.
  logExternalVideoFrame(f, videoTrackId);
  return withMediaEngine(engine, [&](IMediaEngine& m) {
    ExternalVideoFrame copy = copyOf(f);
    // The SDK's code is the answer; TOVU_ERR_NOT_AVAILABLE instead when no engine or media engine
    // was found.
    return m.pushVideoFrame(&copy, videoTrackId);
  });
}
