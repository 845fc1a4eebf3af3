/*
 * Keeps one renderer per stream config for this rendering and passes each SDK frame callback to
 * all of them. renderers_ owns the renderers in creation order; renderers_by_config_ and
 * renderers_by_delegate_id_ hold only weak references and are updated together with it under
 * renderers_mutex_. Initialize obtains the media engine and registers this object as its frame
 * observer. Close unregisters it, releases the engine and drops all renderers. After Close, no new
 * renderer is added and Initialize returns early.
 */
#include "rendering/tovu_rtc_rendering_impl.h"

#include <algorithm>
#include <string_view>

#include "rendering/tovu_rtc_rendering_renderer.h"
#include "sdk/gen/velmo_call_interfaces.h"
#include "tovu_macro.h"
#include "velmo_tovu.h"

namespace velmo {
namespace tovu {

// TOVU_CONFIG_VALUES must list its values in the same order as the placeholders here, or the add
// and remove key logs label fields wrongly.
#define TOVU_CONFIG_FIELDS "type: {}, format: {}, uid: {}, channel: {}, mode: {}, position: {}"
#define TOVU_CONFIG_VALUES(c) (c).type, (c).format, (c).uid, configChannel(c), (c).mode, (c).position

// Only stores the engine pointer; no media engine is used until Initialize.
TovuRtcRenderingImpl::TovuRtcRenderingImpl(velmo::rtc::IRtcEngine* rtcEngine) : rtc_engine_(rtcEngine) {}

// If the engine already called Close, media_engine_ is null and the containers are empty, so this
// second Close releases nothing twice.
TovuRtcRenderingImpl::~TovuRtcRenderingImpl() { Close(); }

void TovuRtcRenderingImpl::Close() {
  // media_mutex_ is taken first, matching the lock order, and held across the whole teardown so
  // Initialize cannot register again halfway.
  std::lock_guard<std::mutex> mediaLock(media_mutex_);
  // Unregistered before the renderers are dropped, so the media engine has no reason to deliver
  // further frames into a rendering being emptied.
  if (media_engine_) media_engine_->removeVideoFrameRenderer(this);
  {
    std::lock_guard<std::mutex> lock(renderers_mutex_);
    // Set while both locks are held, so Add calls that take only renderers_mutex_ see it and
    // refuse.
    closed_ = true;
    renderers_by_delegate_id_.clear();
    renderers_by_config_.clear();
    // Destroyed under the lock, so no frame callback can still be inside one.
    renderers_.clear();
  }
  if (media_engine_) {
    // Nulled after release so a later Close, such as the destructor's, skips both the removal and
    // the release.
    media_engine_->release();
    media_engine_ = nullptr;
  }
}

void TovuRtcRenderingImpl::Initialize() {
  TOVU_LOG_INFO("initialize rendering");
  std::lock_guard<std::mutex> mediaLock(media_mutex_);
  // A closed rendering never registers with a media engine again.
  if (closed_) return;
  velmo::media::IMediaEngine* obtained = nullptr;
  if (rtc_engine_) {
    void* mediaEngine = nullptr;
    // A zero result with a non-null pointer is the success case; a previous engine is released
    // only when a different one came back.
    if (rtc_engine_->queryInterface(velmo::rtc::MediaEngine, &mediaEngine) == 0 && mediaEngine) {
      obtained = static_cast<velmo::media::IMediaEngine*>(mediaEngine);
      if (media_engine_ && media_engine_ != obtained) media_engine_->release();
      media_engine_ = obtained;
    }
  }
  // On failure nothing is registered, and a media engine from an earlier call is kept as it is.
  if (!obtained) {
    TOVU_LOG_ERROR("initialize failed, media_engine is null");
    return;
  }
  media_engine_->addVideoFrameRenderer(this);
}

void TovuRtcRenderingImpl::RegisterVideoFrameRendererObserver(VideoFrameRendererObserver* observer) {
  TOVU_LOG_INFO("register video frame renderer observer {}", addressOf(observer));
  std::lock_guard<std::mutex> lock(observer_mutex_);
  observer_ = observer;
}

void TovuRtcRenderingImpl::OnFirstVideoFrameReceived(const TovuRtcVideoFrameConfig* config, int32_t width,
                                                     int32_t height) {
  TOVU_LOG_INFO("on first video frame received, channel: {}, uid: {}, source: {}", configChannel(*config),
                config->uid, config->type);
  // Taken inside a renderer's mutex during a report, so after this returns the replaced observer
  // receives no further reports.
  std::lock_guard<std::mutex> lock(observer_mutex_);
  if (observer_) observer_->OnFirstVideoFrameReceived(config, width, height);
}

void TovuRtcRenderingImpl::ClearRemoteFirstFrameFlags() {
  std::lock_guard<std::mutex> lock(renderers_mutex_);
  for (const auto& renderer : renderers_) {
    // Only remote streams are reset; local, player and transcoded renderers keep their flag.
    if (renderer->config().type == TOVU_VIDEO_SOURCE_REMOTE) renderer->ClearFirstFrameDelivered();
  }
}

std::shared_ptr<VideoFrameRenderer> TovuRtcRenderingImpl::FindRenderer(const TovuRtcVideoFrameConfig& config) const {
  auto found = renderers_by_config_.find(config);
  // An entry whose renderer is already gone reads as no renderer.
  return found == renderers_by_config_.end() ? nullptr : found->second.lock();
}

void TovuRtcRenderingImpl::AppendRenderer(const std::shared_ptr<VideoFrameRenderer>& renderer) {
  renderers_.push_back(renderer);
  // Callers check FindRenderer first, so a config never maps to two live renderers.
  renderers_by_config_[renderer->config()] = renderer;
}

void TovuRtcRenderingImpl::DropRenderer(const std::shared_ptr<VideoFrameRenderer>& renderer) {
  renderers_by_config_.erase(renderer->config());
  renderers_.erase(std::remove(renderers_.begin(), renderers_.end(), renderer), renderers_.end());
}

void TovuRtcRenderingImpl::AddVideoFrameCacheKey(const TovuRtcVideoFrameConfig* config) {
  if (!config) return;
  TOVU_LOG_INFO("add video frame cache key, config(" TOVU_CONFIG_FIELDS ")", TOVU_CONFIG_VALUES(*config));
  std::lock_guard<std::mutex> lock(renderers_mutex_);
  // The lookup ignores kind, so a config that already has a delegate renderer gets no cache and
  // later polls answer NOTHING.
  if (closed_ || FindRenderer(*config)) return;
  AppendRenderer(std::make_shared<CacheableVideoFrameRenderer>(*config, this));
}

void TovuRtcRenderingImpl::RemoveVideoFrameCacheKey(const TovuRtcVideoFrameConfig* config) {
  if (!config) return;
  TOVU_LOG_INFO("remove video frame cache key, config(" TOVU_CONFIG_FIELDS ")", TOVU_CONFIG_VALUES(*config));
  std::lock_guard<std::mutex> lock(renderers_mutex_);
  auto found = renderers_by_config_.find(*config);
  if (found == renderers_by_config_.end()) return;
  // The index entry is removed even when its renderer has already gone.
  std::shared_ptr<VideoFrameRenderer> renderer = found->second.lock();
  renderers_by_config_.erase(found);
  if (renderer) {
    renderers_.erase(std::remove(renderers_.begin(), renderers_.end(), renderer), renderers_.end());
  }
  // The last share goes here, under the mutex, so no frame callback can
  // still be inside the renderer.
}

int32_t TovuRtcRenderingImpl::GetVideoFrameCache(const TovuRtcVideoFrameConfig* config, TovuRtcVideoFrame* frame,
                                                 bool* isNewFrame) {
  if (!config || !frame || !isNewFrame) return TOVU_FRAME_CACHE_NOTHING;
  std::lock_guard<std::mutex> lock(renderers_mutex_);
  std::shared_ptr<VideoFrameRenderer> renderer = FindRenderer(*config);
  // A config served by a delegate renderer has no cache to read.
  if (!renderer || renderer->kind() != VideoFrameRenderer::Kind::kCache) return TOVU_FRAME_CACHE_NOTHING;
  return static_cast<CacheableVideoFrameRenderer&>(*renderer).GetVideoFrameCache(frame, isNewFrame);
}

int32_t TovuRtcRenderingImpl::AddVideoFrameObserverDelegate(const TovuRtcVideoFrameConfig* config,
                                                            VideoFrameObserverDelegate* delegate) {
  if (!config) return TOVU_ERR_FAILED;
  TOVU_LOG_INFO("add video frame observer delegate, with config(" TOVU_CONFIG_FIELDS "), delegate({})",
                TOVU_CONFIG_VALUES(*config), addressOf(delegate));
  // A config whose mode is 2 is refused before any lock is taken.
  if (!delegate || config->mode == 2) return TOVU_ERR_FAILED;

  std::lock_guard<std::mutex> lock(renderers_mutex_);
  if (closed_) return -1;
  std::shared_ptr<VideoFrameRenderer> renderer = FindRenderer(*config);
  // Remembered so a renderer made here can be undone if no id is available.
  const bool created = !renderer;
  if (created) {
    renderer = std::make_shared<NormalVideoFrameRenderer>(*config, this);
    AppendRenderer(renderer);
  } else if (renderer->kind() != VideoFrameRenderer::Kind::kDelegates) {
    return TOVU_ERR_FAILED;
  }
  // The renderer is of kind kDelegates here, either made just above or checked, so the cast
  // matches its type.
  const int32_t id = static_cast<NormalVideoFrameRenderer&>(*renderer).AddVideoFrameObserverDelegate(*config, delegate);
  if (id < 0) {
    // No id left: leave no renderer without delegates behind.
    if (created) DropRenderer(renderer);
    return TOVU_ERR_FAILED;
  }
  // Weak, so a renderer dropped by Close leaves only an expired entry.
  renderers_by_delegate_id_[id] = renderer;
  TOVU_LOG_INFO("add video frame observer delegate finished, delegate id: {}", id);
  return id;
}

void TovuRtcRenderingImpl::RemoveVideoFrameObserverDelegate(const int32_t* delegateId) {
  if (!delegateId) return;
  const int32_t id = *delegateId;
  TOVU_LOG_INFO("remove video frame observer delegate, delegate id: {}", id);
  if (id == TOVU_ERR_FAILED) return;  // the id of no delegate
  std::lock_guard<std::mutex> lock(renderers_mutex_);
  auto found = renderers_by_delegate_id_.find(id);
  if (found == renderers_by_delegate_id_.end()) return;
  // The id is forgotten even if its renderer is already gone, so removing the same id twice is
  // harmless.
  std::shared_ptr<VideoFrameRenderer> renderer = found->second.lock();
  renderers_by_delegate_id_.erase(found);
  if (!renderer || renderer->kind() != VideoFrameRenderer::Kind::kDelegates) return;
  // A renderer with no delegates left is dropped. Its last share goes here, under the mutex.
  if (static_cast<NormalVideoFrameRenderer&>(*renderer).RemoveVideoFrameObserverDelegate(id) == 0) {
    DropRenderer(renderer);
  }
}

// The lock covers the whole loop, so Add and Remove calls cannot change renderers_ or destroy a
// renderer while a frame is inside it; delegates also run under it.
template <typename Call>
void TovuRtcRenderingImpl::ForEachRenderer(Call call) {
  std::lock_guard<std::mutex> lock(renderers_mutex_);
  for (const auto& renderer : renderers_) call(*renderer);
}

bool TovuRtcRenderingImpl::onCaptureVideoFrame(int sourceType, velmo::rtc::VideoFrame& videoFrame) {
  // Every renderer sees every frame and picks out its own; the result is always true, whatever the
  // renderers do.
  ForEachRenderer([&](VideoFrameRenderer& r) { r.onCaptureVideoFrame(sourceType, videoFrame); });
  return true;
}

bool TovuRtcRenderingImpl::onPreEncodeVideoFrame(int sourceType, velmo::rtc::VideoFrame& videoFrame) {
  ForEachRenderer([&](VideoFrameRenderer& r) { r.onPreEncodeVideoFrame(sourceType, videoFrame); });
  return true;
}

bool TovuRtcRenderingImpl::onMediaPlayerVideoFrame(velmo::rtc::VideoFrame& videoFrame, int mediaPlayerId) {
  ForEachRenderer([&](VideoFrameRenderer& r) { r.onMediaPlayerVideoFrame(videoFrame, mediaPlayerId); });
  return true;
}

bool TovuRtcRenderingImpl::onRenderVideoFrame(const char* channelId, uint32_t remoteUid,
                                              velmo::rtc::VideoFrame& videoFrame) {
  ForEachRenderer([&](VideoFrameRenderer& r) { r.onRenderVideoFrame(channelId, remoteUid, videoFrame); });
  return true;
}

bool TovuRtcRenderingImpl::onTranscodedVideoFrame(velmo::rtc::VideoFrame& videoFrame) {
  ForEachRenderer([&](VideoFrameRenderer& r) { r.onTranscodedVideoFrame(videoFrame); });
  return true;
}

// The SDK asks one observer for one format, so the first-created renderer decides. With renderers
// for configs A then B, A's format is reported until A is removed; with none, 0.
int TovuRtcRenderingImpl::getVideoFormatPreference() {
  std::lock_guard<std::mutex> lock(renderers_mutex_);
  return renderers_.empty() ? 0 : renderers_.front()->getVideoFormatPreference();
}

bool TovuRtcRenderingImpl::getRotationApplied() {
  std::lock_guard<std::mutex> lock(renderers_mutex_);
  return renderers_.empty() ? false : renderers_.front()->getRotationApplied();
}

uint32_t TovuRtcRenderingImpl::getObservedFramePosition() {
  std::lock_guard<std::mutex> lock(renderers_mutex_);
  return renderers_.empty() ? 6u : renderers_.front()->getObservedFramePosition();
}

}  // namespace tovu
}  // namespace velmo
