// JSON helper templates.
//
// The JSON library runs without exceptions, so a read of a missing member or
// of a member of another kind would end the process. Every read therefore goes
// through a test of presence and kind first (`jsonHas*`), and every write
// through `jsonSet`, which maps each C type onto one JSON kind.
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

namespace velmo {
namespace tovu {

using json = nlohmann::json;

namespace detail {

inline const json* jsonMember(const json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

template <typename T>
struct IsOptionalLike {
 private:
  template <typename U>
  static auto test(int) -> decltype(std::declval<U&>().has_value(), typename U::value_type{}, std::true_type{});
  template <typename U>
  static std::false_type test(...);

 public:
  static constexpr bool value = decltype(test<T>(0))::value;
};

// Scalars are numbers, booleans, enumerations and texts; everything else that
// reaches the templates below is an SDK record with from_json/to_json.
template <typename T>
constexpr bool kIsScalar = std::is_arithmetic<T>::value || std::is_enum<T>::value ||
                           std::is_same<T, const char*>::value || std::is_same<T, char*>::value ||
                           std::is_same<T, std::string>::value || std::is_pointer<T>::value;

}  // namespace detail

// ---------------------------------------------------------------------------
// Tests: true exactly when `j` is an object holding `key` with that kind.
// A boolean is never a number.

inline bool jsonHasKey(const json& j, const char* key) { return detail::jsonMember(j, key) != nullptr; }
inline bool jsonHasNumber(const json& j, const char* key) {
  const json* v = detail::jsonMember(j, key);
  return v && v->is_number();
}
inline bool jsonHasString(const json& j, const char* key) {
  const json* v = detail::jsonMember(j, key);
  return v && v->is_string();
}
inline bool jsonHasBool(const json& j, const char* key) {
  const json* v = detail::jsonMember(j, key);
  return v && v->is_boolean();
}
inline bool jsonHasObject(const json& j, const char* key) {
  const json* v = detail::jsonMember(j, key);
  return v && v->is_object();
}
inline bool jsonHasArray(const json& j, const char* key) {
  const json* v = detail::jsonMember(j, key);
  return v && v->is_array();
}
inline bool jsonHasNumber(const json& j, const std::string& key) { return jsonHasNumber(j, key.c_str()); }
inline bool jsonHasString(const json& j, const std::string& key) { return jsonHasString(j, key.c_str()); }
inline bool jsonHasBool(const json& j, const std::string& key) { return jsonHasBool(j, key.c_str()); }
inline bool jsonHasObject(const json& j, const std::string& key) { return jsonHasObject(j, key.c_str()); }
inline bool jsonHasArray(const json& j, const std::string& key) { return jsonHasArray(j, key.c_str()); }

// ---------------------------------------------------------------------------
// Number conversion as a C cast: integers are reduced to the target's width
// (two's complement), floating values are truncated toward zero. A floating
// value beyond the target's range saturates instead of being undefined; for
// unsigned targets a negative value is first truncated to a signed 64-bit
// value, so -1.5 read as uint32 gives 4294967295 like the integer -1. NaN
// gives 0.

namespace detail {

inline int64_t saturatingDoubleToInt64(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

template <typename T>
T doubleToInteger(double d) {
  if (std::is_signed<T>::value) {
    if (std::isnan(d)) return 0;
    if (d >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    if (d <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    return static_cast<T>(d);
  }
  // Unsigned: values past the top saturate; negative values keep the C
  // meaning of a signed value stored in an unsigned one (-1 -> all bits set).
  if (d >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(static_cast<uint64_t>(saturatingDoubleToInt64(d)));
}

template <typename T>
T doubleToFloating(double d) {
  if (std::is_same<T, float>::value && std::isfinite(d)) {
    if (d > static_cast<double>(std::numeric_limits<float>::max())) return std::numeric_limits<T>::infinity();
    if (d < -static_cast<double>(std::numeric_limits<float>::max())) return -std::numeric_limits<T>::infinity();
  }
  return static_cast<T>(d);
}

}  // namespace detail

// Converts a JSON number (the caller has tested the kind) to T. A boolean
// converts to 0 or 1 for the few reads that accept one.
template <typename T>
T jsonNumberAs(const json& v) {
  static_assert(std::is_arithmetic<T>::value || std::is_enum<T>::value, "numeric target expected");
  using U = typename std::conditional<std::is_enum<T>::value, int32_t, T>::type;
  U out{};
  if (v.is_boolean()) {
    out = static_cast<U>(v.get<bool>() ? 1 : 0);
  } else if (v.is_number_unsigned()) {
    out = static_cast<U>(v.get<uint64_t>());
  } else if (v.is_number_integer()) {
    out = static_cast<U>(v.get<int64_t>());
  } else if (v.is_number_float()) {
    if constexpr (std::is_floating_point<U>::value) {
      out = detail::doubleToFloating<U>(v.get<double>());
    } else if constexpr (std::is_same<U, bool>::value) {
      out = v.get<double>() != 0.0;
    } else {
      out = detail::doubleToInteger<U>(v.get<double>());
    }
  }
  return static_cast<T>(out);
}

// ---------------------------------------------------------------------------
// Getters: `out` changes only when the member is present with the kind the
// target accepts.

template <typename T>
bool jsonGetIfPresent(const json& j, const char* key, T& out) {
  const json* v = detail::jsonMember(j, key);
  if (!v) return false;
  if constexpr (std::is_same<T, bool>::value) {
    if (!v->is_boolean()) return false;
    out = v->get<bool>();
  } else if constexpr (std::is_arithmetic<T>::value || std::is_enum<T>::value) {
    if (!v->is_number()) return false;
    out = jsonNumberAs<T>(*v);
  } else if constexpr (std::is_same<T, const char*>::value) {
    if (!v->is_string()) return false;
    out = v->get_ptr<const std::string*>()->c_str();  // borrowed from the document
  } else if constexpr (std::is_same<T, std::string>::value) {
    if (!v->is_string()) return false;
    out = *v->get_ptr<const std::string*>();
  } else {
    // An SDK record: a fresh record with its defaults is decoded and then
    // replaces `out` whole.
    if (!v->is_object()) return false;
    T fresh{};
    from_json(*v, fresh);
    out = std::move(fresh);
  }
  return true;
}

template <typename T>
bool jsonGetIfPresent(const json& j, const std::string& key, T& out) {
  return jsonGetIfPresent(j, key.c_str(), out);
}

// Fills an SDK optional (has-value flag and value) from a boolean, number or
// text member; an absent or mistyped key leaves it unchanged.
template <typename Opt>
bool jsonGetOptional(const json& j, const char* key, Opt& out) {
  typename Opt::value_type value{};
  if (!jsonGetIfPresent(j, key, value)) return false;
  out = value;
  return true;
}

// The address under `key` when it holds a number, else null.
inline void* jsonGetPointer(const json& j, const char* key) {
  const json* v = detail::jsonMember(j, key);
  if (!v || !v->is_number()) return nullptr;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(jsonNumberAs<uint64_t>(*v)));
}

// ---------------------------------------------------------------------------
// Setter: one JSON kind per C type. A null document becomes an object.

template <typename T>
void jsonSet(json& j, const char* key, T&& value) {
  using V = typename std::decay<T>::type;
  if (j.is_null()) j = json::object();
  // Indexing any other kind by key would end the process.
  if (!j.is_object()) return;
  json& slot = j[key];
  if constexpr (std::is_same<V, bool>::value) {
    slot = static_cast<bool>(value);
  } else if constexpr (std::is_enum<V>::value) {
    slot = static_cast<int64_t>(value);
  } else if constexpr (std::is_floating_point<V>::value) {
    slot = static_cast<double>(value);
  } else if constexpr (std::is_integral<V>::value && std::is_unsigned<V>::value) {
    slot = static_cast<uint64_t>(value);
  } else if constexpr (std::is_integral<V>::value) {
    slot = static_cast<int64_t>(value);
  } else if constexpr (std::is_same<V, const char*>::value || std::is_same<V, char*>::value) {
    slot = value ? json(value) : json("");
  } else if constexpr (std::is_same<V, std::string>::value) {
    slot = std::forward<T>(value);
  } else if constexpr (std::is_pointer<V>::value) {
    slot = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
  } else {
    json obj;
    to_json(obj, value);
    slot = std::move(obj);
  }
}

template <typename T>
void jsonSet(json& j, const std::string& key, T&& value) {
  jsonSet(j, key.c_str(), std::forward<T>(value));
}

// ---------------------------------------------------------------------------
// Text form and parsing.

// Compact text: no indentation or spaces, UTF-8 written as is. Text that is
// not valid UTF-8 is written with replacement characters instead of aborting.
inline std::string jsonDump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Deepest nesting of arrays and objects that jsonParse accepts. Copying and
// serialising a document recurse once per level, so a document nested
// hundreds of thousands deep would overflow the stack.
constexpr size_t kJsonMaxDepth = 512;

namespace detail {

// Whether the brackets of `data` (outside strings) nest deeper than
// kJsonMaxDepth. Malformed text is left to the parser.
inline bool jsonTooDeep(const char* data, size_t size) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < size; ++i) {
    const char c = data[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kJsonMaxDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace detail

// Strict parse of one JSON value from exactly `size` bytes (no comments,
// nothing after it, no NUL among them). Answers
// false and leaves `out` discarded when the text does not parse or nests
// deeper than kJsonMaxDepth.
inline bool jsonParse(const char* data, size_t size, json& out) {
  // The parser ends its input at a NUL: one inside the counted bytes would
  // let whatever follows it through unread. JSON text holds no raw NUL.
  if (!data || std::memchr(data, '\0', size) || detail::jsonTooDeep(data, size)) {
    out = json(json::value_t::discarded);
    return false;
  }
  out = json::parse(data, data + size, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
  return !out.is_discarded();
}

}  // namespace tovu
}  // namespace velmo
