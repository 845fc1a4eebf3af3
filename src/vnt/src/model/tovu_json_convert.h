// Building blocks of the record converters (generated and hand-written).
//
// Decode storage. Arrays and records reached through a pointer are decoded
// into storage that the document owns: the record object `j` gets a member
// "_tovu_data" (an object) holding one binary value per member key, whose
// bytes hold the decoded elements. The storage lives as long as the document,
// or until the same member is decoded again from the same object (the old
// block is then destroyed and pointers into it dangle). Map nodes and string
// values of the document never move when members are added, so decoded text
// pointers and earlier storage stay valid while "_tovu_data" grows.
//
// Decoders take `const json&` but add "_tovu_data" to it: decode only from a
// document that is not itself a const object.
//
// Decode failures. Decoders return nothing, yet two things can make a decoding
// unusable: a malformed "_str" twin of a 64-bit size, and a storage request
// sized by the input that is absurd or cannot be met. Converters report those
// with reportDecodeFailure(); whoever decodes on behalf of an operation
// decodes through decodeRecord (or decodes, for other decoders), which opens a
// DecodeScope around the decoding, and answers -2 when it failed:
//
//     velmo::rtc::ChannelMediaRelayConfiguration config;
//     if (!decodeRecord(params["configuration"], config)) return TOVU_ERR_INVALID_PARAMS;
//
// Scopes nest: a failure inside an inner scope is also a failure of every
// scope around it.
#pragma once

#include "tovu_json.h"
#include "velmo_tovu.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <type_traits>

namespace velmo {
namespace tovu {

// ---------------------------------------------------------------------------
// Decode status (thread-local: a document is decoded on one thread).

void reportDecodeFailure();

class DecodeScope {
 public:
  DecodeScope();
  ~DecodeScope();
  DecodeScope(const DecodeScope&) = delete;
  DecodeScope& operator=(const DecodeScope&) = delete;

  // Whether a converter reported a failure since this scope opened.
  bool failed() const;
  // -2 after a failure, else 0.
  int code() const { return failed() ? TOVU_ERR_INVALID_PARAMS : TOVU_OK; }

