// How a renderer tells that its stream has shown its first frame. The
// rendering implementation receives the renderers' reports and relays them to
// the one observer registered with it (the engine wrapper).
#pragma once

#include <cstdint>

#include "velmo_tovu_rendering.h"

namespace velmo {
namespace tovu {

class VideoFrameRendererObserver {
 public:
  virtual ~VideoFrameRendererObserver() = default;
  // Called on the video thread with the rendering's locks held (see
  // tovu_rtc_rendering_impl.h): return quickly, never call back into the
  // rendering. config is valid only during the call.
  virtual void OnFirstVideoFrameReceived(const TovuRtcVideoFrameConfig* config, int32_t width, int32_t height) = 0;
};

}  // namespace tovu
}  // namespace velmo
