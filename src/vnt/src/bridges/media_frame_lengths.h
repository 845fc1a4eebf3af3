// Byte counts of the raw buffers that the frame observers hand to caller
// handlers beside each event.
//
// The counts come from fields the SDK fills in, so they are computed in 64
// bits: a product of 32-bit fields must not overflow (that would be undefined
// and could yield any length). A negative field describes no memory and gives
// 0; a count past 32 bits is capped at the largest 32-bit length, which still
// lies inside the memory the frame claims.
#pragma once

#include <cstdint>

#include "sdk/gen/velmo_records.h"

namespace velmo {
namespace tovu {

// Length of one raw buffer from a product of frame fields.
uint32_t bufferLengthOf(int64_t a, int64_t b, int64_t c = 1);

// bytesPerSample x channels x samplesPerChannel; 0 without samples.
uint32_t audioFrameByteLength(const velmo::rtc::AudioFrame& frame);

// The Y, U and V plane lengths: yStride x height, uStride x height / 2 and
// vStride x height / 2 (halves truncated).
void videoPlaneLengths(const velmo::rtc::VideoFrame& frame, uint32_t lengths[3]);

}  // namespace tovu
}  // namespace velmo
