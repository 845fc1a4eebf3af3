/*
 * Implements the helpers shared by the event bridges: writing payload keys into a JSON event,
 * clamping raw-buffer lengths to 32 bits, reading a handler's answer from the reply buffer, and
 * delivering serialised events to a handler list. Addresses and sizes are written twice, once as a
 * number and once as decimal text under the key with "_str" appended. Number answers beyond the
 * return type saturate. runAsTaskAndWait uses a thread-local flag so that a task started from
 * inside another task runs inline instead of on a new thread.
 */
#include "tovu_bridge_runtime.h"

#include <limits>

#include "model/tovu_json_convert.h"
#include "tovu_bridge_task.h"
#include "tovu_macro.h"

namespace velmo {
namespace tovu {
namespace bridge {

namespace {

constexpr const char kMask[] = "***";

json& slot(json& event, const char* key) {
  // A null or wrong-kind event is replaced by an empty object, so the key always has somewhere to
  // land.
  if (!event.is_object()) event = json::object();
  return event[key];
}

std::string twinKey(const char* key) { return std::string(key) + "_str"; }

// Masks `key` wherever it occurs in `j`, nested objects and arrays included,
// because a secret may sit inside a record.
void maskKey(json& j, const char* key) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (it.key() == key) {
        // A matching key is masked whatever its value holds, record or array included, and that
        // value is not searched further.
        it.value() = kMask;
      } else {
        maskKey(it.value(), key);
      }
    }
  } else if (j.is_array()) {
    for (json& element : j) maskKey(element, key);
  }
}

}  // namespace

void putUnsigned(json& event, const char* key, uint64_t value) { slot(event, key) = value; }
void putInteger(json& event, const char* key, int64_t value) { slot(event, key) = value; }
void putBool(json& event, const char* key, bool value) { slot(event, key) = value; }
void putString(json& event, const char* key, const char* value) { slot(event, key) = value ? value : ""; }

void putAddress(json& event, const char* key, const void* value) {
  putSize(event, key, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value)));
}

void putSize(json& event, const char* key, uint64_t value) {
  slot(event, key) = value;
  // Example: putSize(e, "len", 42) writes len as 42 and len_str as the text "42".
  slot(event, twinKey(key).c_str()) = decimalText(value);
}

json& putSlot(json& event, const char* key) { return slot(event, key); }

json& putArray(json& event, const char* key) {
  json& array = slot(event, key);
  // Any earlier value under the key is replaced by an empty array.
  array = json::array();
  return array;
}

json& appendSlot(json& array) {
  // A non-array is replaced by an empty array; the new element starts as null for the caller to
  // fill.
  if (!array.is_array()) array = json::array();
  array.push_back(json());
  return array.back();
}

uint32_t clampLength(int64_t length) {
  // Examples: -5 gives 0, 5000000000 gives 4294967295, 1024 stays 1024.
  if (length <= 0) return 0;
  if (length > int64_t{std::numeric_limits<uint32_t>::max()}) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(length);
}

uint32_t productLength(int64_t a, int64_t b, int64_t c) {
  const int64_t factors[] = {a, b, c};
  bool negative = false;
  uint64_t product = 1;
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  bool saturated = false;
  for (int64_t f : factors) {
    // A zero factor returns 0 at once, before sign or saturation count, so 0 x -3 x a huge value
    // is 0.
    if (f == 0) return 0;
    // The sign is tracked by parity: two negative factors give a positive product.
    if (f < 0) negative = !negative;
    // The magnitude of INT64_MIN does not fit int64_t; it saturates anyway.
    const uint64_t magnitude = f < 0 ? uint64_t(0) - static_cast<uint64_t>(f) : static_cast<uint64_t>(f);
    // Overflow is tested by division before multiplying: 65536 x 65536 saturates because 65536 >
    // 4294967295 / 65536 = 65535. Once saturated, later factors still count for zero and sign.
    if (saturated || magnitude > kMax || product > kMax / magnitude) {
      saturated = true;
      continue;
    }
    product *= magnitude;
  }
  // A negative product is 0 even when its magnitude saturated, so -2 x 3 x 4 gives 0.
  if (negative) return 0;
  return saturated || product > kMax ? static_cast<uint32_t>(kMax) : static_cast<uint32_t>(product);
}

// The buffer's full capacity is passed, not the length of a string in it.
bool replyDocument(const ReplyBuffer& reply, json& out) { return parseEventReply(reply.data, sizeof(reply.data), out); }

