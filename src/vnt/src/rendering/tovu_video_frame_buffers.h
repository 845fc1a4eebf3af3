// Frame conversion and copy between the SDK's frame record, the cache and
// the host's record, with the plane sizes every copy is bounded by.
#pragma once

#include <cstdint>
#include <memory>

#include "velmo_tovu_rendering.h"

namespace velmo {
namespace rtc {
struct VideoFrame;
}  // namespace rtc

namespace tovu {

// Planes above this size are not described: it keeps every size the 32-bit
// arithmetic of the record's fields could express, and nothing beyond.
constexpr int64_t kMaxVideoPlaneBytes = INT32_MAX;

// Byte sizes of a record's planes for pixel format `pixelType` (1: Y
// yStride x height, U uStride x height / 2, V vStride x height / 2; 4: Y
// width x height x 4; other formats: no planes), alpha width x height when
// the record has an alpha buffer, and its metadata size.
struct VideoFrameSizes {
  int64_t y = 0;
  int64_t u = 0;
  int64_t v = 0;
  int64_t alpha = 0;
  int64_t metadata = 0;
};

// False, with `out` all zero, when the record's planes cannot be described:
// a negative width, height, stride or metadata size, or a plane larger than
// kMaxVideoPlaneBytes.
bool describeVideoFrame(const TovuRtcVideoFrame& frame, int32_t pixelType, VideoFrameSizes* out);

// The buffers a cache owns for its frame: Y, U, V, metadata, alpha.
class VideoFrameBuffers {
 public:
  enum Plane { kY, kU, kV, kMetadata, kAlpha, kPlaneCount };

  // Gives `plane` a buffer of exactly `size` bytes, or none for 0, keeping
  // the one it has when the size is unchanged. Contents are not initialised.
  // Null when there is no buffer (size 0, or it could not be allocated).
  uint8_t* resize(Plane plane, int64_t size);
  int64_t size(Plane plane) const { return buffers_[plane].size; }

 private:
  struct Buffer {
    std::unique_ptr<uint8_t[]> data;
    int64_t size = 0;
  };
  Buffer buffers_[kPlaneCount];
};

// The SDK's frame as a record: header fields and plane addresses (not the
// pixels); matrix only for a texture frame, else zero.
void ConvertVideoFrame(const velmo::rtc::VideoFrame& in, TovuRtcVideoFrame* out);

// Copies `src` into `dst`: with copyData the planes, metadata and alpha
// (src's alpha, or opaque 255 when src has none and dst has one), else the
// plane addresses; then the header. With `managed`, dst's buffers are
// managed's, resized to src's sizes; without, dst's own buffers are used and
// nothing is written past the sizes dst's record implies for src's format
// (metadata only when it fits in dst's metadata_size). False, with nothing
// copied, when src's planes cannot be described.
bool CopyVideoFrame(const TovuRtcVideoFrame& src, TovuRtcVideoFrame* dst, bool copyData, VideoFrameBuffers* managed);

}  // namespace tovu
}  // namespace velmo
