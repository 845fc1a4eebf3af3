// The renderers: one per stream. Each picks its own stream's frames out of
// every frame callback and either keeps the latest frame for polling
// (CacheableVideoFrameRenderer) or hands each frame to the host's delegates
// (NormalVideoFrameRenderer). Both report the stream's first frame to their
// VideoFrameRendererObserver.
//
// Locks: the rendering implementation calls every operation here with its
// renderers mutex held; a renderer's own mutex_ is always the inner lock, and
// inside it only the observer's lock or the delegate-id lock is taken.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "rendering/tovu_video_frame_buffers.h"
#include "rendering/tovu_video_frame_renderer_observer.h"
#include "sdk/gen/velmo_event_interfaces.h"
#include "tovu_rtc_rendering.h"

namespace velmo {
namespace tovu {

// Hands out delegate ids: positive, never reused, shared by every renderer
// of the process. Once the int32 range is used up it answers -1 for good
// rather than wrap into ids that may still be live.
class DelegateIdSource {
 public:
  explicit DelegateIdSource(int32_t lastId = 0) : last_id_(lastId) {}
  DelegateIdSource(const DelegateIdSource&) = delete;
  DelegateIdSource& operator=(const DelegateIdSource&) = delete;

  int32_t next();

 private:
  std::mutex mutex_;
  int32_t last_id_;
};

// The one source behind every renderer of the process.
DelegateIdSource& processDelegateIds();

class VideoFrameRenderer : public velmo::rtc::IVideoFrameObserver {
 public:
  enum class Kind { kCache, kDelegates };

  VideoFrameRenderer(Kind kind, const TovuRtcVideoFrameConfig& config, VideoFrameRendererObserver* observer);
  ~VideoFrameRenderer() override = default;
  VideoFrameRenderer(const VideoFrameRenderer&) = delete;
  VideoFrameRenderer& operator=(const VideoFrameRenderer&) = delete;

  bool onCaptureVideoFrame(int sourceType, velmo::rtc::VideoFrame& videoFrame) final;
  bool onPreEncodeVideoFrame(int sourceType, velmo::rtc::VideoFrame& videoFrame) final;
  bool onMediaPlayerVideoFrame(velmo::rtc::VideoFrame& videoFrame, int mediaPlayerId) final;
  bool onRenderVideoFrame(const char* channelId, uint32_t remoteUid, velmo::rtc::VideoFrame& videoFrame) final;
  bool onTranscodedVideoFrame(velmo::rtc::VideoFrame& videoFrame) final;
  int getVideoFrameProcessMode() final { return 0; }
  int getVideoFormatPreference() final { return config_.format; }
  bool getRotationApplied() final { return true; }
  bool getMirrorApplied() final { return false; }
  uint32_t getObservedFramePosition() final { return config_.position; }
  bool isExternal() final { return true; }

  // A frame of this renderer's stream; called with mutex_ held.
  virtual void ProcessFrame(velmo::rtc::VideoFrame& frame) = 0;

  Kind kind() const { return kind_; }
  const TovuRtcVideoFrameConfig& config() const { return config_; }
  // The next frame counts as the stream's first again (remote streams after
  // a channel is left).
  void ClearFirstFrameDelivered();
  bool FirstFrameDelivered();

 protected:
  std::mutex mutex_;
  const TovuRtcVideoFrameConfig config_;
  bool first_frame_delivered_ = false;   // guarded by mutex_
  VideoFrameRendererObserver* const observer_;  // not owned; may be null

 private:
  // Whether a frame belongs to this stream; counts and (ten times at most)
  // logs frames of another pixel format. Called with mutex_ held.
  bool FilterFrame(int pixelType, int sourceType, uint32_t uid, const char* channelId);
  bool HandleFrame(velmo::rtc::VideoFrame& frame, int sourceType, uint32_t uid, const char* channelId);

  const Kind kind_;
  int32_t mismatch_count_ = 0;  // saturates; guarded by mutex_
};

class CacheableVideoFrameRenderer final : public VideoFrameRenderer {
 public:
  CacheableVideoFrameRenderer(const TovuRtcVideoFrameConfig& config, VideoFrameRendererObserver* observer);
  ~CacheableVideoFrameRenderer() override;

  // TOVU_FRAME_CACHE_OK, _GEOMETRY or _NOTHING (see velmo_tovu_rendering.h);
  // frame and isNewFrame must not be null.
  int32_t GetVideoFrameCache(TovuRtcVideoFrame* frame, bool* isNewFrame);

  void ProcessFrame(velmo::rtc::VideoFrame& frame) override;

 private:
  bool has_cached_frame_ = false;
  TovuRtcVideoFrame cached_frame_{};  // its buffers are cached_buffers_'
  VideoFrameBuffers cached_buffers_;
  bool has_new_frame_ = false;
  bool first_frame_reported_ = false;  // the report happens once in the renderer's life
  int32_t rejected_count_ = 0;         // frames whose planes could not be described; saturates
};

class NormalVideoFrameRenderer final : public VideoFrameRenderer {
 public:
  NormalVideoFrameRenderer(const TovuRtcVideoFrameConfig& config, VideoFrameRendererObserver* observer,
                           DelegateIdSource& ids = processDelegateIds());
  ~NormalVideoFrameRenderer() override;

  // The new delegate id, or -1 when no id is left. A config whose mode is 0
  // replaces every delegate the renderer has.
  int32_t AddVideoFrameObserverDelegate(const TovuRtcVideoFrameConfig& config, VideoFrameObserverDelegate* delegate);
  // The number of delegates left.
  int32_t RemoveVideoFrameObserverDelegate(int32_t delegateId);

  void ProcessFrame(velmo::rtc::VideoFrame& frame) override;

 private:
  DelegateIdSource& ids_;
  std::map<int32_t, VideoFrameObserverDelegate*> delegates_;  // by id, so in the order they were added
  int32_t last_width_ = 0;
  int32_t last_height_ = 0;
};

}  // namespace tovu
}  // namespace velmo
