/*
 * Bridges the SDK's video frame callbacks to the caller's handlers. Each of the five frame
 * callbacks builds a JSON event with its own identifying fields and passes it to emitFrame.
 * emitFrame adds the frame record and the three plane buffers and returns the handlers' boolean
 * reply. The SDK's questions about delivery are answered from fixed values or from two settings
 * that the media engine wrapper writes under settings_mutex_. Frame events never take that mutex,
 * so changing a setting cannot hold up frame delivery.
 */
#include "bridges/media_video_frame_observer.h"

#include "bridges/media_frame_lengths.h"
#include "tovu_bridge_runtime.h"

namespace velmo {
namespace tovu {
namespace rtc {

// The SDK reads these defaults until the wrapper sets other values.
VideoFrameObserver::VideoFrameObserver()
    : VideoFrameObserverGen(false), video_format_preference_(1), observed_frame_position_(7) {}

VideoFrameObserver::~VideoFrameObserver() = default;

bool VideoFrameObserver::emitFrame(const char* name, json& event, ::velmo::rtc::VideoFrame& videoFrame) {
  to_json(bridge::putSlot(event, "videoFrame"), videoFrame);
  // The planes go as they are, null or not.
  void* data[3] = {videoFrame.yBuffer, videoFrame.uBuffer, videoFrame.vBuffer};
  // Filled by videoPlaneLengths: for example, yStride 640, uStride 320, vStride 320 and height 480
  // give 307200, 76800 and 76800 bytes.
  uint32_t lengths[3];
  videoPlaneLengths(videoFrame, lengths);
  bridge::EventBuffers buffers;
  buffers.data = data;
  buffers.length = lengths;
  buffers.count = 3;
  bridge::ReplyBuffer reply;
  bridge::emitEvent(*this, name, event, &reply, buffers);
  return bridge::replyBool(reply, true);
}

// Capture and pre-encode events carry the same fields and differ only in their event name.
bool VideoFrameObserver::onCaptureVideoFrame(int sourceType, ::velmo::rtc::VideoFrame& videoFrame) {
  json event = json::object();
  bridge::putInteger(event, "sourceType", sourceType);
  return emitFrame("VideoFrameObserver_onCaptureVideoFrame_1673590", event, videoFrame);
}

bool VideoFrameObserver::onPreEncodeVideoFrame(int sourceType, ::velmo::rtc::VideoFrame& videoFrame) {
  json event = json::object();
  bridge::putInteger(event, "sourceType", sourceType);
  return emitFrame("VideoFrameObserver_onPreEncodeVideoFrame_1673590", event, videoFrame);
}

bool VideoFrameObserver::onMediaPlayerVideoFrame(::velmo::rtc::VideoFrame& videoFrame, int mediaPlayerId) {
  json event = json::object();
  bridge::putInteger(event, "mediaPlayerId", mediaPlayerId);
  return emitFrame("VideoFrameObserver_onMediaPlayerVideoFrame_e648e2c", event, videoFrame);
}

bool VideoFrameObserver::onRenderVideoFrame(const char* channelId, uint32_t remoteUid,
                                            ::velmo::rtc::VideoFrame& videoFrame) {
  json event = json::object();
  bridge::putString(event, "channelId", channelId);
  bridge::putUnsigned(event, "remoteUid", remoteUid);
  return emitFrame("VideoFrameObserver_onRenderVideoFrame_43dcf82", event, videoFrame);
}

bool VideoFrameObserver::onTranscodedVideoFrame(::velmo::rtc::VideoFrame& videoFrame) {
  json event = json::object();
  // This event has no fields of its own, so it holds only the frame.
  return emitFrame("VideoFrameObserver_onTranscodedVideoFrame_27754d8", event, videoFrame);
}

// Fixed answers that nothing in this bridge can change.
int VideoFrameObserver::getVideoFrameProcessMode() { return 1; }

int VideoFrameObserver::getVideoFormatPreference() {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  return video_format_preference_;
}

bool VideoFrameObserver::getRotationApplied() { return true; }

bool VideoFrameObserver::getMirrorApplied() { return false; }

uint32_t VideoFrameObserver::getObservedFramePosition() {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  // A negative position set through setObservedFramePosition reads back as a large unsigned value.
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
