#include "model/tovu_json_convert.h"

#include <cstdlib>
#include <utility>
#include <vector>

namespace velmo {
namespace tovu {

namespace {

thread_local bool t_decode_failed = false;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

void reportDecodeFailure() { t_decode_failed = true; }

DecodeScope::DecodeScope() : outer_failed_(t_decode_failed) { t_decode_failed = false; }

DecodeScope::~DecodeScope() { t_decode_failed = outer_failed_ || t_decode_failed; }

bool DecodeScope::failed() const { return t_decode_failed; }

void* allocJsonStorage(const json& jc, const char* key, size_t bytes) {
  if (bytes == 0 || !jc.is_object()) return nullptr;
  if (bytes > kMaxJsonStorageBytes) {
    reportDecodeFailure();
    return nullptr;
  }
  // The binary value allocates through operator new, which ends the process
  // on failure in a build without exceptions; a non-throwing allocation of
  // the same size first turns an unavailable block into a refusal.
  void* probe = std::malloc(bytes);
  if (!probe) {
    reportDecodeFailure();
    return nullptr;
  }
  std::free(probe);

  // The storage belongs to the document the record is decoded from (see the
  // header): the caller's document is not const, only the view of it.
  json& j = const_cast<json&>(jc);
  json& data = j["_tovu_data"];
  if (!data.is_object()) data = json::object();
  json& slot = data[key];
  slot = json::binary(std::vector<std::uint8_t>(bytes));
  return slot.get_binary().data();
}

void* allocJsonArrayStorage(const json& j, const char* key, size_t elemSize, size_t maxCount, size_t& count) {
  if (elemSize == 0 || maxCount == 0) return nullptr;
  const json* v = detail::jsonMember(j, key);
  if (!v || !v->is_array() || v->empty()) return nullptr;
  const size_t n = v->size() < maxCount ? v->size() : maxCount;
  if (n > kMaxJsonStorageBytes / elemSize) {
    reportDecodeFailure();
    return nullptr;
  }
  void* storage = allocJsonStorage(j, key, n * elemSize);
  if (!storage) return nullptr;
  count = n;
  return storage;
}

bool parseDecimalTwin(const std::string& text, uint64_t& out) {
  size_t i = 0;
  const size_t size = text.size();
  while (i < size && isBlank(text[i])) ++i;
  bool negative = false;
  if (i < size && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  uint64_t value = 0;
  size_t digits = 0;
  for (; i < size && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    const uint64_t d = static_cast<uint64_t>(text[i] - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
    value = value * 10 + d;
  }
  if (digits == 0) return false;
  out = negative ? uint64_t{0} - value : value;
  return true;
}

std::string decimalText(uint64_t value) { return std::to_string(static_cast<unsigned long long>(value)); }

}  // namespace tovu
}  // namespace velmo
