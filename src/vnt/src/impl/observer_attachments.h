// Which bridge each observer slot of an SDK object holds, across every
// wrapper of the process.
//
// Several wrappers may share one SDK object: API engines built on one SDK
// engine share its media engine and its transcoder, and every recorder the
// fake engine makes is the same object. Each observer slot of such an object
// holds one observer: attaching a bridge replaces the one held, detaching
// drops whichever is held. A wrapper that goes away must detach its bridge,
// or the SDK would call a destroyed object; but it must detach only while
// the bridge held is its own, so that one wrapper leaving never silences
// another wrapper's handlers. This is the one record of that for every
// wrapper; a slot is named by its SDK object and, where the object has
// several kinds of observer, a number of the wrapper's choosing.
//
// The SDK's calls run without the record's lock: a detach may wait for
// callbacks in progress, whose handlers may attach or detach too. So the
// record follows what the SDK answered, and two wrappers attaching and
// detaching one slot at the same instant may find the record one step
// behind; what the record protects is the common case of one wrapper
// leaving after another has taken the slot.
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

  // Runs `attach`; a 0 answer records `bridge` as the one the slot holds.
  static int attach(const void* sdkObject, const void* bridge, const Call& attach, int slot = 0);
  // Runs `detach` only while the slot holds `bridge`, else answers 0
  // without a call. With `force` (the bridge is about to be destroyed) it
  // runs whatever the record says: an SDK object that keeps one observer per
  // client (as the fake engine does for each debug engine) may still hold
  // this bridge beside a newer one, and the detach names this bridge or this
  // client only. A 0 answer, or `force`, forgets the bridge.
  static int detach(const void* sdkObject, const void* bridge, const Call& detach, bool force, int slot = 0);
  // Whether the slot holds `bridge` by the record.
  static bool holds(const void* sdkObject, const void* bridge, int slot = 0);
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
