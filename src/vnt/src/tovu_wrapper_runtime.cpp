/*
 * Implements the shared steps of the generated API methods: whether a method goes on once it has
 * asked for its interface, reading typed members from a call's parameter document, and writing
 * "result" and out-parameters into the result document. Every numeric reader, including address,
 * goes through numberValue. numberValue turns the Need mode into a yes or no for a key that is
 * absent or of another kind, and hands back the member or null. A reader converts only when a
 * member came back, so an optional default stays as it was. setValue turns a null result document
 * into an object before adding a key.
 */
#include "tovu_wrapper_runtime.h"

#include <cctype>
#include <string>

#include "model/media_string_holder_json.h"
#include "sdk/velmo_string_holder.h"

namespace velmo {
namespace tovu {
namespace wrap {

namespace {

// Null when the key is absent (or the document is no object).
const json* member(const json& params, const char* key) { return detail::jsonMember(params, key); }

// Leading white space, then at least one digit, up to the first other
// character; no sign, and nothing beyond 64 bits.
bool parseUnsignedDecimal(const std::string& text, uint64_t& out) {
  // Empty text or text of only white space reaches the end here and is refused by the next check.
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i == text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  uint64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Refuses when value * 10 + digit would pass UINT64_MAX. At value 1844674407370955161, digit 5
    // passes and gives 18446744073709551615, while digit 6 gives a limit of 1844674407370955160
    // and is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  // Parsing stops at the first non-digit, so "12abc" yields 12, and `out` is written only on
  // success.
  out = value;
  return true;
}

}  // namespace

bool interfaceReady(bool present, int queryResult, int errorCode, ResultKind kind, json& result, int& code) {
  // A set errorCode comes before everything else and leaves `result` untouched.
  if (errorCode != 0) {
    code = errorCode;
    return false;
  }
  if (present && queryResult == 0) return true;
  // For Int the query result itself becomes "result" with code 0; a queryResult of -7 answers
  // "result": -7. A missing interface with queryResult 0 answers 0.
  if (kind == ResultKind::Int) {
    setResult(result, queryResult);
    code = 0;
  } else {
    code = interfaceLost(kind, result);
  }
  return false;
}

int interfaceLost(ResultKind kind, json& result) {
  switch (kind) {
    case ResultKind::Int:
      setResult(result, 0);
      break;
    case ResultKind::Bool:
      setResultBool(result, false);
      break;
    case ResultKind::Text:
      setResultText(result, "");
      break;
  }
  return 0;
}

bool Params::numberValue(const char* key, Need need, const json*& v) const {
  v = member(params_, key);
  // An absent key fails only when Required; v stays null, so the caller keeps its default.
  if (!v) return need != Need::Required;
  if (v->is_number()) return true;
  if (v->is_boolean() && need == Need::OptionalBoolOk) return true;
  // A member of another kind counts as absent under OptionalAnyKind and fails under the other
  // modes.
  v = nullptr;
  return need == Need::OptionalAnyKind;
}

bool Params::recordValue(const char* key, Need need, const json*& v) const {
  v = member(params_, key);
  if (!v) return need != Need::Required;
  // Under OptionalAnyKind a non-object member is still handed back, so record decodes it anyway.
  if (v->is_object() || need == Need::OptionalAnyKind) return true;
  v = nullptr;
  return false;
}

bool Params::i32(const char* key, int32_t& out, Need need) const {
  const json* v = nullptr;
  if (!numberValue(key, need, v)) return false;
  // `out` is written only when a member was found.
  if (v) out = jsonNumberAs<int32_t>(*v);
  return true;
}

bool Params::u32(const char* key, uint32_t& out, Need need) const {
  const json* v = nullptr;
  if (!numberValue(key, need, v)) return false;
  if (v) out = jsonNumberAs<uint32_t>(*v);
  return true;
}

bool Params::i64(const char* key, int64_t& out, Need need) const {
  const json* v = nullptr;
  if (!numberValue(key, need, v)) return false;
  if (v) out = jsonNumberAs<int64_t>(*v);
  return true;
}

bool Params::u64(const char* key, uint64_t& out, Need need) const {
  const json* v = nullptr;
  if (!numberValue(key, need, v)) return false;
  if (v) out = jsonNumberAs<uint64_t>(*v);
  return true;
}

bool Params::f32(const char* key, float& out, Need need) const {
  const json* v = nullptr;
  if (!numberValue(key, need, v)) return false;
  if (v) out = jsonNumberAs<float>(*v);
  return true;
}

bool Params::f64(const char* key, double& out, Need need) const {
  const json* v = nullptr;
  if (!numberValue(key, need, v)) return false;
  if (v) out = jsonNumberAs<double>(*v);
  return true;
}

bool Params::address(const char* key, void*& out, Need need) const {
  const json* v = nullptr;
  if (!numberValue(key, need, v)) return false;
  // The number is read as 64-bit unsigned and turned into a pointer, so 0 gives a null handler.
  if (v) out = reinterpret_cast<void*>(static_cast<uintptr_t>(jsonNumberAs<uint64_t>(*v)));
  return true;
}

bool readHandler(const json& params, TovuEventHandler*& handler) {
  void* address = nullptr;
  // The default Need is Required, so a missing "event", or one that is no number, answers false.
  if (!Params(params).address("event", address)) return false;
  handler = static_cast<TovuEventHandler*>(address);
  return true;
}

bool Params::size(const char* key, const char* twinKey, size_t& out) const {
  uint64_t value = 0;
  const json* twin = member(params_, twinKey);
  // A string twin wins. A twin of another kind is ignored, and the number key is then required.
  if (twin && twin->is_string()) {
    if (!parseUnsignedDecimal(*twin->get_ptr<const std::string*>(), value)) return false;
  } else if (!u64(key, value)) {
    return false;
  }
  // Where size_t is 32 bits, any value above 4294967295 is refused.
  if (value > SIZE_MAX) return false;
  out = static_cast<size_t>(value);
  return true;
}

bool Params::boolean(const char* key, bool& out, Need need) const {
  const json* v = member(params_, key);
  if (!v) return need != Need::Required;
  // Booleans get no OptionalAnyKind leniency: a member of another kind always fails.
  if (!v->is_boolean()) return false;
  out = v->get<bool>();
  return true;
}

bool Params::text(const char* key, const char*& out, Need need) const {
  const json* v = member(params_, key);
  if (!v) return need != Need::Required;
  if (!v->is_string()) return need == Need::OptionalAnyKind;
  // The pointer aims into the document's own string, so it is valid only while the document lives.
  out = v->get_ptr<const std::string*>()->c_str();
  return true;
}

void setResult(json& result, int64_t value) { jsonSet(result, "result", value); }
void setResultUnsigned(json& result, uint64_t value) { jsonSet(result, "result", value); }
void setResultBool(json& result, bool value) { jsonSet(result, "result", value); }
void setResultText(json& result, const char* value) { jsonSet(result, "result", value); }

void setDecimalText(json& result, const char* key, uint64_t value) { jsonSet(result, key, decimalText(value)); }

void setInt(json& result, const char* key, int64_t value) { jsonSet(result, key, value); }
void setBool(json& result, const char* key, bool value) { jsonSet(result, key, value); }

void setBufferText(json& result, const char* key, const char* buffer, size_t size) {
  size_t n = 0;
  while (buffer && n < size && buffer[n] != '\0') ++n;
  jsonSet(result, key, std::string(buffer ? buffer : "", n));
}

void setHolderText(json& result, const char* key, ::velmo::rtc::IStringHolder* holder) {
  json text;
  ::velmo::rtc::writeStringHolderText(text, holder);
  setValue(result, key, std::move(text));
}

void setValue(json& result, const char* key, json&& value) {
  // A null document becomes an object. Any other non-object is left as it is and the value is
  // dropped.
  if (result.is_null()) result = json::object();
  if (!result.is_object()) return;
  result[key] = std::move(value);
}

void releaseHolder(::velmo::rtc::IStringHolder*& holder) {
  if (holder) holder->release();
  // Nulled so that a second call releases nothing.
  holder = nullptr;
}

}  // namespace wrap
}  // namespace tovu
}  // namespace velmo