 private:
  bool outer_failed_;
};

// Runs `decode` in a scope of its own: false when a converter reported a
// failure meanwhile.
template <typename Decode>
bool decodes(Decode&& decode) {
  DecodeScope scope;
  decode();
  return !scope.failed();
}

// Decodes `source` over `out`, which holds its start values: members whose
// keys are missing or of another kind keep them. False after a failure.
template <typename R>
bool decodeRecord(const json& source, R& out) {
  return decodes([&] { from_json(source, out); });
}

// ---------------------------------------------------------------------------
// Storage kept in the document.

// A single storage block sized by the input is refused above this size: no
// record the bridge carries needs anywhere near it, and refusing keeps a
// hostile count from exhausting memory.
constexpr size_t kMaxJsonStorageBytes = size_t{64} << 20;

// `bytes` of zeroed storage under j["_tovu_data"][key], replacing any earlier
// storage of that key. Null for 0 bytes or when j is not an object; null and
// a reported failure when the size is refused or cannot be allocated.
void* allocJsonStorage(const json& j, const char* key, size_t bytes);

// Storage for the array under j[key]: min(maxCount, array size) elements of
// elemSize bytes. Null, with `count` untouched, when elemSize or maxCount is
// 0 or the member is missing, not an array or empty; null and a reported
// failure when the storage is refused.
void* allocJsonArrayStorage(const json& j, const char* key, size_t elemSize, size_t maxCount, size_t& count);

// ---------------------------------------------------------------------------
// 64-bit twins.

// Parses the decimal twin of a 64-bit size: leading white space, one optional
// sign ('-' negates modulo 2^64), digits up to the first other character.
// False when there is no digit or the value exceeds 2^64-1.
bool parseDecimalTwin(const std::string& text, uint64_t& out);

// "0" for zero, no sign, no leading zeros.
std::string decimalText(uint64_t value);

// ---------------------------------------------------------------------------
// Member readers and writers. Each reads only a member present with the kind
// it accepts, except the readers of addresses and of arrays with a count,
// which always assign.

namespace detail {

template <typename T>
constexpr bool kIsRecord = !std::is_arithmetic<T>::value && !std::is_pointer<T>::value && !std::is_enum<T>::value;

template <typename T>
json numberJson(T v) {
  if constexpr (std::is_same<T, bool>::value) {
    return json(v);
  } else if constexpr (std::is_floating_point<T>::value) {
    return json(static_cast<double>(v));
  } else if constexpr (std::is_unsigned<T>::value) {
    return json(static_cast<uint64_t>(v));
  } else {
    return json(static_cast<int64_t>(v));
  }
}

inline json& objectTarget(json& j) {
  if (!j.is_object()) j = json::object();
  return j;
}

// Reads one array entry into an element. Texts point into the document;
// numbers convert as a C cast (booleans as 0 or 1 only where BoolOk); records
// start from their defaults and an entry that is not an object leaves that
// default. Answers false, leaving `out` unchanged, for an entry of another
// kind.
template <bool BoolOk, typename E>
bool readElement(const json& v, E& out) {
  if constexpr (std::is_same<E, const char*>::value) {
    if (!v.is_string()) return false;
    out = v.get_ptr<const std::string*>()->c_str();
    return true;
  } else if constexpr (std::is_pointer<E>::value) {
    if (!v.is_number()) return false;
    out = reinterpret_cast<E>(static_cast<uintptr_t>(jsonNumberAs<uint64_t>(v)));
    return true;
  } else if constexpr (std::is_same<E, bool>::value) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
  } else if constexpr (std::is_arithmetic<E>::value) {
    if (!v.is_number() && !(BoolOk && v.is_boolean())) return false;
    out = jsonNumberAs<E>(v);
    return true;
  } else {
    E fresh{};
    if (v.is_object()) from_json(v, fresh);
    out = fresh;
    return true;
  }
}

template <typename E>
json elementJson(const E& e) {
  if constexpr (std::is_same<E, const char*>::value) {
    return json(e ? e : "");
  } else if constexpr (std::is_pointer<E>::value) {
    return json(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(e)));
  } else if constexpr (std::is_arithmetic<E>::value) {
    return numberJson(e);
  } else {
    json out;
    to_json(out, e);
    return out;
  }
}

}  // namespace detail

// An encoder's target must be null (it becomes an object at the first member
// written) or an object; anything else is dropped rather than aborting.
inline void prepareEncodeTarget(json& j) {
  if (!j.is_null() && !j.is_object()) j = json();
}

template <size_t N>
void readFixedText(const json& j, const char* key, char (&out)[N]) {
  static_assert(N > 0, "fixed text needs room for the terminator");
  const json* v = detail::jsonMember(j, key);
  if (!v || !v->is_string()) return;
  const std::string& s = *v->get_ptr<const std::string*>();
  if (s.empty()) return;
  const size_t n = s.size() < N - 1 ? s.size() : N - 1;
  std::memcpy(out, s.data(), n);
  out[n] = '\0';
}

template <size_t N>
void writeFixedText(json& j, const char* key, const char (&in)[N]) {
  size_t n = 0;
  while (n < N && in[n] != '\0') ++n;
  jsonSet(j, key, std::string(in, n));
}

template <typename T>
void readAddress(const json& j, const char* key, T*& out) {
  out = static_cast<T*>(jsonGetPointer(j, key));
}

template <typename T>
void writeAddress(json& j, const char* key, const char* twinKey, T* p) {
  const uint64_t v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
  jsonSet(j, key, v);
  jsonSet(j, twinKey, decimalText(v));
}

// The twin text wins over the number; a malformed twin is reported and leaves
// the member unchanged.
template <typename T>
void readSize(const json& j, const char* key, const char* twinKey, T& out) {
  static_assert(std::is_unsigned<T>::value && sizeof(T) == 8, "64-bit size expected");
  const json* twin = detail::jsonMember(j, twinKey);
  if (twin && twin->is_string()) {
    uint64_t v = 0;
    if (!parseDecimalTwin(*twin->get_ptr<const std::string*>(), v)) {
      reportDecodeFailure();
      return;
    }
    out = static_cast<T>(v);
    return;
  }
  const json* n = detail::jsonMember(j, key);
  if (n && n->is_number()) out = jsonNumberAs<T>(*n);
}

