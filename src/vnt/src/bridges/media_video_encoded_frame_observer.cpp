#include "bridges/media_video_encoded_frame_observer.h"

#include "bridges/media_bool_reply.h"
#include "model/tovu_json_convert.h"

namespace velmo {
namespace tovu {
namespace rtc {

VideoEncodedFrameObserver::VideoEncodedFrameObserver() = default;

VideoEncodedFrameObserver::~VideoEncodedFrameObserver() = default;

bool VideoEncodedFrameObserver::onEncodedVideoFrameReceived(
    uint32_t uid, const uint8_t* imageBuffer, size_t length,
    const velmo::rtc::VideoEncodedFrameInfo& videoEncodedFrameInfo) {
  json payload = json::object();
  jsonSet(payload, "uid", uid);
  writeAddress(payload, "imageBuffer", "imageBuffer_str", imageBuffer);
  writeSize(payload, "length", "length_str", static_cast<uint64_t>(length));
  jsonSet(payload, "videoEncodedFrameInfo", videoEncodedFrameInfo);
  // The raw buffer's length is 32 bits wide; the full length travels in the
  // payload.
  void* buffers[1] = {const_cast<uint8_t*>(imageBuffer)};
  uint32_t lengths[1] = {static_cast<uint32_t>(length)};
  return dispatchForBoolReply(*this, "VideoEncodedFrameObserver_onEncodedVideoFrameReceived_6922697", payload,
                              buffers, lengths, 1, true);
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
