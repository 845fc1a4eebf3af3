/*
 * Packs each decoded frame of one player into an event: the frame record as JSON, plus its Y, U
 * and V plane pointers with lengths from videoPlaneLengths.
 */
#include "bridges/MediaPlayerVideoFrameObserver.h"

#include "bridges/media_frame_lengths.h"
#include "sdk/gen/velmo_records.h"
#include "tovu_bridge_runtime.h"

namespace velmo {
namespace tovu {
namespace rtc {

void MediaPlayerVideoFrameObserver::onFrame(const ::velmo::rtc::VideoFrame* frame) {
  json event = json::object();
  bridge::putInteger(event, "playerId", player_id_);
  // A null frame still emits an event, holding only playerId, three null planes and zero lengths,
  // so the event always carries three buffers.
  void* data[3] = {nullptr, nullptr, nullptr};
  uint32_t lengths[3] = {0, 0, 0};
  if (frame) {
    to_json(bridge::putSlot(event, "frame"), *frame);
    data[0] = frame->yBuffer;
    data[1] = frame->uBuffer;
    data[2] = frame->vBuffer;
    videoPlaneLengths(*frame, lengths);
  }
  bridge::EventBuffers buffers;
  buffers.data = data;
  buffers.length = lengths;
  buffers.count = 3;
  bridge::emitEvent(*this, "MediaPlayerVideoFrameObserver_onFrame", event, nullptr, buffers);
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
