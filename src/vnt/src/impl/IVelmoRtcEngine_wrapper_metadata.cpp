// The metadata queue's APIs: callers queue metadata for the SDK to pull.
#include "impl/IVelmoRtcEngine_wrapper.h"

#include "impl/engine_params.h"

namespace velmo {
namespace tovu {
namespace rtc {

int IRtcEngineWrapper::sendMetaData(const json& params, json& result) {
  if (!jsonHasObject(params, "metadata")) return TOVU_ERR_INVALID_PARAMS;
  int sourceType = 0;
  if (!readInt(params, "source_type", sourceType)) return TOVU_ERR_INVALID_PARAMS;

  // Built from zero; a key that is absent or not a number leaves its field.
  // The channel is not the caller's to choose here.
  const json& m = params["metadata"];
  velmo::rtc::Metadata metadata;
  jsonGetIfPresent(m, "uid", metadata.uid);
  jsonGetIfPresent(m, "size", metadata.size);
  jsonGetIfPresent(m, "timeStampMs", metadata.timeStampMs);
  metadata.buffer = jsonGetPointer(m, "buffer");

  jsonSet(result, "result", metadata_send_queue_.push(sourceType, metadata));
  return 0;
}

int IRtcEngineWrapper::setMaxMetadataSize(const json& params, json& result) {
  int size = 0;
  if (!readInt(params, "size", size)) return TOVU_ERR_INVALID_PARAMS;
  // A negative maximum would read as a huge unsigned one and admit any size.
  if (size < 0) return TOVU_ERR_INVALID_PARAMS;
  metadata_send_queue_.setMaxMetadataSize(size);
  jsonSet(result, "result", 0);
  return 0;
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
