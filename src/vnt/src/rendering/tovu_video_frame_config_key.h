// A stream config as a hash-map key: every field but mode, the channel as
// text up to its NUL and never past the field.
#pragma once

#include <cstddef>
#include <string_view>

#include "velmo_tovu_rendering.h"

namespace velmo {
namespace tovu {

// The channel text of a config: up to the first NUL, at most the whole field.
std::string_view configChannel(const TovuRtcVideoFrameConfig& config);

struct VideoFrameConfigEqual {
  bool operator()(const TovuRtcVideoFrameConfig& a, const TovuRtcVideoFrameConfig& b) const;
};

struct VideoFrameConfigHash {
  size_t operator()(const TovuRtcVideoFrameConfig& config) const;
};

}  // namespace tovu
}  // namespace velmo
