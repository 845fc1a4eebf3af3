#include "bridges/MediaPlayerCustomDataProvider.h"

#include "tovu_bridge_runtime.h"

namespace velmo {
namespace tovu {
namespace rtc {

namespace {

// The SDK takes a read answer as the count of bytes now in its buffer, or -1
// for an error, and copies that many: whatever the handler says, the answer
// never claims more than the buffer the SDK gave, nor any byte without one.
int boundedReadAnswer(int reply, const unsigned char* buffer, int bufferSize) {
  if (reply < 0) return -1;
  if (!buffer || bufferSize <= 0) return 0;
  return reply < bufferSize ? reply : bufferSize;
}

}  // namespace

int MediaPlayerCustomDataProvider::onReadData(unsigned char* buffer, int bufferSize) {
  json event = json::object();
  bridge::putAddress(event, "buffer", buffer);
  bridge::putInteger(event, "bufferSize", bufferSize);
  appendExtraParams(event);
  // Handlers write the data straight into the player's buffer.
  void* pointers[1] = {buffer};
  uint32_t lengths[1] = {bridge::clampLength(bufferSize)};
  bridge::EventBuffers buffers;
  buffers.data = pointers;
  buffers.length = lengths;
  buffers.count = 1;
  bridge::ReplyBuffer reply;
  bridge::emitEvent(*this, "MediaPlayerCustomDataProvider_onReadData_6e75338", event, &reply, buffers);
  return boundedReadAnswer(bridge::replyInt(reply, 0), buffer, bufferSize);
}

int64_t MediaPlayerCustomDataProvider::onSeek(int64_t offset, int whence) {
  json event = json::object();
  bridge::putInteger(event, "offset", offset);
  bridge::putInteger(event, "whence", whence);
  appendExtraParams(event);
  bridge::ReplyBuffer reply;
  bridge::emitEvent(*this, "MediaPlayerCustomDataProvider_onSeek_624d569", event, &reply);
  return bridge::replyInt64(reply, 0);
}

void MediaPlayerCustomDataProvider::appendExtraParams(json& event) {
  bridge::putInteger(event, "playerId", player_id_);
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
