// The four fixed tables every call consults: which APIs receive the caller's
// raw addresses in their parameters, which APIs carry secrets that the log
// must not show, and the API names routed to the player and recorder
// managers whatever their prefix. Generated from sdk/apis ("inject", "mask",
// "route" of a row).
//
// Each table is an array sorted by API name, looked up by binary search. The
// tables are constant-initialised and trivially destructible: a call that a
// handler makes while the process exits still finds them whole, and an
// unload leaves nothing of them behind.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tovu_json.h"
#include "tovu_log_masking.h"

namespace velmo {
namespace tovu {

// Writes entries of the caller's `buffer` (at most `count` of them; entries
// past `count` count as null) into the parsed parameters as unsigned
// numbers. A null document becomes an object. False when the document, or
// an object it must write into, is of another kind.
using ExtendedParamsFunc = bool (*)(json& params, void** buffer, uint32_t count);

// The maskers of one API in the order they run; the places after the last
// one stay null.
struct LogMaskers {
  static constexpr size_t kMax = 4;
  LogMaskFunc funcs[kMax];

  const LogMaskFunc* begin() const { return funcs; }
  const LogMaskFunc* end() const { return std::find(funcs, funcs + kMax, nullptr); }
  bool empty() const { return !funcs[0]; }
};

// Entries are named as a map's are: the API name first.
struct ExtendedParamsEntry {
  const char* first;
  ExtendedParamsFunc second;
};
struct LogMaskEntry {
  const char* first;
  LogMaskers second;
};

constexpr std::string_view apiNameOf(const char* entry) { return entry; }
template <typename Entry>
constexpr std::string_view apiNameOf(const Entry& entry) {
  return entry.first;
}

// Whether `entries` are in strictly ascending order of API name, as the
// binary search needs; checked at compile time beside each table.
template <typename Entry, size_t N>
constexpr bool sortedByApiName(const Entry (&entries)[N]) {
  for (size_t i = 1; i < N; ++i) {
    if (!(apiNameOf(entries[i - 1]) < apiNameOf(entries[i]))) return false;
  }
  return true;
}

// A fixed table over an array of entries sorted by API name.
template <typename Entry>
class ApiNameTable {
 public:
  constexpr ApiNameTable() = default;
  template <size_t N>
  constexpr explicit ApiNameTable(const Entry (&entries)[N]) : entries_(entries), size_(N) {}

  const Entry* begin() const { return entries_; }
  const Entry* end() const { return entries_ + size_; }
  // The entry of `apiName`, or end().
  const Entry* find(std::string_view apiName) const {
    const Entry* it = std::lower_bound(begin(), end(), apiName, [](const Entry& entry, std::string_view name) {
      return apiNameOf(entry) < name;
    });
    return it != end() && apiNameOf(*it) == apiName ? it : end();
  }
  size_t count(std::string_view apiName) const { return find(apiName) != end() ? 1 : 0; }

 private:
  const Entry* entries_ = nullptr;
  size_t size_ = 0;
};

extern const ApiNameTable<ExtendedParamsEntry> g_extended_params_funcs;
extern const ApiNameTable<LogMaskEntry> g_log_mask_funcs;
extern const ApiNameTable<const char*> g_media_player_routed_apis;
extern const ApiNameTable<const char*> g_media_recorder_routed_apis;

// The injector of `apiName`, or null.
ExtendedParamsFunc findExtendedParamsFunc(const std::string& apiName);
// The maskers of `apiName` in the order they run, or null.
const LogMaskers* findLogMaskFuncs(const std::string& apiName);
// Runs the maskers of `apiName` on `text`; unchanged when it has none.
void maskForLog(const std::string& apiName, std::string& text);

// Injectors.
bool injectEvent(json& params, void** buffer, uint32_t count);
bool injectCanvasView(json& params, void** buffer, uint32_t count);
bool injectData(json& params, void** buffer, uint32_t count);
bool injectFrameBuffer(json& params, void** buffer, uint32_t count);
bool injectImageBuffer(json& params, void** buffer, uint32_t count);
bool injectHwnd(json& params, void** buffer, uint32_t count);
bool injectView(json& params, void** buffer, uint32_t count);
bool injectMetadata(json& params, void** buffer, uint32_t count);
bool injectMetadataBuffer(json& params, void** buffer, uint32_t count);
bool injectSources(json& params, void** buffer, uint32_t count);
bool injectMediaProjection(json& params, void** buffer, uint32_t count);
bool injectEglContext(json& params, void** buffer, uint32_t count);
bool injectVideoFrameBuffers(json& params, void** buffer, uint32_t count);

}  // namespace tovu
}  // namespace velmo
