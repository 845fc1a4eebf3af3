// The frame meta information that decoding a VideoFrame from JSON creates.
#pragma once

#include <map>
#include <string>

#include "sdk/velmo_video_frame_meta_info.h"

namespace velmo {
namespace rtc {

// Holds its texts itself, so they outlive the document the frame was decoded
// from. Not reference counted: exactly one owner deletes it (see
// DecodedVideoFrame). Never changed after the decoding that fills it.
class VideoFrameMetaInfoFromJson : public IVideoFrameMetaInfo {
 public:
  ~VideoFrameMetaInfoFromJson() override = default;
  const char* getMetaInfoStr(MetaInfoKey key) const override;

  void setMetaInfoStr(MetaInfoKey key, std::string text);

 private:
  std::map<int, std::string> texts_;
};

}  // namespace rtc
}  // namespace velmo
