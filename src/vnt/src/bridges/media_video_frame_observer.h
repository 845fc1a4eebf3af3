// The video frame bridge of the media engine: every video frame the SDK shows
// it becomes one event with the Y, U and V planes as raw buffers 0 to 2, and
// the SDK asks it how frames are to be delivered.
#pragma once

#include <cstdint>
#include <mutex>

#include "gen/VideoFrameObserverGen.h"

namespace velmo {
namespace tovu {
namespace rtc {

class VideoFrameObserver : public VideoFrameObserverGen {
 public:
  VideoFrameObserver();
  ~VideoFrameObserver() override;

  bool onCaptureVideoFrame(int sourceType, ::velmo::rtc::VideoFrame& videoFrame) override;
  bool onPreEncodeVideoFrame(int sourceType, ::velmo::rtc::VideoFrame& videoFrame) override;
  bool onMediaPlayerVideoFrame(::velmo::rtc::VideoFrame& videoFrame, int mediaPlayerId) override;
  bool onRenderVideoFrame(const char* channelId, uint32_t remoteUid, ::velmo::rtc::VideoFrame& videoFrame) override;
  bool onTranscodedVideoFrame(::velmo::rtc::VideoFrame& videoFrame) override;
  int getVideoFrameProcessMode() override;
  int getVideoFormatPreference() override;
  bool getRotationApplied() override;
  bool getMirrorApplied() override;
  uint32_t getObservedFramePosition() override;
  bool isExternal() override;

  // Settings that the media engine wrapper keeps here for the SDK to read.
  void setVideoFormatPreference(int preference);
  void setObservedFramePosition(int position);

 private:
  // Sends `event` (which gets "videoFrame") with the frame's three planes
  // and answers the handlers' choice, true by default.
  bool emitFrame(const char* name, json& event, ::velmo::rtc::VideoFrame& videoFrame);

  // Guards the settings alone; frame events never take it.
  std::mutex settings_mutex_;
  int video_format_preference_;
  int observed_frame_position_;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
