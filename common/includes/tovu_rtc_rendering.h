// The C++ face of the rendering: the handle class that CreateTovuRtcRendering
// returns and the delegate interface that hosts implement to receive every
// frame of a stream.
#pragma once

#include <cstdint>

#include "tovu_export.h"
#include "velmo_tovu_rendering.h"

namespace velmo {
namespace rtc {
struct VideoFrame;
}  // namespace rtc

namespace tovu {

// Implemented by the host; the library never owns or deletes a delegate.
class TOVU_API VideoFrameObserverDelegate {
 public:
  VideoFrameObserverDelegate() {}
  VideoFrameObserverDelegate(const VideoFrameObserverDelegate&) {}
  VideoFrameObserverDelegate& operator=(const VideoFrameObserverDelegate&) { return *this; }
  virtual ~VideoFrameObserverDelegate();

  // Runs on the SDK's video thread with the rendering's locks held: it must
  // return without calling into the rendering. videoFrame is the SDK's own
  // record and config the stream's config as the library holds it, both
  // valid only during the call. resize: the size differs from the previous
  // frame passed on (the first frame is compared with 0 by 0).
  virtual void OnVideoFrameReceived(const velmo::rtc::VideoFrame* videoFrame, const TovuRtcVideoFrameConfig* config,
                                    bool resize) = 0;
};

class TOVU_API TovuRtcRendering {
 public:
  TovuRtcRendering() {}
  TovuRtcRendering(const TovuRtcRendering&) {}
  TovuRtcRendering& operator=(const TovuRtcRendering&) { return *this; }
  virtual ~TovuRtcRendering();

  // The new delegate id (1 or more), -1 when refused (null config or
  // delegate, mode 2, a cached stream), -7 without rendering.
  virtual int32_t AddVideoFrameObserverDelegate(const TovuRtcVideoFrameConfig* config,
                                                VideoFrameObserverDelegate* delegate) = 0;
  // -1 and unknown ids are ignored.
  virtual void RemoveVideoFrameObserverDelegate(const int32_t* delegateId) = 0;
  virtual void AddVideoFrameCacheKey(const TovuRtcVideoFrameConfig* config) = 0;
  virtual void RemoveVideoFrameCacheKey(const TovuRtcVideoFrameConfig* config) = 0;
  // TOVU_FRAME_CACHE_OK, TOVU_FRAME_CACHE_GEOMETRY or TOVU_FRAME_CACHE_NOTHING.
  virtual int32_t GetVideoFrameCache(const TovuRtcVideoFrameConfig* config, TovuRtcVideoFrame* frame,
                                     bool* isNewFrame) = 0;
  // Hosts never need to call it: the engine initialises its rendering when
  // the SDK engine initialises.
  virtual void Initialize() = 0;

  // A new handle on the rendering of apiEngine; see CreateTovuRtcRendering.
  static TovuRtcRendering* Create(void* apiEngine);
};

}  // namespace tovu
}  // namespace velmo
