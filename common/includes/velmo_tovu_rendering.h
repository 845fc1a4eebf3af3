/*
 * velmo_tovu rendering: receive the SDK's decoded video frames without JSON.
 *
 * Plain C. A host makes a rendering handle from an API engine
 * (CreateTovuRtcRendering), registers a cache key for a stream and polls the
 * stream's latest frame into its own planes (GetVideoFrameCache). Delegates,
 * which are called with every frame of a stream, are registered through the
 * C++ interface in tovu_rtc_rendering.h.
 */
#ifndef VELMO_TOVU_RENDERING_H_
#define VELMO_TOVU_RENDERING_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "tovu_export.h"

#define TOVU_VIDEO_CHANNEL_ID_SIZE 512

/* Video source types of the SDK that the rendering compares itself. */
#define TOVU_VIDEO_SOURCE_MEDIA_PLAYER 5
#define TOVU_VIDEO_SOURCE_REMOTE 9
#define TOVU_VIDEO_SOURCE_TRANSCODED 10

/* Pixel formats whose planes are copied into a host's record. */
#define TOVU_VIDEO_PIXEL_I420 1 /* Y plane, then U and V planes of half the height */
#define TOVU_VIDEO_PIXEL_FOUR_BYTE 4 /* one plane, four bytes per pixel */

/* Answers of GetVideoFrameCache. */
#define TOVU_FRAME_CACHE_OK 0           /* copied (isNewFrame true) or nothing new (isNewFrame false) */
#define TOVU_FRAME_CACHE_GEOMETRY 1     /* a frame waits; the record now holds the sizes it needs, nothing copied */
#define TOVU_FRAME_CACHE_NOTHING 2      /* no such cached stream, no frame yet, or no rendering */

/* Names one stream. Two configs name the same stream when every field but
 * mode is equal (channelId compared as text). */
typedef struct TovuRtcVideoFrameConfig {
  int32_t type;     /* video source type (9 remote, 5 media player, 10 transcoded, ...) */
  int32_t format;   /* pixel format wanted: TOVU_VIDEO_PIXEL_I420 or TOVU_VIDEO_PIXEL_FOUR_BYTE */
  uint32_t uid;     /* remote uid for type 9, media player id for type 5, else 0 */
  char channelId[TOVU_VIDEO_CHANNEL_ID_SIZE]; /* compared only with remote frames that name a channel; never read past the field */
  int32_t mode;     /* delegates: 0 replaces the stream's delegates, 2 is refused, other values add */
  uint32_t position;/* observed frame position reported to the SDK */
} TovuRtcVideoFrameConfig;

/* One frame. In GetVideoFrameCache the host owns the record and its planes;
 * the library writes into them and never past the sizes the record implies:
 * format 1: yStride x height, uStride x height / 2, vStride x height / 2;
 * format 4: width x height x 4 in yBuffer; alpha: width x height;
 * metadata: metadata_size bytes (on entry the capacity of metadata_buffer, a
 * negative value counting as 0). A null buffer is skipped; a null
 * metadata_buffer means no metadata is wanted. */
typedef struct TovuRtcVideoFrame {
  int32_t type;
  int32_t width;
  int32_t height;
  int32_t yStride;
  int32_t uStride;
  int32_t vStride;
  uint8_t* yBuffer;
  uint8_t* uBuffer;
  uint8_t* vBuffer;
  int32_t rotation;
  int64_t renderTimeMs;
  int32_t avsync_type;
  uint8_t* metadata_buffer;
  int32_t metadata_size;
  float matrix[16];
  uint8_t* alphaBuffer;
} TovuRtcVideoFrame;

/* The layout is part of the binary interface, the same on 64-bit Linux and
 * Windows. */
