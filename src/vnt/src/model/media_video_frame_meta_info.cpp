/*
 * Keeps meta-information texts keyed by their integer value and returns pointers into its own
 * copies.
 */
#include "model/media_video_frame_meta_info.h"

#include <utility>

namespace velmo {
namespace rtc {

const char* VideoFrameMetaInfoFromJson::getMetaInfoStr(MetaInfoKey key) const {
  auto it = texts_.find(static_cast<int>(key));
  // Null for a key never set; a returned pointer may be invalidated once that key is set again.
  return it == texts_.end() ? nullptr : it->second.c_str();
}

void VideoFrameMetaInfoFromJson::setMetaInfoStr(MetaInfoKey key, std::string text) {
  texts_[static_cast<int>(key)] = std::move(text);
}

}  // namespace rtc
}  // namespace velmo
