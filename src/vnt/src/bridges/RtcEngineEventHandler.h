// The engine event bridge that the engine wrapper builds and hands to the
// SDK: the generated bodies, plus the callbacks whose payload carries an array
// of records or a data block.
#pragma once

#include "gen/RtcEngineEventHandlerGen.h"

namespace velmo {
namespace tovu {
namespace rtc {

class RtcEngineEventHandler : public RtcEngineEventHandlerGen {
 public:
  RtcEngineEventHandler() : RtcEngineEventHandlerGen(false) {}

  // Each callback below has a plain and a connection form; both stay visible.
  using RtcEngineEventHandlerGen::onAudioMetadataReceived;
  using RtcEngineEventHandlerGen::onAudioVolumeIndication;
  using RtcEngineEventHandlerGen::onStreamMessage;
  using RtcEngineEventHandlerGen::onTranscodedStreamLayoutInfo;

  void onAudioVolumeIndication(const ::velmo::rtc::AudioVolumeInfo* speakers, uint32_t speakerNumber,
                               int totalVolume) override;
  void onStreamMessage(uint32_t uid, int streamId, const uint8_t* data, uint64_t length, uint64_t sentTs) override;
  void onTranscodedStreamLayoutInfo(uint32_t uid, int width, int height, int layoutCount,
                                    const ::velmo::rtc::VideoLayout* layoutlist) override;
  void onAudioMetadataReceived(uint32_t uid, const uint8_t* metadata, uint64_t length) override;

  void onAudioVolumeIndication(const ::velmo::rtc::RtcConnection& connection,
                               const ::velmo::rtc::AudioVolumeInfo* speakers, uint32_t speakerNumber,
                               int totalVolume) override;
  void onStreamMessage(const ::velmo::rtc::RtcConnection& connection, uint32_t remoteUid, int streamId,
                       const uint8_t* data, uint64_t length, uint64_t sentTs) override;
  void onTranscodedStreamLayoutInfo(const ::velmo::rtc::RtcConnection& connection, uint32_t uid, int width,
                                    int height, int layoutCount,
                                    const ::velmo::rtc::VideoLayout* layoutlist) override;
  void onAudioMetadataReceived(const ::velmo::rtc::RtcConnection& connection, uint32_t uid,
                               const uint8_t* metadata, uint64_t length) override;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
