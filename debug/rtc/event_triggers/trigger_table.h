// The table of a trigger class: event name -> member, one constant array per
// class sorted by name. It never changes, so it is built by the compiler,
// shared by every trigger object and searched without allocating.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace velmo {
namespace tovu {
namespace trigger {

// One row: a full event name and the member that fires its callback with the
// parameter text, its length and a result text nobody reads.
template <typename Cls>
struct TriggerRow {
  const char* event;
  int (Cls::*member)(const char* params, size_t length, std::string& result);
};

// The row of `event` in `rows` (sorted by strcmp of the names), or null.
template <typename Cls, size_t N>
const TriggerRow<Cls>* findTriggerRow(const TriggerRow<Cls> (&rows)[N], const char* event) {
  size_t low = 0;
  size_t high = N;
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    const int order = std::strcmp(rows[mid].event, event);
    if (order == 0) return &rows[mid];
    if (order < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return nullptr;
}

}  // namespace trigger
}  // namespace tovu
}  // namespace velmo
