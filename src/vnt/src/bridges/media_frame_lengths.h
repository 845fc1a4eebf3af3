// Byte counts of the raw buffers that the frame observers hand to caller
// handlers beside each event. They come from fields the SDK fills in, so they
// follow the bridges' shared length rules: no overflow, never negative, capped
// at the largest 32-bit length.
#pragma once

#include <cstdint>

#include "sdk/gen/velmo_records.h"

namespace velmo {
namespace tovu {
namespace rtc {

// bytesPerSample x channels x samplesPerChannel; 0 without a buffer.
uint32_t audioFrameByteLength(const ::velmo::rtc::AudioFrame& frame);

// The Y, U and V plane lengths: yStride x height, uStride x height / 2 and
// vStride x height / 2 (halves truncated).
void videoPlaneLengths(const ::velmo::rtc::VideoFrame& frame, uint32_t lengths[3]);

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
