// Bridges that an SDK object may still call after their wrapper has gone.
//
// An SDK player keeps the data provider of the media source it opened, and
// an observer whose detach the SDK refused stays registered with it; neither
// can be taken back, so destroying them would leave the SDK calling freed
// memory. Such a bridge is retired instead: emptied of handlers (whose owners
// may free them once the wrapper is gone) and kept for the rest of the
// process, answering the SDK with its defaults and delivering nothing.
#pragma once

#include <cstddef>

namespace velmo {
namespace tovu {

class EventHandlerList;

namespace rtc {

// Takes `bridge` (may be null) over for the rest of the process.
void retireBridge(EventHandlerList* bridge);
// How many bridges were taken over so far (what a test sees grow).
size_t retiredBridgeCount();

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
