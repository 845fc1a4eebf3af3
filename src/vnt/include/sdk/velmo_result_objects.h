// Objects the SDK hands to callers as results: music collections given to
// the music centre's handler and the list of capturable screens and windows.
#pragma once

#include <cstddef>

#include "sdk/gen/velmo_records.h"
#include "sdk/velmo_ref_counted.h"

namespace velmo {
namespace rtc {

// Items stay valid while the caller holds a reference to the collection.
class MusicChartCollection : public IRefCounted {
 public:
  virtual int getCount() = 0;
  // Null when `index` is outside 0 .. getCount() - 1.
  virtual MusicChartInfo* getItem(int index) = 0;
};

// One page of songs. Items stay valid while the caller holds a reference.
class MusicCollection : public IRefCounted {
 public:
  virtual int getCount() = 0;
  virtual int getTotal() = 0;
  virtual int getPage() = 0;
  virtual int getPageSize() = 0;
  // Null when `index` is outside 0 .. getCount() - 1.
  virtual Music* getItem(int index) = 0;
};

// The list that a screen-capture source query answers. The list owns its
// items; `release` disposes of the list, so nobody deletes it directly.
class IScreenCaptureSources {
 public:
  virtual size_t getCount() = 0;
  // The item at `index` (0 .. getCount() - 1), copied out of the list; its
  // texts and images point into the list and live until `release`.
  virtual ScreenCaptureSourceInfo getSourceInfo(size_t index) = 0;
  // Whether the list holds no item at all.
  virtual bool empty() = 0;
  virtual void release() = 0;

 protected:
  virtual ~IScreenCaptureSources() {}
};

}  // namespace rtc
}  // namespace velmo
