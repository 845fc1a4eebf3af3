#include "bridges/media_video_frame_observer.h"

#include "bridges/media_bool_reply.h"
#include "bridges/media_frame_lengths.h"

namespace velmo {
namespace tovu {
namespace rtc {

VideoFrameObserver::VideoFrameObserver() : video_format_preference_(1), observed_frame_position_(7) {}

VideoFrameObserver::~VideoFrameObserver() = default;

bool VideoFrameObserver::emitFrame(const char* event, json& payload, velmo::rtc::VideoFrame& videoFrame) {
  jsonSet(payload, "videoFrame", videoFrame);
  void* buffers[3] = {videoFrame.yBuffer, videoFrame.uBuffer, videoFrame.vBuffer};
  uint32_t lengths[3];
  videoPlaneLengths(videoFrame, lengths);
  return dispatchForBoolReply(*this, event, payload, buffers, lengths, 3, true);
}

bool VideoFrameObserver::onCaptureVideoFrame(int sourceType, velmo::rtc::VideoFrame& videoFrame) {
  json payload = json::object();
  jsonSet(payload, "sourceType", sourceType);
  return emitFrame("VideoFrameObserver_onCaptureVideoFrame_1673590", payload, videoFrame);
}

bool VideoFrameObserver::onPreEncodeVideoFrame(int sourceType, velmo::rtc::VideoFrame& videoFrame) {
  json payload = json::object();
  jsonSet(payload, "sourceType", sourceType);
  return emitFrame("VideoFrameObserver_onPreEncodeVideoFrame_1673590", payload, videoFrame);
}

bool VideoFrameObserver::onMediaPlayerVideoFrame(velmo::rtc::VideoFrame& videoFrame, int mediaPlayerId) {
  json payload = json::object();
  jsonSet(payload, "mediaPlayerId", mediaPlayerId);
  return emitFrame("VideoFrameObserver_onMediaPlayerVideoFrame_e648e2c", payload, videoFrame);
}

bool VideoFrameObserver::onRenderVideoFrame(const char* channelId, uint32_t remoteUid,
                                            velmo::rtc::VideoFrame& videoFrame) {
  json payload = json::object();
  jsonSet(payload, "channelId", channelId);
  jsonSet(payload, "remoteUid", remoteUid);
  return emitFrame("VideoFrameObserver_onRenderVideoFrame_43dcf82", payload, videoFrame);
}

bool VideoFrameObserver::onTranscodedVideoFrame(velmo::rtc::VideoFrame& videoFrame) {
  json payload = json::object();
  return emitFrame("VideoFrameObserver_onTranscodedVideoFrame_27754d8", payload, videoFrame);
}

int VideoFrameObserver::getVideoFrameProcessMode() { return 1; }

int VideoFrameObserver::getVideoFormatPreference() {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  return video_format_preference_;
}

bool VideoFrameObserver::getRotationApplied() { return true; }

bool VideoFrameObserver::getMirrorApplied() { return false; }

uint32_t VideoFrameObserver::getObservedFramePosition() {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  return static_cast<uint32_t>(observed_frame_position_);
}

bool VideoFrameObserver::isExternal() { return true; }

void VideoFrameObserver::setVideoFormatPreference(int preference) {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  video_format_preference_ = preference;
}

void VideoFrameObserver::setObservedFramePosition(int position) {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  observed_frame_position_ = position;
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