namespace {

const json* replyResult(const ReplyBuffer& reply, json& doc) {
  if (!replyDocument(reply, doc) || !doc.is_object()) return nullptr;
  auto it = doc.find("result");
  // A reply that is not an object, or that has no "result", gives null and the caller's fallback.
  return it == doc.end() ? nullptr : &*it;
}

// A number answer beyond T saturates whether it was written as an integer or
// as a floating value: the SDK takes it as a count or an offset, and a wrapped
// value (99999999999 as int is 1215752191) would pass for a plausible one.
template <typename T>
T saturatedReplyNumber(const json& v) {
  constexpr T kMin = std::numeric_limits<T>::min();
  constexpr T kMax = std::numeric_limits<T>::max();
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    // Unsigned is tested before signed because the library also reports an unsigned value as an
    // integer, and reading a large unsigned value as int64_t would wrap.
    return u > static_cast<uint64_t>(kMax) ? kMax : static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    const int64_t i = v.get<int64_t>();
    if (i > static_cast<int64_t>(kMax)) return kMax;
    if (i < static_cast<int64_t>(kMin)) return kMin;
    return static_cast<T>(i);
  }
  return jsonNumberAs<T>(v);
}

}  // namespace

bool replyBool(const ReplyBuffer& reply, bool fallback) {
  json doc;
  const json* result = replyResult(reply, doc);
  // Only a JSON boolean counts; a number such as 1 gives the fallback.
  return result && result->is_boolean() ? result->get<bool>() : fallback;
}

int replyInt(const ReplyBuffer& reply, int fallback) {
  json doc;
  const json* result = replyResult(reply, doc);
  // The library does not count a boolean as a number, so true gives the fallback here.
  return result && result->is_number() ? saturatedReplyNumber<int>(*result) : fallback;
}

int64_t replyInt64(const ReplyBuffer& reply, int64_t fallback) {
  json doc;
  const json* result = replyResult(reply, doc);
  return result && result->is_number() ? saturatedReplyNumber<int64_t>(*result) : fallback;
}

std::string maskedForLog(const json& event, const char* const* secrets) {
  json copy = event;
  // Masks a copy, so the event handed to the handlers keeps its real values; the secrets list ends
  // at its first null.
  for (const char* const* key = secrets; key && *key; ++key) maskKey(copy, *key);
  return jsonDump(copy);
}

void emitEvent(EventHandlerList& list, const char* name, const json& event, ReplyBuffer* reply,
               const EventBuffers& buffers, const char* const* secrets) {
  // Serialised once, before any masking, so the handlers always get the real payload.
  const std::string text = jsonDump(event);
  char* replyData = reply ? reply->data : nullptr;
  if (secrets && *secrets) {
    // The masked copy is made only when the debug line is written.
    const std::string logged =
        logging::isEnabled(static_cast<int>(spdlog::level::debug)) ? maskedForLog(event, secrets) : std::string();
    // With debug logging off, the logged text is empty.
    list.dispatchMasked(name, text, logged, replyData, buffers.data, buffers.length, buffers.count);
    return;
  }
  list.dispatch(name, text, replyData, buffers.data, buffers.length, buffers.count);
}

void emitText(EventHandlerList& list, const char* name, const std::string& text, ReplyBuffer* reply,
              const EventBuffers& buffers) {
  list.dispatch(name, text, reply ? reply->data : nullptr, buffers.data, buffers.length, buffers.count);
}

namespace {

thread_local bool t_in_task = false;

void runTask(void* arg) {
  // Marks this new thread as a task thread, so that runAsTaskAndWait called from inside the task
  // runs inline.
  t_in_task = true;
  (*static_cast<const std::function<void()>*>(arg))();
  t_in_task = false;
}

}  // namespace

void runAsTaskAndWait(const std::function<void()>& task) {
  // The const_cast only passes the function through the void* parameter, and runTask reads it as
  // const. The caller blocks until the join, so task outlives the thread that runs it.
  if (t_in_task || !runOnNewThreadAndJoin(runTask, const_cast<std::function<void()>*>(&task))) {
    // Warns only when no thread could be started; running inline inside a task is expected.
    if (!t_in_task) TOVU_LOG_WARN("no thread for an event task; delivering on the calling thread");
    task();
  }
}

}  // namespace bridge
}  // namespace tovu
}  // namespace velmo
