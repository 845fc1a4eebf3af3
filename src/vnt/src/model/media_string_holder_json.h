// The JSON text of a string holder that a string-returning SDK call filled.
#pragma once

#include "tovu_json.h"
#include "sdk/velmo_string_holder.h"

namespace velmo {
namespace rtc {

// Sets `value` to the holder's text: "" for a null holder, an empty holder or
// a null c_str().
void writeStringHolderText(tovu::json& value, IStringHolder* holder);
inline void writeStringHolderText(tovu::json& value, const StringHolderPtr& slot) {
  writeStringHolderText(value, slot.get());
}

}  // namespace rtc
}  // namespace velmo
