// The trigger centre: fires any SDK callback on the handler that the fake
// engine holds, from an event name and a JSON description of the arguments,
// as if the SDK had fired it.
#pragma once

#include <string>

#include "velmo_tovu.h"

namespace velmo {
namespace rtc {
class IRtcEngine;
class FakeIRtcEngine;
}  // namespace rtc

namespace tovu {
namespace trigger {

// Built on the stack for one call; keeps nothing between calls, so an event
// handler may trigger another event from inside its callback.
class TriggerDispenseCenter {
 public:
  explicit TriggerDispenseCenter(::velmo::rtc::FakeIRtcEngine* fakeEngine) : fakeIRtcEngine_(fakeEngine) {}

  // Reads only `event` and `data` of `param` (not null) and writes nothing
  // into it. 0 when a callback ran; -2 undecodable text; -7 no handler (or
  // a handler that lacks the interface the event needs); -1009 an event name
  // its class does not know; -10086 a name no class serves.
  int TriggerEvent(EventParam* param);

 private:
  int dispatch(const std::string& event, const char* text, size_t length, std::string& result);

  ::velmo::rtc::FakeIRtcEngine* fakeIRtcEngine_;
};

}  // namespace trigger
}  // namespace tovu
}  // namespace velmo

// The entry point of the trigger exports: a TriggerDispenseCenter on
// `fakeEngine` (null, or a live FakeIRtcEngine) fires `param` (not null).
int TriggerDispenseCenterTriggerEvent(velmo::rtc::IRtcEngine* fakeEngine, EventParam* param);
