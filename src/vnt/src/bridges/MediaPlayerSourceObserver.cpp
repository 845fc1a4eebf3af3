#include "bridges/MediaPlayerSourceObserver.h"

#include "tovu_bridge_runtime.h"

namespace velmo {
namespace tovu {
namespace rtc {

void MediaPlayerSourceObserver::onMetaData(const void* data, int length) {
  json event = json::object();
  bridge::putAddress(event, "data", data);
  bridge::putInteger(event, "length", length);
  appendExtraParams(event);
  // The metadata travel as they are; a negative length passes nothing.
  void* pointers[1] = {const_cast<void*>(data)};
  uint32_t lengths[1] = {bridge::clampLength(length)};
  bridge::EventBuffers buffers;
  buffers.data = pointers;
  buffers.length = lengths;
  buffers.count = 1;
  bridge::emitEvent(*this, "MediaPlayerSourceObserver_onMetaData_469a01b", event, nullptr, buffers);
}

void MediaPlayerSourceObserver::appendExtraParams(json& event) { bridge::putInteger(event, "playerId", player_id_); }

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
