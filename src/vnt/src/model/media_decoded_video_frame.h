// A VideoFrame decoded from JSON together with the meta information object
// that its decoding created.
//
// from_json(VideoFrame) turns a present "metaInfo" into a new
// VideoFrameMetaInfoFromJson and stores it in the frame, but the frame record
// is a plain C layout and cannot own it. Decode through this holder instead:
// it deletes what the decoding created once the frame is gone. The frame's
// texts and addresses still borrow from the document, which must outlive it.
//
//     DecodedVideoFrame decoded;
//     decoded.decode(params["videoFrame"]);
//     observer->onCaptureVideoFrame(type, decoded.frame());
#pragma once

#include <memory>

#include "model/tovu_json_convert.h"
#include "sdk/gen/velmo_records.h"
#include "sdk/velmo_video_frame_meta_info.h"

namespace velmo {
namespace rtc {

class DecodedVideoFrame {
 public:
  DecodedVideoFrame() = default;
  DecodedVideoFrame(const DecodedVideoFrame&) = delete;
  DecodedVideoFrame& operator=(const DecodedVideoFrame&) = delete;

  // Decodes into the frame (which starts default-built). A meta information
  // object created by an earlier decode is deleted when a new one replaces it.
  void decode(const tovu::json& j) {
    IVideoFrameMetaInfo* before = frame_.metaInfo;
    from_json(j, frame_);
    if (frame_.metaInfo != before) meta_info_.reset(frame_.metaInfo);
  }

  VideoFrame& frame() { return frame_; }
  const VideoFrame& frame() const { return frame_; }

 private:
  VideoFrame frame_{};
  std::unique_ptr<IVideoFrameMetaInfo> meta_info_;
};

}  // namespace rtc
}  // namespace velmo
