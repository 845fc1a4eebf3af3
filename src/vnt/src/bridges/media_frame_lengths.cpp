#include "bridges/media_frame_lengths.h"

#include <limits>

namespace velmo {
namespace tovu {

namespace {

constexpr int64_t kMaxLength = std::numeric_limits<uint32_t>::max();

// a x b for non-negative factors, saturating instead of overflowing.
int64_t saturatingProduct(int64_t a, int64_t b) {
  if (a == 0 || b == 0) return 0;
  if (a > std::numeric_limits<int64_t>::max() / b) return std::numeric_limits<int64_t>::max();
  return a * b;
}

}  // namespace

uint32_t bufferLengthOf(int64_t a, int64_t b, int64_t c) {
  if (a < 0 || b < 0 || c < 0) return 0;
  const int64_t bytes = saturatingProduct(saturatingProduct(a, b), c);
  return static_cast<uint32_t>(bytes > kMaxLength ? kMaxLength : bytes);
}

uint32_t audioFrameByteLength(const velmo::rtc::AudioFrame& frame) {
  if (!frame.buffer) return 0;
  return bufferLengthOf(frame.bytesPerSample, frame.channels, frame.samplesPerChannel);
}

void videoPlaneLengths(const velmo::rtc::VideoFrame& frame, uint32_t lengths[3]) {
  lengths[0] = bufferLengthOf(frame.yStride, frame.height);
  // Halved before the cap: a chroma plane of a frame whose luma plane passes
  // 4 GiB still gets its own length right.
  const auto half = [&](int stride) -> uint32_t {
    if (stride < 0 || frame.height < 0) return 0;
    const int64_t bytes = static_cast<int64_t>(stride) * frame.height / 2;
    return static_cast<uint32_t>(bytes > kMaxLength ? kMaxLength : bytes);
  };
  lengths[1] = half(frame.uStride);
  lengths[2] = half(frame.vStride);
}

}  // namespace tovu
}  // namespace velmo
