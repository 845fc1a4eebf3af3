// The table of a trigger class: event name -> member, hashed with 64-bit
// FNV-1a, built small (8 buckets, load factor 1.0) because a trigger object
// lives for one call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tovu_api_func_table.h"

namespace velmo {
namespace tovu {
namespace trigger {

struct Fnv1aHash {
  size_t operator()(const std::string& text) const noexcept {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
      hash ^= c;
      hash *= 1099511628211ull;
    }
    return static_cast<size_t>(hash);
  }
};

// A member: the parameter text, its length and a result text nobody reads.
using TriggerFunc = std::function<int(const char* params, size_t length, std::string& result)>;
using TriggerTable = ApiFuncTable<TriggerFunc, Fnv1aHash>;

inline std::unique_ptr<TriggerTable> makeTriggerTable() { return std::unique_ptr<TriggerTable>(new TriggerTable(8, 1.0f)); }

// A member function bound to its trigger object: one function-object type per
// class rather than one per event.
template <typename Cls>
struct BoundMember {
  using Member = int (Cls::*)(const char*, size_t, std::string&);
  Cls* self;
  Member member;
  int operator()(const char* params, size_t length, std::string& result) const {
    return (self->*member)(params, length, result);
  }
};

template <typename Cls>
BoundMember<Cls> bindMember(Cls* self, typename BoundMember<Cls>::Member member) {
  return BoundMember<Cls>{self, member};
}

}  // namespace trigger
}  // namespace tovu
}  // namespace velmo
