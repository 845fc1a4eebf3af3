// The JSON form of the list that a screen-capture source query answers.
#pragma once

#include "tovu_json.h"
#include "sdk/velmo_result_objects.h"

namespace velmo {
namespace rtc {

// A borrowed view of the list (null for no list); the caller keeps owning it.
class ScreenCaptureSourceList {
 public:
  explicit ScreenCaptureSourceList(IScreenCaptureSources* sources) : sources_(sources) {}
  IScreenCaptureSources* sources() const { return sources_; }

 private:
  IScreenCaptureSources* sources_;
};

// An array with one ScreenCaptureSourceInfo object per item, in list order;
// an empty array for no list or an empty one.
void to_json(tovu::json& j, const ScreenCaptureSourceList& list);

}  // namespace rtc
}  // namespace velmo
