#include "bridges/media_frame_lengths.h"

#include "tovu_bridge_runtime.h"

namespace velmo {
namespace tovu {
namespace rtc {

uint32_t audioFrameByteLength(const ::velmo::rtc::AudioFrame& frame) {
  if (!frame.buffer) return 0;
  return bridge::productLength(frame.bytesPerSample, frame.channels, frame.samplesPerChannel);
}

void videoPlaneLengths(const ::velmo::rtc::VideoFrame& frame, uint32_t lengths[3]) {
  // Two 32-bit factors cannot overflow 64 bits; halving before the cap keeps
  // a chroma plane exact when the luma plane alone passes 4 GiB.
  const int64_t height = frame.height;
  lengths[0] = bridge::clampLength(frame.yStride * height);
  lengths[1] = bridge::clampLength(frame.uStride * height / 2);
  lengths[2] = bridge::clampLength(frame.vStride * height / 2);
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
