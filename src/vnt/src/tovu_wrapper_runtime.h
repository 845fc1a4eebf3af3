// The shared steps of the generated API methods.
//
// Every generated method follows one recipe: ask for the interface, read the
// parameters in argument order, call the SDK, write "result" and the
// out-parameters, run postCall. The steps live here once and out of line, so
// that each of the several hundred generated methods is a handful of calls
// and the generated sources stay quick to compile. Only the record readers and
// writers are templates, instantiated once per record type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "model/tovu_json_convert.h"
#include "tovu_json.h"

namespace velmo {
namespace rtc {
class IStringHolder;
}  // namespace rtc

namespace tovu {
class TovuEventHandler;

namespace wrap {

// The most elements (cache entries, bytes of a path) that one call allocates
// because its caller asked for that many: such storage is had before the SDK
// fills it, so a larger request answers -2 instead of asking for gigabytes.
constexpr int32_t kMaxCallerSizedCount = 1 << 16;

// The kind of "result" an operation answers, which decides what a method
// writes when it has no interface to call.
enum class ResultKind { Int, Bool, Text };

// Steps 2 and 3 of the recipe. True when the method goes on. Otherwise `code`
// is its answer: errorCode when that is set (nothing written), else 0 with
// "result" set to the failure value of `kind` (queryResult, false or "").
bool interfaceReady(bool present, int queryResult, int errorCode, ResultKind kind, json& result, int& code);

// Steps 1 to 3 for a hand-written method of `wrapper` (a method whose whole
// shape differs from the recipe, int "result"): `iface` gets the wrapper's
// interface, and the answer is interfaceReady's.
template <typename Wrapper, typename Iface>
bool interfaceReady(Wrapper& wrapper, Iface& iface, json& result, int& code) {
  int queryResult = 0;
  int errorCode = 0;
  iface = wrapper.getInterface(&queryResult, &errorCode);
  return interfaceReady(static_cast<bool>(iface), queryResult, errorCode, ResultKind::Int, result, code);
}

// The interface vanished between the check and the call, which the
// getInterface contract rules out; answered like a missing interface rather
// than calling through a null pointer.
int interfaceLost(ResultKind kind, json& result);

// How a parameter key is read.
enum class Need {
  Required,        // missing or another kind: -2
  Optional,        // absent: the default stays; present with another kind: -2
  OptionalBoolOk,  // as Optional; a number key also takes a boolean as 1 or 0
  OptionalAnyKind  // a record decoded whatever the kind (a non-object keeps the start values);
                   // a text or an address of another kind counts as absent
};

// Reads the parameter document of one call. Every reader answers false when
// the method must answer -2, and leaves `out` unchanged when an optional key
// is absent. Texts point into the document and live as long as it does.
class Params {
 public:
  explicit Params(const json& params) : params_(params) {}

  bool i32(const char* key, int32_t& out, Need need = Need::Required) const;
  bool u32(const char* key, uint32_t& out, Need need = Need::Required) const;
  bool i64(const char* key, int64_t& out, Need need = Need::Required) const;
  bool u64(const char* key, uint64_t& out, Need need = Need::Required) const;
  bool f32(const char* key, float& out, Need need = Need::Required) const;
  bool f64(const char* key, double& out, Need need = Need::Required) const;
  bool boolean(const char* key, bool& out, Need need = Need::Required) const;
  bool text(const char* key, const char*& out, Need need = Need::Required) const;
  bool address(const char* key, void*& out, Need need = Need::Required) const;
  // A byte length: the decimal text under `twinKey` (leading white space, then
  // digits, no sign), which callers whose numbers are doubles send for exact
  // 64-bit values, wins over the number under `key`; beyond size_t is refused.
  bool size(const char* key, const char* twinKey, size_t& out) const;

  // A record decoded over `out`, which holds its start values: members whose
  // keys are missing or of another kind keep them. A decoding that reports a
  // failure (a malformed "_str" twin, refused storage) answers false.
  template <typename R>
  bool record(const char* key, R& out, Need need = Need::Required) const {
    const json* v = nullptr;
    if (!recordValue(key, need, v)) return false;
    return !v || decodeRecord(*v, out);
  }

 private:
  // The value of a number key, null when an optional one is absent.
  bool numberValue(const char* key, Need need, const json*& v) const;
  bool recordValue(const char* key, Need need, const json*& v) const;

  const json& params_;
};

// The caller's handler under "event" of a register or unregister (zero is
// none); false when the key is missing or no number.
bool readHandler(const json& params, TovuEventHandler*& handler);

// Writers of "result" (replacing any earlier member) and of out-parameters.
void setResult(json& result, int64_t value);
void setResultUnsigned(json& result, uint64_t value);
void setResultBool(json& result, bool value);
void setResultText(json& result, const char* value);

// A 64-bit value as exact decimal text, for callers whose numbers are doubles.
void setDecimalText(json& result, const char* key, uint64_t value);
void setInt(json& result, const char* key, int64_t value);
void setBool(json& result, const char* key, bool value);
// The text of a zeroed character buffer up to its first NUL, never past `size`.
void setBufferText(json& result, const char* key, const char* buffer, size_t size);
// The holder's text, "" for a null or empty holder.
void setHolderText(json& result, const char* key, ::velmo::rtc::IStringHolder* holder);
void setValue(json& result, const char* key, json&& value);

template <typename R>
void setRecord(json& result, const char* key, const R& record) {
  json value;
  to_json(value, record);
  setValue(result, key, std::move(value));
}

// Releases a holder that an operation handed back, and forgets it.
void releaseHolder(::velmo::rtc::IStringHolder*& holder);

}  // namespace wrap
}  // namespace tovu
}  // namespace velmo
