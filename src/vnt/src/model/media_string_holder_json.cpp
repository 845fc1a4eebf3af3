/*
 * Turns a possibly null or empty string holder into JSON text, falling back to an empty string.
 */
#include "model/media_string_holder_json.h"

namespace velmo {
namespace rtc {

void writeStringHolderText(tovu::json& value, IStringHolder* holder) {
  const char* text = nullptr;
  if (holder && !holder->empty()) text = holder->c_str();
  value = text ? tovu::json(text) : tovu::json("");
}

}  // namespace rtc
}  // namespace velmo
