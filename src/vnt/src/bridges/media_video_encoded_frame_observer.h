// The encoded video frame bridge of the media engine: each received encoded
// frame becomes one event with the image as raw buffer 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gen/VideoEncodedFrameObserverGen.h"

namespace velmo {
namespace tovu {
namespace rtc {

class VideoEncodedFrameObserver : public VideoEncodedFrameObserverGen {
 public:
  VideoEncodedFrameObserver();
  ~VideoEncodedFrameObserver() override;

  bool onEncodedVideoFrameReceived(uint32_t uid, const uint8_t* imageBuffer, size_t length,
                                   const ::velmo::rtc::VideoEncodedFrameInfo& videoEncodedFrameInfo) override;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
