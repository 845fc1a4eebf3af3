// The handle hosts hold: forwards to the engine's rendering while the engine
// lives and answers as a handle without rendering afterwards.
#pragma once

#include <memory>

#include "tovu_rtc_rendering.h"

namespace velmo {
namespace tovu {

class TovuRtcRenderingImpl;

class TovuRtcRenderingProxy final : public TovuRtcRendering {
 public:
  explicit TovuRtcRenderingProxy(std::weak_ptr<TovuRtcRenderingImpl> impl) : impl_(std::move(impl)) {}

  int32_t AddVideoFrameObserverDelegate(const TovuRtcVideoFrameConfig* config,
                                        VideoFrameObserverDelegate* delegate) override;
  void RemoveVideoFrameObserverDelegate(const int32_t* delegateId) override;
  void AddVideoFrameCacheKey(const TovuRtcVideoFrameConfig* config) override;
  void RemoveVideoFrameCacheKey(const TovuRtcVideoFrameConfig* config) override;
  int32_t GetVideoFrameCache(const TovuRtcVideoFrameConfig* config, TovuRtcVideoFrame* frame,
                             bool* isNewFrame) override;
  // The engine initialises its rendering itself; hosts cannot.
  void Initialize() override {}

 private:
  // Not an owner: the engine's destruction empties it.
  const std::weak_ptr<TovuRtcRenderingImpl> impl_;
};

}  // namespace tovu
}  // namespace velmo
