/*
 * Turns each SDK frame callback into one HandleFrame call per renderer, with a source type, a uid
 * and an optional channel. FilterFrame checks these against the renderer's config, and
 * ProcessFrame then runs on matching frames under the renderer's mutex_. The cache renderer copies
 * the latest frame into its own buffers and hands it out when polled. The delegate renderer passes
 * each frame straight to its delegates. DelegateIdSource gives out ids that all delegate renderers
 * in the process share.
 */
#include "rendering/tovu_rtc_rendering_renderer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "rendering/tovu_video_frame_config_key.h"
#include "velmo_tovu.h"
#include "sdk/gen/velmo_records.h"
#include "tovu_macro.h"

namespace velmo {
namespace tovu {

namespace {

// Bounded so that a stream of frames in the wrong format cannot flood the log.
constexpr int32_t kMaxFrameWarnings = 10;

// Saturates at INT32_MAX so counting never overflows; the log limit is compared against it.
void countUp(int32_t& counter) {
  if (counter < INT32_MAX) ++counter;
}

}  // namespace

int32_t DelegateIdSource::next() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The negative test also covers a negative start value. Example: with lastId INT32_MAX-1, the
  // next call returns INT32_MAX and every call after that returns -1.
  if (last_id_ == INT32_MAX || last_id_ < 0) return TOVU_ERR_FAILED;
  return ++last_id_;
}

DelegateIdSource& processDelegateIds() {
  // A function-local static, initialised once even under concurrent first calls.
  static DelegateIdSource ids;
  return ids;
}

// ---------------------------------------------------------------------------

VideoFrameRenderer::VideoFrameRenderer(Kind kind, const TovuRtcVideoFrameConfig& config,
                                       VideoFrameRendererObserver* observer)
    : config_(config), observer_(observer), kind_(kind) {}

bool VideoFrameRenderer::onCaptureVideoFrame(int sourceType, velmo::rtc::VideoFrame& videoFrame) {
  // Capture and pre-encode frames carry uid 0 and no channel, so only configs with uid 0 accept
  // them.
  return HandleFrame(videoFrame, sourceType, 0, nullptr);
}

bool VideoFrameRenderer::onPreEncodeVideoFrame(int sourceType, velmo::rtc::VideoFrame& videoFrame) {
  return HandleFrame(videoFrame, sourceType, 0, nullptr);
}

bool VideoFrameRenderer::onMediaPlayerVideoFrame(velmo::rtc::VideoFrame& videoFrame, int mediaPlayerId) {
  // The player id takes the place of the uid in matching.
  return HandleFrame(videoFrame, TOVU_VIDEO_SOURCE_MEDIA_PLAYER, static_cast<uint32_t>(mediaPlayerId), nullptr);
}

bool VideoFrameRenderer::onRenderVideoFrame(const char* channelId, uint32_t remoteUid,
                                            velmo::rtc::VideoFrame& videoFrame) {
  return HandleFrame(videoFrame, TOVU_VIDEO_SOURCE_REMOTE, remoteUid, channelId);
}

bool VideoFrameRenderer::onTranscodedVideoFrame(velmo::rtc::VideoFrame& videoFrame) {
  return HandleFrame(videoFrame, TOVU_VIDEO_SOURCE_TRANSCODED, 0, nullptr);
}

// Always true, whether or not the frame was taken.
bool VideoFrameRenderer::HandleFrame(velmo::rtc::VideoFrame& frame, int sourceType, uint32_t uid,
                                     const char* channelId) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (FilterFrame(frame.type, sourceType, uid, channelId)) ProcessFrame(frame);
  return true;
}

bool VideoFrameRenderer::FilterFrame(int pixelType, int sourceType, uint32_t uid, const char* channelId) {
  // Format is checked before source, so frames of other streams in another format are also counted
  // and logged.
  if (pixelType != config_.format) {
    if (mismatch_count_ < kMaxFrameWarnings) {
      TOVU_LOG_ERROR("{} process pixel format {} is not the same as in config(uid: {}, format: {})", addressOf(this),
                     pixelType, config_.uid, config_.format);
    }
    countUp(mismatch_count_);
    return false;
  }
  if (sourceType != config_.type || uid != config_.uid) return false;
  // Only remote frames carry a channel; the others match without one.
  return !channelId || configChannel(config_) == channelId;
}

void VideoFrameRenderer::ClearFirstFrameDelivered() {
  std::lock_guard<std::mutex> lock(mutex_);
  first_frame_delivered_ = false;
}

bool VideoFrameRenderer::FirstFrameDelivered() {
  std::lock_guard<std::mutex> lock(mutex_);
  return first_frame_delivered_;
}

// ---------------------------------------------------------------------------

CacheableVideoFrameRenderer::CacheableVideoFrameRenderer(const TovuRtcVideoFrameConfig& config,
                                                         VideoFrameRendererObserver* observer)
    : VideoFrameRenderer(Kind::kCache, config, observer) {
  TOVU_LOG_INFO("create cacheable video frame renderer {}", addressOf(this));
}

CacheableVideoFrameRenderer::~CacheableVideoFrameRenderer() {
  TOVU_LOG_INFO("destroy cacheable video frame renderer, {}", addressOf(this));
}

