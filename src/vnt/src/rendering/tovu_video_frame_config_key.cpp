/*
 * Lets TovuRtcVideoFrameConfig serve as a hash-map key: equality and hash both use type, format,
 * uid, position and the channel text, so configs that compare equal hash equal.
 */
#include "rendering/tovu_video_frame_config_key.h"

#include <cstring>
#include <functional>

namespace velmo {
namespace tovu {

std::string_view configChannel(const TovuRtcVideoFrameConfig& config) {
  // memchr keeps the scan inside the field, so a channelId with no NUL yields the whole field and
  // no read goes past it.
  const void* nul = std::memchr(config.channelId, '\0', sizeof(config.channelId));
  const size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - config.channelId)
                            : sizeof(config.channelId);
  return std::string_view(config.channelId, length);
}

bool VideoFrameConfigEqual::operator()(const TovuRtcVideoFrameConfig& a, const TovuRtcVideoFrameConfig& b) const {
  return a.type == b.type && a.format == b.format && a.uid == b.uid && a.position == b.position &&
         configChannel(a) == configChannel(b);
}

size_t VideoFrameConfigHash::operator()(const TovuRtcVideoFrameConfig& config) const {
  const size_t rest = std::hash<int32_t>()(config.format) ^ std::hash<uint32_t>()(config.uid) ^
                      std::hash<std::string_view>()(configChannel(config)) ^
                      std::hash<uint32_t>()(config.position);
  return std::hash<int32_t>()(config.type) ^ (rest << 1);
}

}  // namespace tovu
}  // namespace velmo
