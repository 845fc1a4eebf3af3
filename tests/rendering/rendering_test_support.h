// Frames the rendering tests build themselves, and recording stand-ins for
// the host's delegates and the engine's first-frame observer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rendering/tovu_video_frame_renderer_observer.h"
#include "sdk/gen/velmo_records.h"
#include "tovu_rtc_rendering.h"

namespace rendering_test {

// Starts from EmptyTovuRtcVideoFrameConfig. strncpy copies at most size - 1 bytes, so the last
// byte of channelId keeps the value the empty config gave it. Mode defaults to 1 and position to
// 6.
inline TovuRtcVideoFrameConfig makeConfig(int32_t type, int32_t format, uint32_t uid, const char* channel = "",
                                          int32_t mode = 1, uint32_t position = 6) {
  TovuRtcVideoFrameConfig config = EmptyTovuRtcVideoFrameConfig;
  config.type = type;
  config.format = format;
  config.uid = uid;
  std::strncpy(config.channelId, channel, sizeof(config.channelId) - 1);
  config.mode = mode;
  config.position = position;
  return config;
}

// An SDK frame with planes it owns, each filled with its own byte value.
struct TestFrame {
  // Type 1 is planar: chroma strides are half the width rounded up, and chroma planes have half
  // the rows. For width 5 and height 2, yStride is 5 (10 bytes), and uStride and vStride are 3 (3
  // bytes each). Type 4 keeps 4 bytes per pixel in the Y plane only. Any other type gets no colour
  // planes.
  TestFrame(int type, int width, int height, bool alpha = false, int metadataSize = 0) {
    frame.type = type;
    frame.width = width;
    frame.height = height;
    if (type == 1) {
      frame.yStride = width;
      frame.uStride = (width + 1) / 2;
      frame.vStride = (width + 1) / 2;
      y.assign(static_cast<size_t>(frame.yStride) * height, 0x11);
      u.assign(static_cast<size_t>(frame.uStride) * height / 2, 0x22);
      v.assign(static_cast<size_t>(frame.vStride) * height / 2, 0x33);
    } else if (type == 4) {
      frame.yStride = width * 4;
      y.assign(static_cast<size_t>(width) * height * 4, 0x44);
    }
    if (alpha) a.assign(static_cast<size_t>(width) * height, 0x55);
    if (metadataSize > 0) meta.assign(static_cast<size_t>(metadataSize), 0x66);
    frame.metadata_size = metadataSize;
    frame.rotation = 90;
    frame.renderTimeMs = 123456789012LL;
    frame.avsync_type = 3;
    attach();
  }
  // Points the frame at the vectors, with null for each empty one. The frame holds raw pointers,
  // so a copied TestFrame or a reassigned vector needs attach() again.
  void attach() {
    frame.yBuffer = y.empty() ? nullptr : y.data();
    frame.uBuffer = u.empty() ? nullptr : u.data();
    frame.vBuffer = v.empty() ? nullptr : v.data();
    frame.alphaBuffer = a.empty() ? nullptr : a.data();
    frame.metadata_buffer = meta.empty() ? nullptr : meta.data();
  }

  velmo::rtc::VideoFrame frame;
  std::vector<uint8_t> y, u, v, a, meta;
};

// A host record with planes of the sizes the record's geometry implies (plus
// guard bytes that must stay untouched).
struct HostFrame {
  static constexpr size_t kGuard = 16;
  static constexpr uint8_t kGuardByte = 0xEE;

  // Reads width, height and strides already in `record`, so these must be set first. Each plane
  // gets kGuard extra bytes of 0xEE. A zero-sized plane, and alpha unless asked for, get a null
  // pointer. For format 1 with yStride 4, uStride 2 and height 2, Y has 8 + 16 bytes and U has 2 +
  // 16.
  void size(int32_t format, bool alpha = false, int32_t metadataCapacity = 0) {
    const size_t height = static_cast<size_t>(record.height);
    size_t ySize = 0, uSize = 0, vSize = 0;
    if (format == 1) {
      ySize = static_cast<size_t>(record.yStride) * height;
      uSize = static_cast<size_t>(record.uStride) * height / 2;
      vSize = static_cast<size_t>(record.vStride) * height / 2;
    } else if (format == 4) {
      ySize = static_cast<size_t>(record.width) * height * 4;
    }
    y.assign(ySize + kGuard, kGuardByte);
    u.assign(uSize + kGuard, kGuardByte);
    v.assign(vSize + kGuard, kGuardByte);
    a.assign(alpha ? static_cast<size_t>(record.width) * height + kGuard : 0, kGuardByte);
    meta.assign(static_cast<size_t>(metadataCapacity) + kGuard, kGuardByte);
    record.yBuffer = ySize ? y.data() : nullptr;
    record.uBuffer = uSize ? u.data() : nullptr;
    record.vBuffer = vSize ? v.data() : nullptr;
    record.alphaBuffer = alpha ? a.data() : nullptr;
    // The metadata buffer is always given, with its capacity in metadata_size, even when the
    // capacity is 0.
    record.metadata_buffer = meta.data();
    record.metadata_size = metadataCapacity;
  }
  // True when no byte past a plane's size was written.
  bool guardsIntact() const {
    // Only the final kGuard bytes of each vector are checked. Vectors shorter than that, such as
    // an alpha plane never asked for, are skipped.
    for (const auto* plane : {&y, &u, &v, &a, &meta}) {
      if (plane->size() < kGuard) continue;
      for (size_t i = plane->size() - kGuard; i < plane->size(); ++i) {
        if ((*plane)[i] != kGuardByte) return false;
      }
    }
    return true;
  }

  TovuRtcVideoFrame record{};
  std::vector<uint8_t> y, u, v, a, meta;
};

// True for n == 0.
inline bool allBytes(const uint8_t* p, size_t n, uint8_t value) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != value) return false;
  }
  return true;
}

// The config is copied because the pointer passed to the delegate may not outlive the call. The
// frame is kept only as an address, for identity checks.
struct DelegateCall {
  const velmo::rtc::VideoFrame* frame;
  TovuRtcVideoFrameConfig config;
  bool resize;
};

class RecordingDelegate : public velmo::tovu::VideoFrameObserverDelegate {
 public:
  void OnVideoFrameReceived(const velmo::rtc::VideoFrame* videoFrame, const TovuRtcVideoFrameConfig* config,
                            bool resize) override {
    calls.push_back({videoFrame, *config, resize});
  }
  std::vector<DelegateCall> calls;
};

struct FirstFrame {
  TovuRtcVideoFrameConfig config;
  int32_t width;
  int32_t height;
};

// Copies each reported config and size, in call order.
class RecordingObserver : public velmo::tovu::VideoFrameRendererObserver {
 public:
  void OnFirstVideoFrameReceived(const TovuRtcVideoFrameConfig* config, int32_t width, int32_t height) override {
    reports.push_back({*config, width, height});
  }
  std::vector<FirstFrame> reports;
};

}  // namespace rendering_test
