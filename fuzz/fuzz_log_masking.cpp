// The maskers of the logged parameters on any text, with one property checked
// besides memory safety: a token that the parser reads at the top level of an
// object, however its key is spelled, does not survive masking.
//
// Input: any bytes; the text is masked as the API engine masks it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tovu_json.h"
#include "tovu_log_masking.h"

namespace {

bool plainText(const std::string& s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (velmo::tovu::LogMaskFunc mask :
       {&velmo::tovu::maskAppId, &velmo::tovu::maskToken, &velmo::tovu::maskEncryption, &velmo::tovu::maskPasswd}) {
    std::string logged = text;
    mask(logged);
  }

  velmo::tovu::json doc;
  if (!velmo::tovu::jsonParse(text.data(), text.size(), doc) || !doc.is_object()) return 0;
  auto it = doc.find("token");
  if (it == doc.end() || !it->is_string()) return 0;
  const std::string token = it->get<std::string>();
  if (token.size() < 24 || !plainText(token)) return 0;
  // The part that must be hidden: all but four characters at each end.
  const std::string hidden = token.substr(4, token.size() - 8);
  if (text.find(hidden) != text.rfind(hidden)) return 0;  // it also appears elsewhere
  std::string logged = text;
  velmo::tovu::maskToken(logged);
  if (logged.find(hidden) != std::string::npos) __builtin_trap();
  return 0;
}
