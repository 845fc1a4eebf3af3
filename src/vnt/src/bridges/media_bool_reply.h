// Delivery of a frame event whose callback answers the SDK with a boolean
// that the caller may choose.
#pragma once

#include <cstdint>

#include "tovu_event_handler.h"
#include "tovu_json.h"

namespace velmo {
namespace tovu {

// Serialises `payload`, hands it with the raw buffers to every handler of
// `list` together with a fresh, zeroed reply buffer, and answers the boolean
// "result" that the last handler to write left there; `fallback` when no
// handler answered, the reply is not JSON or not an object, or its "result"
// is not a boolean.
bool dispatchForBoolReply(EventHandlerList& list, const char* event, const json& payload, void** buffers,
                          uint32_t* lengths, uint32_t bufferCount, bool fallback);

}  // namespace tovu
}  // namespace velmo
