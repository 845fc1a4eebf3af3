/*
 * Encodes a borrowed screen-capture source list as a JSON array, converting each source's info in
 * index order.
 */
#include "model/media_screen_capture_sources_json.h"

#include <utility>

namespace velmo {
namespace rtc {

void to_json(tovu::json& j, const ScreenCaptureSourceList& list) {
  tovu::json items = tovu::json::array();
  // A null list skips the loop and leaves the empty array.
  if (IScreenCaptureSources* sources = list.sources()) {
    const size_t count = sources->getCount();
    for (size_t i = 0; i < count; ++i) {
      tovu::json item;
      to_json(item, sources->getSourceInfo(i));
      items.push_back(std::move(item));
    }
  }
  j = std::move(items);
}

}  // namespace rtc
}  // namespace velmo
