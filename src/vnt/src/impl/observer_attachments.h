// Which bridge each SDK object holds in its one observer slot, across every
// wrapper of the process.
//
// Several wrappers may share one SDK object: API engines built on one SDK
// engine share its transcoder, and every recorder the fake engine makes is
// the same object. Such an object holds one observer: attaching a bridge
// replaces the one held, detaching drops whichever is held. A wrapper that
// goes away must detach its bridge, or the SDK would call a destroyed object;
// but it must detach only while the bridge held is its own, so that one
// wrapper leaving never silences another wrapper's handlers.
#pragma once

#include <functional>

namespace velmo {
namespace tovu {
namespace rtc {

class ObserverAttachments {
 public:
  // The SDK's registration (or unregistration) of the bridge; its code is
  // answered.
  using Call = std::function<int()>;

  // Runs `attach`; a 0 answer records `bridge` as the one `sdkObject` holds.
  static int attach(const void* sdkObject, const void* bridge, const Call& attach);
  // Runs `detach` only while `sdkObject` holds `bridge`, else answers 0
  // without a call. With `force` (the bridge is about to be destroyed) it
  // runs whatever the record says: an SDK object that keeps one observer per
  // client (as the fake engine does for each debug engine) may still hold
  // this bridge beside a newer one, and the detach names this bridge or this
  // client only. A 0 answer, or `force`, forgets the bridge.
  static int detach(const void* sdkObject, const void* bridge, const Call& detach, bool force);
  // Whether `sdkObject` holds `bridge` by the record.
  static bool holds(const void* sdkObject, const void* bridge);
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
