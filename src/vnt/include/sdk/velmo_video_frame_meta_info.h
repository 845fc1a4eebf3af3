// Meta information that travels with a video frame.
#pragma once

namespace velmo {
namespace rtc {

class IVideoFrameMetaInfo {
 public:
  enum MetaInfoKey : int {
    KEY_FACE_CAPTURE = 0,
  };

  virtual ~IVideoFrameMetaInfo() {}
  // The text stored for `key`, or null when there is none. The text belongs
  // to the meta-info object and lives as long as it does.
  virtual const char* getMetaInfoStr(MetaInfoKey key) const = 0;
};

}  // namespace rtc
}  // namespace velmo
