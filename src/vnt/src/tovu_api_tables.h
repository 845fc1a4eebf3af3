// The four fixed tables every call consults: which APIs receive the caller's
// raw addresses in their parameters, which APIs carry secrets that the log
// must not show, and the API names routed to the player and recorder
// managers whatever their prefix. Built at load, read-only afterwards; the
// tables are generated from sdk/apis ("inject", "mask", "route" of a row).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tovu_json.h"
#include "tovu_log_masking.h"

namespace velmo {
namespace tovu {

// Writes entries of the caller's `buffer` (at most `count` of them; entries
// past `count` count as null) into the parsed parameters as unsigned
// numbers. A null document becomes an object. False when the document, or
// an object it must write into, is of another kind.
using ExtendedParamsFunc = bool (*)(json& params, void** buffer, uint32_t count);

extern const std::unordered_map<std::string, ExtendedParamsFunc> g_extended_params_funcs;
extern const std::unordered_map<std::string, std::vector<LogMaskFunc>> g_log_mask_funcs;
extern const std::unordered_set<std::string> g_media_player_routed_apis;
extern const std::unordered_set<std::string> g_media_recorder_routed_apis;

// The injector of `apiName`, or null.
ExtendedParamsFunc findExtendedParamsFunc(const std::string& apiName);
// The maskers of `apiName` in the order they run, or null.
const std::vector<LogMaskFunc>* findLogMaskFuncs(const std::string& apiName);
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
