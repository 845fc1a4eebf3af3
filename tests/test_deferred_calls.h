// The queue that runs what handlers leave to the SDK, for wrappers and
// managers that a test builds without an API engine.
#pragma once

#include "impl/deferred_sdk_calls.h"

namespace tovu_test {

// One per test program. A deferred task holds its wrapper only when a
// shared_ptr owns it: a wrapper a test holds by value has its deferred
// settles dropped.
inline velmo::tovu::rtc::DeferredSdkCalls& testLater() {
  static velmo::tovu::rtc::DeferredSdkCalls later;
  return later;
}

}  // namespace tovu_test
