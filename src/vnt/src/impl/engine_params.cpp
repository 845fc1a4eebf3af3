/*
 * Implements the readers declared in the header, mostly as thin forwards to wrap::Params, so the
 * hand-written APIs read keys the same way the generated methods do. readUidList is the only
 * reading done here by hand.
 */
#include "impl/engine_params.h"

#include <string>

#include "tovu_wrapper_runtime.h"

namespace velmo {
namespace tovu {
namespace rtc {

bool readEventHandler(const json& params, TovuEventHandler*& handler) {
  // wrap::readHandler accepts a zero address, so this extra null test is what turns a missing
  // handler into a failure.
  return wrap::readHandler(params, handler) && handler;
}

const char* optionalText(const json& params, const char* key) {
  const char* text = nullptr;
  // The read's result is ignored on purpose; text stays null when the key is missing or of another
  // kind.
  wrap::Params(params).text(key, text, wrap::Need::OptionalAnyKind);
  return text;
}

bool readText(const json& params, const char* key, const char*& out) { return wrap::Params(params).text(key, out); }

bool readInt(const json& params, const char* key, int& out) {
  int32_t value = 0;
  if (!wrap::Params(params).i32(key, value)) return false;
  out = value;
  return true;
}

bool readUint32(const json& params, const char* key, uint32_t& out) { return wrap::Params(params).u32(key, out); }

bool readAddress(const json& params, const char* key, void*& out) { return wrap::Params(params).address(key, out); }

bool readBufferLength(const json& params, size_t& out) {
  return wrap::Params(params).size("length", "length_str", out);
}

bool readUidList(const json& params, int count, std::vector<uint32_t>& uids) {
  if (!jsonHasArray(params, "uidList")) return false;
  const json& list = params["uidList"];
  // Clamping means a count of 5 with a 3-entry list gives 3 uids, and a count of -1 gives none,
  // though an array is still required.
  size_t n = count < 0 ? 0 : static_cast<size_t>(count);
  if (n > list.size()) n = list.size();
  uids.clear();
  uids.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const json& entry = list[i];
    // Entries past n are never checked, so a bad entry after the counted ones does not fail the
    // read; on failure uids keeps only the entries read before it.
    if (!entry.is_number() && !entry.is_boolean()) return false;
    uids.push_back(jsonNumberAs<uint32_t>(entry));
  }
  return true;
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