void CacheableVideoFrameRenderer::ProcessFrame(velmo::rtc::VideoFrame& frame) {
  TovuRtcVideoFrame incoming;
  ConvertVideoFrame(frame, &incoming);
  VideoFrameSizes sizes;
  // A rejected frame leaves the cache and has_new_frame_ as they were.
  if (!describeVideoFrame(incoming, incoming.type, &sizes)) {
    if (rejected_count_ < kMaxFrameWarnings) {
      TOVU_LOG_ERROR("{} drops a frame whose planes cannot be described (format: {}, {}x{}, strides {} {} {}, "
                     "metadata: {})",
                     addressOf(this), incoming.type, incoming.width, incoming.height, incoming.yStride,
                     incoming.uStride, incoming.vStride, incoming.metadata_size);
    }
    countUp(rejected_count_);
    return;
  }
  if (!has_cached_frame_) {
    // The first accepted frame starts from an empty struct; later frames reuse the same
    // cached_buffers_.
    cached_frame_ = TovuRtcVideoFrame{};
    has_cached_frame_ = true;
  }
  CopyVideoFrame(incoming, &cached_frame_, true, &cached_buffers_);
  has_new_frame_ = true;
}

int32_t CacheableVideoFrameRenderer::GetVideoFrameCache(TovuRtcVideoFrame* frame, bool* isNewFrame) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!has_cached_frame_) return TOVU_FRAME_CACHE_NOTHING;
  // Reported on the poll after the first delivered copy. Poll one copies a frame and sets the
  // flag; poll two reports its size. Clearing the delivered flag does not bring a second report.
  if (first_frame_delivered_ && !first_frame_reported_) {
    first_frame_reported_ = true;
    if (observer_) observer_->OnFirstVideoFrameReceived(&config_, cached_frame_.width, cached_frame_.height);
  }
  // Nothing new: OK with the host's frame untouched.
  if (!has_new_frame_) {
    *isNewFrame = false;
    return TOVU_FRAME_CACHE_OK;
  }
  // Example: a host polling with a 0x0 frame gets GEOMETRY and the cached sizes, allocates buffers
  // and polls again to get the copy.
  const bool geometryDiffers = frame->width != cached_frame_.width || frame->height != cached_frame_.height ||
                               frame->yStride != cached_frame_.yStride || frame->uStride != cached_frame_.uStride ||
                               frame->vStride != cached_frame_.vStride;
  // A host that wants metadata (it gives a buffer) but has too little room:
  // copying the rest would tell it, through metadata_size, that it holds
  // metadata it never got. It learns the size it needs instead, and the frame
  // waits for its next poll.
  const bool metadataDoesNotFit =
      frame->metadata_buffer && cached_frame_.metadata_size > std::max<int32_t>(frame->metadata_size, 0);
  if (geometryDiffers || metadataDoesNotFit) {
    frame->width = cached_frame_.width;
    frame->height = cached_frame_.height;
    frame->yStride = cached_frame_.yStride;
    frame->uStride = cached_frame_.uStride;
    frame->vStride = cached_frame_.vStride;
    if (metadataDoesNotFit) frame->metadata_size = cached_frame_.metadata_size;
    return TOVU_FRAME_CACHE_GEOMETRY;
  }
  // Copied into the host's own buffers; the frame is then no longer new.
  CopyVideoFrame(cached_frame_, frame, true, nullptr);
  *isNewFrame = true;
  has_new_frame_ = false;
  first_frame_delivered_ = true;
  return TOVU_FRAME_CACHE_OK;
}

// ---------------------------------------------------------------------------

NormalVideoFrameRenderer::NormalVideoFrameRenderer(const TovuRtcVideoFrameConfig& config,
                                                   VideoFrameRendererObserver* observer, DelegateIdSource& ids)
    : VideoFrameRenderer(Kind::kDelegates, config, observer), ids_(ids) {
  TOVU_LOG_INFO("create normal video frame renderer {}", addressOf(this));
}

NormalVideoFrameRenderer::~NormalVideoFrameRenderer() {
  TOVU_LOG_INFO("destroy normal video frame renderer, {}", addressOf(this));
}

int32_t NormalVideoFrameRenderer::AddVideoFrameObserverDelegate(const TovuRtcVideoFrameConfig& config,
                                                                VideoFrameObserverDelegate* delegate) {
  TOVU_LOG_INFO("renderer({}) add video frame observer delegate({}))", addressOf(this), addressOf(delegate));
  std::lock_guard<std::mutex> lock(mutex_);
  const int32_t id = ids_.next();
  if (id < 0) {
    TOVU_LOG_ERROR("renderer({}) has no delegate id left", addressOf(this));
    return TOVU_ERR_FAILED;
  }
  // Mode 0 clears the existing delegates, but the new delegate still takes a fresh id from the
  // shared source.
  if (config.mode == 0) delegates_.clear();
  delegates_[id] = delegate;
  return id;
}

int32_t NormalVideoFrameRenderer::RemoveVideoFrameObserverDelegate(int32_t delegateId) {
  TOVU_LOG_INFO("renderer({}) remove video frame observer with delegate id {})", addressOf(this), delegateId);
  std::lock_guard<std::mutex> lock(mutex_);
  delegates_.erase(delegateId);
  // At zero the rendering drops this renderer.
  return static_cast<int32_t>(delegates_.size());
}

void NormalVideoFrameRenderer::ProcessFrame(velmo::rtc::VideoFrame& frame) {
  // With last sizes starting at 0x0, the first 640x480 frame reports resize; a following 640x480
  // frame does not.
  const bool resize = frame.width != last_width_ || frame.height != last_height_;
  for (const auto& entry : delegates_) entry.second->OnVideoFrameReceived(&frame, &config_, resize);
  // Reported right after the delegates, under mutex_, unlike the cache renderer, which reports on
  // a poll.
  if (!first_frame_delivered_) {
    if (observer_) observer_->OnFirstVideoFrameReceived(&config_, frame.width, frame.height);
    first_frame_delivered_ = true;
  }
  last_width_ = frame.width;
  last_height_ = frame.height;
}

}  // namespace tovu
}  // namespace velmo
