// First rendered frames become the engine's first-frame events.
#include "impl/IVelmoRtcEngine_wrapper.h"

#include "impl/engine_bridges.h"
#include "impl/first_frame_event.h"
#include "impl/first_frame_tracker.h"
#include "tovu_macro.h"

namespace velmo {
namespace tovu {
namespace rtc {

void IRtcEngineWrapper::OnFirstVideoFrameReceived(const TovuRtcVideoFrameConfig* config, int32_t width,
                                                  int32_t height) {
  if (!config) return;
  // Computed now, on the rendering's thread, and handed over by value: the
  // rendering's locks are held here, and the caller's handlers must never
  // run under them.
  FirstFrameEvent event = makeFirstFrameEvent(FirstFrameTracker::instance(), config->type, config->uid,
                                              config->channelId, sizeof(config->channelId), width, height);
  if (!async_worker_) return;
  const bool posted = async_worker_->post([this, event = std::move(event)]() { emitFirstFrameEvent(event); });
  if (!posted) TOVU_LOG_ERROR("first frame event of source {} dropped", config->type);
}

void IRtcEngineWrapper::emitFirstFrameEvent(const FirstFrameEvent& event) {
  if (event.remote) {
    velmo::rtc::RtcConnection connection;
    connection.channelId = event.channelId.c_str();
    connection.localUid = event.localUid;
    event_handler_->onFirstRemoteVideoFrame(connection, event.remoteUid, event.width, event.height, event.elapsed);
  } else {
    event_handler_->onFirstLocalVideoFrame(event.source, event.width, event.height, event.elapsed);
  }
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
