// What the device manager wrappers share when they read an SDK device
// collection: a holder that gives the collection back on every path, and the
// text of a device buffer.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

namespace velmo {
namespace tovu {
namespace rtc {

// Device ids and names pass through buffers of this size; the SDK writes at
// most this many bytes, its zero byte included.
constexpr size_t kDeviceTextSize = 512;

// Collections belong to whoever asked for them and end with their own
// `release`, never with delete.
struct ReleaseCollection {
  template <typename Collection>
  void operator()(Collection* collection) const {
    collection->release();
  }
};

template <typename Collection>
using CollectionHold = std::unique_ptr<Collection, ReleaseCollection>;

// One zeroed device buffer; clear() before every SDK call that fills it, so
// that a call that writes nothing leaves the empty text rather than the text
// of an earlier device.
struct DeviceText {
  char text[kDeviceTextSize];

  DeviceText() { clear(); }
  void clear() { std::memset(text, 0, sizeof text); }
  // The text up to the first zero byte, never past the buffer.
  std::string str() const {
    size_t n = 0;
    while (n < sizeof text && text[n] != '\0') ++n;
    return std::string(text, n);
  }
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
