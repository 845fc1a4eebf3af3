/*
 * Computes the byte size of each plane of a video frame record and uses those sizes to bound every
 * copy between records. describeVideoFrame turns width, height and strides into per-plane sizes,
 * each capped at kMaxVideoPlaneBytes. CopyVideoFrame describes the source first. It then sizes the
 * destination, either by resizing a VideoFrameBuffers cache to match or by describing the
 * destination's own record, and copies at most the smaller of the two sizes for each plane.
 * ConvertVideoFrame copies only header fields and plane addresses, so its result points into the
 * SDK frame's memory.
 */
#include "rendering/tovu_video_frame_buffers.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "sdk/gen/velmo_records.h"

namespace velmo {
namespace tovu {

namespace {

// Sizes from 0 up to and including kMaxVideoPlaneBytes are accepted.
bool fits(int64_t size) { return size >= 0 && size <= kMaxVideoPlaneBytes; }

void copyBytes(uint8_t* dst, int64_t dstSize, const uint8_t* src, int64_t srcSize) {
  // Copies the smaller of the two sizes, so a destination smaller than the source gets a truncated
  // copy and a larger one keeps its tail bytes untouched. A null pointer on either side, or a
  // non-positive count, copies nothing.
  const int64_t n = std::min(dstSize, srcSize);
  if (dst && src && n > 0) std::memcpy(dst, src, static_cast<size_t>(n));
}

}  // namespace

bool describeVideoFrame(const TovuRtcVideoFrame& frame, int32_t pixelType, VideoFrameSizes* out) {
  *out = VideoFrameSizes{};
  // The sizes are built in a local and published to out only after every check passes, so an early
  // false leaves out all zero.
  VideoFrameSizes sizes;
  if (frame.metadata_size < 0) return false;
  sizes.metadata = frame.metadata_size;
  // Only these two formats get plane and alpha sizes; any other pixel type describes metadata
  // alone and still succeeds.
  if (pixelType == TOVU_VIDEO_PIXEL_I420 || pixelType == TOVU_VIDEO_PIXEL_FOUR_BYTE) {
    if (frame.width < 0 || frame.height < 0) return false;
    const int64_t height = frame.height;
    const int64_t pixels = static_cast<int64_t>(frame.width) * height;  // < 2^62
    if (pixelType == TOVU_VIDEO_PIXEL_I420) {
      if (frame.yStride < 0 || frame.uStride < 0 || frame.vStride < 0) return false;
      // Example: yStride 640, uStride 320, height 480 gives y = 307200 and u = v = 320 * 480 / 2 =
      // 76800; the halving applies to the product, so height 481 gives u = 76960.
      sizes.y = frame.yStride * height;
      sizes.u = frame.uStride * height / 2;
      sizes.v = frame.vStride * height / 2;
    } else {
      // Checked before multiplying, which keeps pixels * 4 from overflowing int64 and within the
      // cap; 1920x1080 gives 2073600 pixels and y = 8294400.
      if (pixels > kMaxVideoPlaneBytes / 4) return false;
      sizes.y = pixels * 4;
    }
    // Alpha is one byte per pixel, width x height whatever the strides, and only for a record that
    // carries an alpha buffer.
    if (frame.alphaBuffer) sizes.alpha = pixels;
  }
  // The I420 products have no earlier bound, so this is where an oversized stride or height fails.
  if (!fits(sizes.y) || !fits(sizes.u) || !fits(sizes.v) || !fits(sizes.alpha)) return false;
  *out = sizes;
  return true;
}

uint8_t* VideoFrameBuffers::resize(Plane plane, int64_t size) {
  Buffer& buffer = buffers_[plane];
  // The allocation is reused only when it exists and matches exactly; any change, shrinking
  // included, frees and reallocates, so size() equals the allocated length or 0.
  if (buffer.size == size && buffer.data) return buffer.data.get();
  buffer.data.reset();
  // Cleared before allocating so that a zero-size or failed request leaves an empty buffer, not
  // the old one with a stale size.
  buffer.size = 0;
  if (size > 0) {
    // A buffer that cannot be had stays absent: the copies skip it.
    buffer.data.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
    if (buffer.data) buffer.size = size;
  }
  return buffer.data.get();
}

// Plane pointers are copied as addresses, so out is usable only while in's buffers are.
void ConvertVideoFrame(const velmo::rtc::VideoFrame& in, TovuRtcVideoFrame* out) {
  out->type = in.type;
  out->width = in.width;
  out->height = in.height;
  out->yStride = in.yStride;
  out->uStride = in.uStride;
  out->vStride = in.vStride;
  out->yBuffer = static_cast<uint8_t*>(in.yBuffer);
  out->uBuffer = static_cast<uint8_t*>(in.uBuffer);
  out->vBuffer = static_cast<uint8_t*>(in.vBuffer);
  out->rotation = in.rotation;
  out->renderTimeMs = in.renderTimeMs;
  out->avsync_type = in.avsync_type;
  out->metadata_buffer = static_cast<uint8_t*>(in.metadata_buffer);
  out->metadata_size = in.metadata_size;
  static_assert(sizeof(out->matrix) == sizeof(in.matrix), "both matrices are 4x4");
  // A non-zero textureId marks a texture frame; any other frame gets an all-zero matrix, whatever
  // in holds.
  if (in.textureId != 0) {
    std::memcpy(out->matrix, in.matrix, sizeof(out->matrix));
  } else {
    std::memset(out->matrix, 0, sizeof(out->matrix));
  }
  out->alphaBuffer = static_cast<uint8_t*>(in.alphaBuffer);
}

bool CopyVideoFrame(const TovuRtcVideoFrame& src, TovuRtcVideoFrame* dst, bool copyData, VideoFrameBuffers* managed) {
  VideoFrameSizes from;
  // Describing src first means a src that cannot be described returns false before dst is touched.
  if (!describeVideoFrame(src, src.type, &from)) return false;

  if (copyData) {
    VideoFrameSizes room;
    if (managed) {
      // Each cache plane is resized to exactly src's size, and the room is read back from the
      // cache: 0 for a plane whose allocation failed.
      dst->yBuffer = managed->resize(VideoFrameBuffers::kY, from.y);
      dst->uBuffer = managed->resize(VideoFrameBuffers::kU, from.u);
      dst->vBuffer = managed->resize(VideoFrameBuffers::kV, from.v);
      dst->metadata_buffer = managed->resize(VideoFrameBuffers::kMetadata, from.metadata);
      dst->alphaBuffer = managed->resize(VideoFrameBuffers::kAlpha, from.alpha);
      room.y = managed->size(VideoFrameBuffers::kY);
      room.u = managed->size(VideoFrameBuffers::kU);
      room.v = managed->size(VideoFrameBuffers::kV);
      room.metadata = managed->size(VideoFrameBuffers::kMetadata);
      room.alpha = managed->size(VideoFrameBuffers::kAlpha);
    } else {
      // The host's record says what its buffers hold; a record that cannot
      // be described gets no plane bytes at all.
      TovuRtcVideoFrame shape = *dst;
      // Zeroed in the copy so that a negative metadata_size in dst cannot make describe fail and
      // wipe the plane sizes; dst's metadata room is taken below, with negatives treated as 0.
      shape.metadata_size = 0;
      // Described with src's type because the bytes about to be copied are in src's format; on
      // failure room stays all zero.
      describeVideoFrame(shape, src.type, &room);
      room.metadata = std::max<int64_t>(dst->metadata_size, 0);
    }
    copyBytes(dst->yBuffer, room.y, src.yBuffer, from.y);
    copyBytes(dst->uBuffer, room.u, src.uBuffer, from.u);
    copyBytes(dst->vBuffer, room.v, src.vBuffer, from.v);
    // Cut metadata would read as whole: it goes only where all of it fits.
    if (from.metadata <= room.metadata) copyBytes(dst->metadata_buffer, room.metadata, src.metadata_buffer, from.metadata);
    // With a cache and no src alpha, from.alpha is 0, so the cache holds no alpha buffer and
    // nothing is filled.
    if (src.alphaBuffer) {
      copyBytes(dst->alphaBuffer, room.alpha, src.alphaBuffer, from.alpha);
    } else if (dst->alphaBuffer && room.alpha > 0) {
      std::memset(dst->alphaBuffer, 255, static_cast<size_t>(room.alpha));
    }
  } else {
    // Without copyData, dst only aliases src's memory and managed is not used.
    dst->yBuffer = src.yBuffer;
    dst->uBuffer = src.uBuffer;
    dst->vBuffer = src.vBuffer;
    dst->metadata_buffer = src.metadata_buffer;
    dst->alphaBuffer = src.alphaBuffer;
  }

  // The header is written after the copies because the path without a cache sized dst's room from
  // dst's header as it was before this call.
  dst->type = src.type;
  dst->width = src.width;
  dst->height = src.height;
  dst->yStride = src.yStride;
  dst->uStride = src.uStride;
  dst->vStride = src.vStride;
  dst->rotation = src.rotation;
  dst->renderTimeMs = src.renderTimeMs;
  dst->avsync_type = src.avsync_type;
  dst->metadata_size = src.metadata_size;
  std::memcpy(dst->matrix, src.matrix, sizeof(dst->matrix));
  return true;
}

}  // namespace tovu
}  // namespace velmo
