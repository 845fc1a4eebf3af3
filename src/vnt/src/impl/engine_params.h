// Parameter readers of the hand-written wrapper APIs. Each reads one key in
// the way those APIs agree on and answers false when the key is missing or of
// a kind the API does not take (the API then answers TOVU_ERR_INVALID_PARAMS).
// The plain keys are read by wrap::Params, as the generated methods read
// them; the readers here name the ways the hand-written APIs use it and add
// the readings that no generated method makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tovu_json.h"

namespace velmo {
namespace tovu {
class TovuEventHandler;

namespace rtc {

// "event": the address of the caller's handler. Zero is no handler.
bool readEventHandler(const json& params, TovuEventHandler*& handler);
// Where zero is allowed (a null handler): wrap::readHandler.

// An optional text: null when absent or not a string.
const char* optionalText(const json& params, const char* key);

// A required text, pointing into the document.
bool readText(const json& params, const char* key, const char*& out);

// Required numbers (a boolean is not a number here).
bool readInt(const json& params, const char* key, int& out);
bool readUint32(const json& params, const char* key, uint32_t& out);
bool readAddress(const json& params, const char* key, void*& out);

// The byte length that goes with a raw buffer: "length_str" (decimal text)
// wins over "length" (number); false when neither is usable.
bool readBufferLength(const json& params, size_t& out);

// The first min(count, size of "uidList") uids of the list; none for a
// negative count. False when "uidList" is not an array or one of the used
// entries is neither a number nor a boolean.
bool readUidList(const json& params, int count, std::vector<uint32_t>& uids);

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
