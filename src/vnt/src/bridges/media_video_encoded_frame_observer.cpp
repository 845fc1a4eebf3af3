/*
 * Turns each encoded video frame the SDK hands over into one event. The uid, image address, length
 * and frame info go in the JSON, and the image bytes travel beside it as a raw buffer. The
 * handlers' boolean reply goes back to the SDK, and it is true when none is usable.
 */
#include "bridges/media_video_encoded_frame_observer.h"

#include "tovu_bridge_runtime.h"

namespace velmo {
namespace tovu {
namespace rtc {

VideoEncodedFrameObserver::VideoEncodedFrameObserver() : VideoEncodedFrameObserverGen(false) {}

VideoEncodedFrameObserver::~VideoEncodedFrameObserver() = default;

bool VideoEncodedFrameObserver::onEncodedVideoFrameReceived(
    uint32_t uid, const uint8_t* imageBuffer, size_t length,
    const ::velmo::rtc::VideoEncodedFrameInfo& videoEncodedFrameInfo) {
  json event = json::object();
  bridge::putUnsigned(event, "uid", uid);
  bridge::putAddress(event, "imageBuffer", imageBuffer);
  bridge::putSize(event, "length", length);
  to_json(bridge::putSlot(event, "videoEncodedFrameInfo"), videoEncodedFrameInfo);
  // Raw-buffer lengths are 32 bits wide; the full length travels in the JSON.
  void* data[1] = {const_cast<uint8_t*>(imageBuffer)};
  uint32_t lengths[1] = {bridge::lowBits(length)};
  bridge::EventBuffers buffers;
  buffers.data = data;
  buffers.length = lengths;
  // There is only one buffer: handlers find the image at index 0.
  buffers.count = 1;
  bridge::ReplyBuffer reply;
  bridge::emitEvent(*this, "VideoEncodedFrameObserver_onEncodedVideoFrameReceived_6922697", event, &reply, buffers);
  return bridge::replyBool(reply, true);
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
