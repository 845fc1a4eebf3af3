// The trigger centre's entry point for the debug exports.
#pragma once

#include "velmo_tovu.h"

namespace velmo {
namespace rtc {
class IRtcEngine;
}  // namespace rtc
}  // namespace velmo

// Fires the SDK callback that `param` names on the handler the fake engine
// `fakeEngine` holds, as if the SDK had fired it; answers the trigger code.
// `param` is not null; `fakeEngine` is null or a live FakeIRtcEngine.
int TriggerDispenseCenterTriggerEvent(velmo::rtc::IRtcEngine* fakeEngine, EventParam* param);