#if defined(__cplusplus)
#  define TOVU_LAYOUT_CHECK(cond, name) static_assert(cond, #name)
#else
#  define TOVU_LAYOUT_CHECK(cond, name) typedef char tovu_layout_check_##name[(cond) ? 1 : -1]
#endif
TOVU_LAYOUT_CHECK(sizeof(void*) == 8, pointers_are_64_bit);
TOVU_LAYOUT_CHECK(offsetof(TovuRtcVideoFrameConfig, format) == 4, config_format);
TOVU_LAYOUT_CHECK(offsetof(TovuRtcVideoFrameConfig, uid) == 8, config_uid);
TOVU_LAYOUT_CHECK(offsetof(TovuRtcVideoFrameConfig, channelId) == 12, config_channelId);
TOVU_LAYOUT_CHECK(offsetof(TovuRtcVideoFrameConfig, mode) == 524, config_mode);
TOVU_LAYOUT_CHECK(offsetof(TovuRtcVideoFrameConfig, position) == 528, config_position);
TOVU_LAYOUT_CHECK(sizeof(TovuRtcVideoFrameConfig) == 532, config_size);
TOVU_LAYOUT_CHECK(offsetof(TovuRtcVideoFrame, width) == 4, frame_width);
TOVU_LAYOUT_CHECK(offsetof(TovuRtcVideoFrame, height) == 8, frame_height);
TOVU_LAYOUT_CHECK(offsetof(TovuRtcVideoFrame, yStride) == 12, frame_yStride);
TOVU_LAYOUT_CHECK(offsetof(TovuRtcVideoFrame, uStride) == 16, frame_uStride);
TOVU_LAYOUT_CHECK(offsetof(TovuRtcVideoFrame, vStride) == 20, frame_vStride);
TOVU_LAYOUT_CHECK(offsetof(TovuRtcVideoFrame, yBuffer) == 24, frame_yBuffer);
TOVU_LAYOUT_CHECK(offsetof(TovuRtcVideoFrame, uBuffer) == 32, frame_uBuffer);
TOVU_LAYOUT_CHECK(offsetof(TovuRtcVideoFrame, vBuffer) == 40, frame_vBuffer);
TOVU_LAYOUT_CHECK(offsetof(TovuRtcVideoFrame, rotation) == 48, frame_rotation);
TOVU_LAYOUT_CHECK(offsetof(TovuRtcVideoFrame, renderTimeMs) == 56, frame_renderTimeMs);
TOVU_LAYOUT_CHECK(offsetof(TovuRtcVideoFrame, avsync_type) == 64, frame_avsync_type);
TOVU_LAYOUT_CHECK(offsetof(TovuRtcVideoFrame, metadata_buffer) == 72, frame_metadata_buffer);
TOVU_LAYOUT_CHECK(offsetof(TovuRtcVideoFrame, metadata_size) == 80, frame_metadata_size);
TOVU_LAYOUT_CHECK(offsetof(TovuRtcVideoFrame, matrix) == 84, frame_matrix);
TOVU_LAYOUT_CHECK(offsetof(TovuRtcVideoFrame, alphaBuffer) == 152, frame_alphaBuffer);
TOVU_LAYOUT_CHECK(sizeof(TovuRtcVideoFrame) == 160, frame_size);
#undef TOVU_LAYOUT_CHECK

/* The rendering handle: velmo::tovu::TovuRtcRendering in C++, opaque in C. */
#if defined(__cplusplus)
namespace velmo {
namespace tovu {
class TovuRtcRendering;
}  // namespace tovu
}  // namespace velmo
typedef velmo::tovu::TovuRtcRendering TovuRtcRenderingHandle;
#else
typedef struct TovuRtcRendering TovuRtcRenderingHandle;
#endif

TOVU_BEGIN_C

/* Starting point for a config: type 0, format 1, uid 0, empty channel, mode 0, position 6. */
TOVU_API extern const TovuRtcVideoFrameConfig EmptyTovuRtcVideoFrameConfig;

/* A new handle on the rendering of apiEngine (a live engine from
 * CreateTovuApiEngine or createTovuRtcEngine). Any other pointer, null
 * included, gives a handle without rendering. Valid while the engine lives;
 * after that it behaves as a handle without rendering until it is freed. */
TOVU_API TovuRtcRenderingHandle* CreateTovuRtcRendering(void* apiEngine);
/* Frees the handle only; keys and delegates stay with the engine. Null is ignored. */
TOVU_API void FreeTovuRtcRendering(TovuRtcRenderingHandle* rendering);
TOVU_API void AddVideoFrameCacheKey(TovuRtcRenderingHandle* rendering, const TovuRtcVideoFrameConfig* config);
TOVU_API void RemoveVideoFrameCacheKey(TovuRtcRenderingHandle* rendering, const TovuRtcVideoFrameConfig* config);
/* Copies the newest frame of the stream into the host's record. Answers,
 * the first rule that applies:
 * - TOVU_FRAME_CACHE_NOTHING (2), writing nothing: a null argument, no
 *   rendering, no cache key for the stream, or no frame yet;
 * - TOVU_FRAME_CACHE_OK (0) with *isNewFrame false, writing nothing else: no
 *   frame has arrived since the last one copied;
 * - TOVU_FRAME_CACHE_GEOMETRY (1) when the record's width, height, yStride,
 *   uStride or vStride differs from the frame's, or when the frame has
 *   metadata and the record's metadata_buffer is not null but its
 *   metadata_size is below the frame's metadata size. The record then takes
 *   the frame's width, height and strides and, in the second case, the
 *   frame's metadata size in metadata_size; nothing else is written
 *   (*isNewFrame included). The frame stays new: the host sizes its buffers
 *   from the record and polls again;
 * - otherwise TOVU_FRAME_CACHE_OK (0) with *isNewFrame true: the planes, the
 *   alpha plane and, when metadata_buffer is not null, all of the metadata
 *   are copied into the host's buffers, and every header field, metadata_size
 *   included, takes the frame's value.
 * A host may start from a zeroed record and size its buffers from each
 * answer 1. */
TOVU_API int32_t GetVideoFrameCache(TovuRtcRenderingHandle* rendering, const TovuRtcVideoFrameConfig* config,
                                    TovuRtcVideoFrame* frame, bool* isNewFrame);

TOVU_END_C

#endif /* VELMO_TOVU_RENDERING_H_ */
