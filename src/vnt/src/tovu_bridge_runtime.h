// What every event bridge body shares: writing payload keys, raw-buffer
// lengths, delivery to the handler list (with secrets masked in the log) and
// reading a handler's reply. Kept out of line so that each generated body is
// a handful of calls and the compiler instantiates nothing per event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "tovu_event_handler.h"
#include "tovu_json.h"

namespace velmo {
namespace tovu {
namespace bridge {

// ---------------------------------------------------------------------------
// Payload keys. Each writes one key of the event object (an object already).

void putUnsigned(json& event, const char* key, uint64_t value);
void putInteger(json& event, const char* key, int64_t value);
void putBool(json& event, const char* key, bool value);
// A null text is written as "".
void putString(json& event, const char* key, const char* value);
// An address: the number under `key`, its decimal text under key + "_str".
void putAddress(json& event, const char* key, const void* value);
// An unsigned 64-bit value with its decimal-text twin, like an address.
void putSize(json& event, const char* key, uint64_t value);
// The slot of a record under `key` (null), for the record's to_json.
json& putSlot(json& event, const char* key);
// An empty array under `key`; elements are added with appendSlot.
json& putArray(json& event, const char* key);
json& appendSlot(json& array);

// The elements of an array argument the bridge may read: none for a null
// pointer or a count of 0 or less.
inline uint64_t arrayCount(const void* first, int64_t count) { return first && count > 0 ? uint64_t(count) : 0; }

// ---------------------------------------------------------------------------
// Raw-buffer lengths. Handlers trust these to say how many bytes they may
// read, so none of them wraps into a huge or negative value.

// The low 32 bits of a 64-bit byte length (lengths the SDK hands over as
// 64-bit values travel truncated).
inline uint32_t lowBits(uint64_t length) { return static_cast<uint32_t>(length & 0xffffffffu); }
// A signed length: 0 when negative, at most 4294967295.
uint32_t clampLength(int64_t length);
// The product of up to three signed factors without overflow: 0 when the
// product is negative, 4294967295 when it does not fit 32 bits.
uint32_t productLength(int64_t a, int64_t b, int64_t c = 1);

// Raw buffers that go with one event (arrays owned by the caller's frame).
struct EventBuffers {
  void** data = nullptr;
  uint32_t* length = nullptr;
  uint32_t count = 0;
};

// ---------------------------------------------------------------------------
// Reply buffer: fresh and zeroed for every callback that reads an answer.

struct ReplyBuffer {
  char data[TOVU_REPLY_BUFFER_SIZE] = {};
};

// The answer of the handlers, by the callback's return type: "result" of the
// reply object when it holds an accepted kind, else `fallback`. A boolean
// answer takes only a JSON boolean; a number answer any JSON number (floating
// values truncated toward zero) and never a boolean. A number beyond the
// return type saturates, integer or floating alike; it never wraps.
bool replyBool(const ReplyBuffer& reply, bool fallback);
int replyInt(const ReplyBuffer& reply, int fallback);
int64_t replyInt64(const ReplyBuffer& reply, int64_t fallback);
// The parsed reply document; false when no handler answered or the text is
// not one JSON value.
bool replyDocument(const ReplyBuffer& reply, json& out);

// ---------------------------------------------------------------------------
// Delivery.

// Serialises the event compactly (keys sorted) and hands it to every handler
// of `list` in registration order. `secrets` (null-terminated key list, or
// null) names keys whose values the debug log shows masked; handlers always
// get the real payload.
void emitEvent(EventHandlerList& list, const char* name, const json& event, ReplyBuffer* reply = nullptr,
               const EventBuffers& buffers = EventBuffers(), const char* const* secrets = nullptr);
// Hands an already serialised text (possibly empty) to the handlers.
void emitText(EventHandlerList& list, const char* name, const std::string& text, ReplyBuffer* reply = nullptr,
              const EventBuffers& buffers = EventBuffers());

// The text the debug log shows for `event`: secret keys, also inside nested
// objects, carry asterisks instead of their value.
std::string maskedForLog(const json& event, const char* const* secrets);

// Runs `task` on a thread of its own and waits for it to end (the delivery of
// application type 2). Runs it on the calling thread instead when that thread
// is itself such a task, so that a handler raising another event of the same
// bridge from inside onEvent does not wait on the list it is holding, and
// when no thread can be started.
void runAsTaskAndWait(const std::function<void()>& task);

}  // namespace bridge
}  // namespace tovu
}  // namespace velmo
