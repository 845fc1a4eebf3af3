/*
 * Forwards each face information text from the SDK to the caller's handlers as a JSON event and
 * passes their boolean reply back to the SDK.
 */
#include "bridges/media_face_info_observer.h"

#include "tovu_bridge_runtime.h"

namespace velmo {
namespace tovu {
namespace rtc {

FaceInfoObserver::FaceInfoObserver() : FaceInfoObserverGen(false) {}

FaceInfoObserver::~FaceInfoObserver() = default;

bool FaceInfoObserver::onFaceInfo(const char* outFaceInfo) {
  json event = json::object();
  bridge::putString(event, "outFaceInfo", outFaceInfo);
  appendExtraParams(event);
  bridge::ReplyBuffer reply;
  bridge::emitEvent(*this, "FaceInfoObserver_onFaceInfo_3a2037f", event, &reply);
  // With no usable reply, the SDK is told true.
  return bridge::replyBool(reply, true);
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