template <typename T>
void writeSize(json& j, const char* key, const char* twinKey, T v) {
  jsonSet(j, key, static_cast<uint64_t>(v));
  jsonSet(j, twinKey, decimalText(static_cast<uint64_t>(v)));
}

// A pointer to one record: decoded into document storage when the key holds
// an object; otherwise the pointer keeps its value.
template <typename R>
void readRecordPointer(const json& j, const char* key, R*& out) {
  using M = typename std::remove_const<R>::type;
  static_assert(alignof(M) <= alignof(std::max_align_t), "storage alignment");
  static_assert(std::is_trivially_destructible<M>::value, "document storage runs no destructors");
  const json* v = detail::jsonMember(j, key);
  if (!v || !v->is_object()) return;
  void* storage = allocJsonStorage(j, key, sizeof(M));
  if (!storage) return;
  M* record = ::new (storage) M{};
  from_json(*v, *record);
  out = record;
}

template <typename R>
void writeRecordPointer(json& j, const char* key, const R* p) {
  if (p) jsonSet(j, key, *p);
}

// An array with a count member: always assigned (null and 0 unless the key
// holds a non-empty array whose storage could be had).
template <bool BoolOk = false, typename E, typename C>
void readArray(const json& j, const char* key, E*& out, C& count) {
  using M = typename std::remove_const<E>::type;
  static_assert(alignof(M) <= alignof(std::max_align_t), "storage alignment");
  static_assert(std::is_trivially_destructible<M>::value, "document storage runs no destructors");
  out = nullptr;
  count = 0;
  size_t n = 0;
  void* storage = allocJsonArrayStorage(j, key, sizeof(M), std::numeric_limits<size_t>::max(), n);
  if (!storage) return;
  if (n > static_cast<size_t>(std::numeric_limits<C>::max())) {
    reportDecodeFailure();
    return;
  }
  const json& entries = *detail::jsonMember(j, key);
  M* elements = static_cast<M*>(storage);
  for (size_t i = 0; i < n; ++i) {
    M* slot = ::new (static_cast<void*>(elements + i)) M{};
    detail::readElement<BoolOk>(entries[i], *slot);
  }
  out = elements;
  count = static_cast<C>(n);
}

template <typename E, typename C>
void writeArray(json& j, const char* key, const E* p, C count) {
  json entries = json::array();
  if (p && count > 0) {
    for (C i = 0; i < count; ++i) entries.push_back(detail::elementJson(p[i]));
  }
  detail::objectTarget(j)[key] = std::move(entries);
}

// A fixed array: entries 0..min(size, N)-1 of a non-empty array replace the
// first elements (a number entry of another kind leaves its element, a record
// entry that is not an object gives the default element); the rest keep
// their values.
template <bool BoolOk = false, typename T, size_t N>
void readFixedArray(const json& j, const char* key, T (&arr)[N]) {
  const json* v = detail::jsonMember(j, key);
  if (!v || !v->is_array() || v->empty()) return;
  const size_t n = v->size() < N ? v->size() : N;
  for (size_t i = 0; i < n; ++i) detail::readElement<BoolOk>((*v)[i], arr[i]);
}

template <typename T, size_t N>
void writeFixedArray(json& j, const char* key, const T (&arr)[N]) {
  json entries = json::array();
  for (size_t i = 0; i < N; ++i) entries.push_back(detail::elementJson(arr[i]));
  detail::objectTarget(j)[key] = std::move(entries);
}

// An optional is written only when it holds a value.
template <typename Opt>
void writeOptional(json& j, const char* key, const Opt& o) {
  if (o.has_value()) jsonSet(j, key, o.value());
}

}  // namespace tovu
}  // namespace velmo
