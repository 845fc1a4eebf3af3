#include "bridges/media_face_info_observer.h"

#include "bridges/media_bool_reply.h"

namespace velmo {
namespace tovu {
namespace rtc {

FaceInfoObserver::FaceInfoObserver() = default;

FaceInfoObserver::~FaceInfoObserver() = default;

bool FaceInfoObserver::onFaceInfo(const char* outFaceInfo) {
  json payload = json::object();
  jsonSet(payload, "outFaceInfo", outFaceInfo);
  appendExtraParams(payload);
  return dispatchForBoolReply(*this, "FaceInfoObserver_onFaceInfo_3a2037f", payload, nullptr, nullptr, 0, true);
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
