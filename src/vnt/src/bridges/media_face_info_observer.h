// The face information bridge of the media engine: each face information text
// becomes one event.
#pragma once

#include "gen/FaceInfoObserverGen.h"

namespace velmo {
namespace tovu {
namespace rtc {

class FaceInfoObserver : public FaceInfoObserverGen {
 public:
  FaceInfoObserver();
  ~FaceInfoObserver() override;

  bool onFaceInfo(const char* outFaceInfo) override;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
