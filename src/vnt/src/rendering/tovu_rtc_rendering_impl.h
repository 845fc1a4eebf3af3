// The rendering of one API engine: owns one renderer per stream, is the one
// video frame renderer the library registers with the SDK's media engine and
// hands every frame callback to every renderer, and relays the renderers'
// first-frame reports to the one registered VideoFrameRendererObserver (the
// engine wrapper).
//
// Lock order, the only order in which locks here ever nest:
//   media_mutex_ -> renderers_mutex_ -> a renderer's own mutex ->
//   observer_mutex_ (first-frame report) or the process-wide delegate-id lock.
// observer_mutex_ is also taken alone by RegisterVideoFrameRendererObserver.
//
// Rendering handles hold the object by counted reference during a call, so
// the last reference may go on a host's thread after the API engine is gone.
// The engine therefore closes it first (Close), while the SDK engine still
// lives: the destructor then has nothing of the SDK's left to give back.
// Delegates and the observer run with these locks held and must not call
// back into the rendering.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "rendering/tovu_video_frame_config_key.h"
#include "rendering/tovu_video_frame_renderer_observer.h"
#include "sdk/gen/velmo_event_interfaces.h"
#include "tovu_rtc_rendering.h"

namespace velmo {
namespace rtc {
class IRtcEngine;
}  // namespace rtc
namespace media {
class IMediaEngine;
}  // namespace media

namespace tovu {

class VideoFrameRenderer;

class TovuRtcRenderingImpl : public TovuRtcRendering,
                             public VideoFrameRendererObserver,
                             public velmo::rtc::IVideoFrameObserver {
 public:
  // rtcEngine is borrowed and may be null; it must outlive this object,
  // whose destructor gives back the media engine obtained from it.
  explicit TovuRtcRenderingImpl(velmo::rtc::IRtcEngine* rtcEngine);
  ~TovuRtcRenderingImpl() override;
  TovuRtcRenderingImpl(const TovuRtcRenderingImpl&) = delete;
  TovuRtcRenderingImpl& operator=(const TovuRtcRenderingImpl&) = delete;

  // TovuRtcRendering
  int32_t AddVideoFrameObserverDelegate(const TovuRtcVideoFrameConfig* config,
                                        VideoFrameObserverDelegate* delegate) override;
  void RemoveVideoFrameObserverDelegate(const int32_t* delegateId) override;
  void AddVideoFrameCacheKey(const TovuRtcVideoFrameConfig* config) override;
  void RemoveVideoFrameCacheKey(const TovuRtcVideoFrameConfig* config) override;
  int32_t GetVideoFrameCache(const TovuRtcVideoFrameConfig* config, TovuRtcVideoFrame* frame,
                             bool* isNewFrame) override;
  // Obtains the media engine from the SDK engine and registers this object
  // as its video frame renderer; again on every call.
  void Initialize() override;

  // Detaches from the media engine, gives it back and drops every renderer;
  // from then on the rendering answers as one without renderers and
  // Initialize does nothing. Called by the API engine before the SDK engine
  // goes; again by the destructor, when nobody did.
  void Close();

  // The observer of first frames; null detaches. Not owned.
  void RegisterVideoFrameRendererObserver(VideoFrameRendererObserver* observer);
  // Remote streams (type 9) report their next frame as a first frame again.
  void ClearRemoteFirstFrameFlags();

  // VideoFrameRendererObserver: from the renderers, relayed to the observer.
  void OnFirstVideoFrameReceived(const TovuRtcVideoFrameConfig* config, int32_t width, int32_t height) override;

  // IVideoFrameObserver: from the SDK's media engine.
  bool onCaptureVideoFrame(int sourceType, velmo::rtc::VideoFrame& videoFrame) override;
  bool onPreEncodeVideoFrame(int sourceType, velmo::rtc::VideoFrame& videoFrame) override;
  bool onMediaPlayerVideoFrame(velmo::rtc::VideoFrame& videoFrame, int mediaPlayerId) override;
  bool onRenderVideoFrame(const char* channelId, uint32_t remoteUid, velmo::rtc::VideoFrame& videoFrame) override;
  bool onTranscodedVideoFrame(velmo::rtc::VideoFrame& videoFrame) override;
  int getVideoFrameProcessMode() override { return 0; }
  int getVideoFormatPreference() override;
  bool getRotationApplied() override;
  bool getMirrorApplied() override { return false; }
  uint32_t getObservedFramePosition() override;
  bool isExternal() override { return true; }

 private:
  // Called with renderers_mutex_ held.
  std::shared_ptr<VideoFrameRenderer> FindRenderer(const TovuRtcVideoFrameConfig& config) const;
  void AppendRenderer(const std::shared_ptr<VideoFrameRenderer>& renderer);
  void DropRenderer(const std::shared_ptr<VideoFrameRenderer>& renderer);
  template <typename Call>
  void ForEachRenderer(Call call);

  velmo::rtc::IRtcEngine* const rtc_engine_;

  // Guards media_engine_ and closed_ (written under both locks, so either
  // one is enough to read closed_).
  std::mutex media_mutex_;
  velmo::media::IMediaEngine* media_engine_ = nullptr;
  bool closed_ = false;

  std::mutex observer_mutex_;
  VideoFrameRendererObserver* observer_ = nullptr;

  std::mutex renderers_mutex_;
  std::vector<std::shared_ptr<VideoFrameRenderer>> renderers_;  // creation order; the only owner
  std::unordered_map<TovuRtcVideoFrameConfig, std::weak_ptr<VideoFrameRenderer>, VideoFrameConfigHash,
                     VideoFrameConfigEqual>
      renderers_by_config_;
  std::unordered_map<int32_t, std::weak_ptr<VideoFrameRenderer>> renderers_by_delegate_id_;
};

}  // namespace tovu
}  // namespace velmo
