#include "bridges/MetadataObserver.h"

#include "model/tovu_json_convert.h"
#include "sdk/gen/velmo_records.h"
#include "tovu_base.h"
#include "tovu_bridge_runtime.h"

namespace velmo {
namespace tovu {
namespace rtc {

namespace {

constexpr int kApplicationTypeAsync = 2;
constexpr int kDefaultMaxMetadataSize = 512;

bridge::EventBuffers metadataBuffer(const ::velmo::rtc::Metadata& metadata, void** data, uint32_t* length) {
  data[0] = metadata.buffer;
  length[0] = metadata.size;
  bridge::EventBuffers buffers;
  buffers.data = data;
  buffers.length = length;
  buffers.count = 1;
  return buffers;
}

}  // namespace

int MetadataObserver::getMaxMetadataSize() {
  const int size = inner_observer_ ? inner_observer_->getMaxMetadataSize() : kDefaultMaxMetadataSize;
  if (getCurrentAppType() == kApplicationTypeAsync) return size;
  bridge::ReplyBuffer reply;
  bridge::emitText(*this, "MetadataObserver_getMaxMetadataSize", std::string(), &reply);
  return bridge::replyInt(reply, size);
}

bool MetadataObserver::onReadyToSendMetadata(::velmo::rtc::Metadata& metadata, int source_type) {
  bool result = inner_observer_ ? inner_observer_->onReadyToSendMetadata(metadata, source_type) : false;
  if (getCurrentAppType() == kApplicationTypeAsync) return result;
  // The reply is stored in this bridge after the delivery: a handler that
  // lets the bridge go must not free it before then.
  DeliveryHold hold(*this);

  json event = json::object();
  to_json(bridge::putSlot(event, "metadata"), metadata);
  bridge::putInteger(event, "source_type", source_type);
  void* data[1];
  uint32_t length[1];
  bridge::ReplyBuffer reply;
  bridge::emitEvent(*this, "MetadataObserver_onReadyToSendMetadata_cbf4b59", event, &reply,
                    metadataBuffer(metadata, data, length));

  json doc;
  if (!bridge::replyDocument(reply, doc) || !doc.is_object()) return result;
  if (jsonHasBool(doc, "result")) result = doc["result"].get<bool>();
  if (jsonHasObject(doc, "metadata")) {
    // A fresh all-zero record replaces the SDK's whole: what the reply leaves
    // out is zero afterwards.
    ::velmo::rtc::Metadata fresh{};
    if (decodeRecord(doc["metadata"], fresh)) {
      std::lock_guard<std::mutex> lock(reply_mutex_);
      if (fresh.channelId) {
        reply_channel_id_ = fresh.channelId;
        fresh.channelId = reply_channel_id_.c_str();
      }
      metadata = fresh;
    }
  }
  return result;
}

void MetadataObserver::onMetadataReceived(const ::velmo::rtc::Metadata& metadata) {
  if (inner_observer_) inner_observer_->onMetadataReceived(metadata);
  json event = json::object();
  to_json(bridge::putSlot(event, "metadata"), metadata);
  const std::string text = jsonDump(event);
  const char* name = "MetadataObserver_onMetadataReceived_cb7661d";
  if (getCurrentAppType() != kApplicationTypeAsync) {
    void* data[1];
    uint32_t length[1];
    bridge::emitText(*this, name, text, nullptr, metadataBuffer(metadata, data, length));
    return;
  }
  // The task works on its own copy of the record; the caller waits for it.
  const ::velmo::rtc::Metadata copy = metadata;
  bridge::runAsTaskAndWait([this, name, &text, &copy] {
    void* data[1];
    uint32_t length[1];
    bridge::emitText(*this, name, text, nullptr, metadataBuffer(copy, data, length));
  });
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
