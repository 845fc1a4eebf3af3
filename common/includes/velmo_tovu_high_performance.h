/*
 * velmo_tovu high-performance path: calls that hosts make at high rates
 * (pushing and pulling media frames, moving spatial-audio positions) go
 * straight to the SDK's local spatial audio engine or media engine, with no
 * JSON and no API engine in between.
 *
 * Plain C. `engine` is the SDK engine (the one createVelmoRtcEngine returned
 * or the one given to CreateTovuApiEngine). Records are the SDK's own records
 * (audio frame, external video frame, encoded frame info, spatial audio zone)
 * passed by address; their layout is the SDK's.
 *
 * Every function answers the SDK method's result, TOVU_ERR_NOT_AVAILABLE when
 * the engine is null or does not hand out the interface, and
 * TOVU_ERR_INVALID_PARAMS for a null record address.
 */
#ifndef VELMO_TOVU_HIGH_PERFORMANCE_H_
#define VELMO_TOVU_HIGH_PERFORMANCE_H_

#include <stdbool.h>
#include <stdint.h>

#include "tovu_export.h"
#include "velmo_tovu.h"

TOVU_BEGIN_C

/* Local spatial audio engine. A null channelId reaches the SDK as null. */
TOVU_API int32_t ILocalSpatialAudioEngine_ClearRemotePositions(void* engine);
TOVU_API int32_t ILocalSpatialAudioEngine_ClearRemotePositionsEx(void* engine, const char* channelId,
                                                                 uint32_t localUid);
TOVU_API int32_t ILocalSpatialAudioEngine_MuteAllRemoteAudioStreams(void* engine, bool mute);
TOVU_API int32_t ILocalSpatialAudioEngine_MuteLocalAudioStream(void* engine, bool mute);
TOVU_API int32_t ILocalSpatialAudioEngine_MuteRemoteAudioStream(void* engine, uint32_t uid, bool mute);
TOVU_API int32_t ILocalSpatialAudioEngine_RemoveRemotePosition(void* engine, uint32_t uid);
TOVU_API int32_t ILocalSpatialAudioEngine_RemoveRemotePositionEx(void* engine, uint32_t uid, const char* channelId,
                                                                 uint32_t localUid);
TOVU_API int32_t ILocalSpatialAudioEngine_SetAudioRecvRange(void* engine, float range);
TOVU_API int32_t ILocalSpatialAudioEngine_SetDistanceUnit(void* engine, float unit);
TOVU_API int32_t ILocalSpatialAudioEngine_SetMaxAudioRecvCount(void* engine, int32_t maxCount);
TOVU_API int32_t ILocalSpatialAudioEngine_SetPlayerAttenuation(void* engine, int32_t playerId, double attenuation,
                                                               bool forceSet);
TOVU_API int32_t ILocalSpatialAudioEngine_SetRemoteAudioAttenuation(void* engine, uint32_t uid, double attenuation,
                                                                    bool forceSet);
/* `zones` is an array of zoneCount SDK spatial audio zones; the SDK gets the
 * host's array itself. It may be null only when zoneCount is 0. */
TOVU_API int32_t ILocalSpatialAudioEngine_SetZones(void* engine, void* zones, uint32_t zoneCount);
TOVU_API int32_t ILocalSpatialAudioEngine_UpdatePlayerPositionInfo(void* engine, int32_t playerId, float positionX,
                                                                   float positionY, float positionZ, float forwardX,
                                                                   float forwardY, float forwardZ);
TOVU_API int32_t ILocalSpatialAudioEngine_UpdateRemotePosition(void* engine, uint32_t uid, float positionX,
                                                               float positionY, float positionZ, float forwardX,
                                                               float forwardY, float forwardZ);
TOVU_API int32_t ILocalSpatialAudioEngine_UpdateRemotePositionEx(void* engine, uint32_t uid, float positionX,
                                                                 float positionY, float positionZ, float forwardX,
                                                                 float forwardY, float forwardZ,
                                                                 const char* channelId, uint32_t localUid);
TOVU_API int32_t ILocalSpatialAudioEngine_UpdateSelfPosition(void* engine, float positionX, float positionY,
                                                             float positionZ, float axisForwardX, float axisForwardY,
                                                             float axisForwardZ, float axisRightX, float axisRightY,
                                                             float axisRightZ, float axisUpX, float axisUpY,
                                                             float axisUpZ);
TOVU_API int32_t ILocalSpatialAudioEngine_UpdateSelfPositionEx(void* engine, float positionX, float positionY,
                                                               float positionZ, float axisForwardX,
                                                               float axisForwardY, float axisForwardZ,
                                                               float axisRightX, float axisRightY, float axisRightZ,
                                                               float axisUpX, float axisUpY, float axisUpZ,
                                                               const char* channelId, uint32_t localUid);

/* Media engine. The SDK gets a copy of the host's record; the buffers the
 * record points to are the host's own and are not copied, so PullAudioFrame
 * fills the host's buffer but leaves the host's record unchanged. */
TOVU_API int32_t IMediaEngine_PullAudioFrame(void* engine, const void* audioFrame);
TOVU_API int32_t IMediaEngine_PushAudioFrame(void* engine, const void* audioFrame, uint32_t trackId);
TOVU_API int32_t IMediaEngine_PushEncodedVideoImage(void* engine, const uint8_t* imageBuffer, uint64_t length,
                                                    const void* videoEncodedFrameInfo, uint32_t videoTrackId);
TOVU_API int32_t IMediaEngine_PushVideoFrame(void* engine, const void* externalVideoFrame, uint32_t videoTrackId);

TOVU_END_C

#endif /* VELMO_TOVU_HIGH_PERFORMANCE_H_ */
