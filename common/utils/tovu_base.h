// Process-wide settings. Both are read without a lock by event bridges and
// converters on any thread, so they are atomics.
#pragma once

namespace velmo {
namespace tovu {

// The application type the caller set through "RtcEngine_setAppType"; 0
// until then. Type 2 makes some bridges deliver their events as tasks.
void setCurrentAppType(int appType);
int getCurrentAppType();

// Whether audio spectrum data travels as a JSON array of numbers (on) or as
// an address and a raw buffer (off, the default). Set by enableUseJsonArray.
bool isJsonArrayEnabled();

}  // namespace tovu
}  // namespace velmo
