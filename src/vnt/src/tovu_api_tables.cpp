/*
 * Implements the injectors that write caller-supplied pointers into an API's parsed JSON
 * parameters, and the lookups into the generated API-name tables. Each injector writes entry 0 of
 * the caller's array (entries 0 to 4 for video frame buffers) with jsonSet under a fixed key. The
 * key sits either at the top level or inside a nested object that is created when missing. The
 * find functions search the sorted tables, and maskForLog applies an API's maskers in order.
 */
#include "tovu_api_tables.h"

#include <cstring>

namespace velmo {
namespace tovu {

namespace {

// ---------------------------------------------------------------------------
// Injection

void* entry(void** buffer, uint32_t count, uint32_t index) {
  // A null array, or an index at or beyond count, reads as null, so a short buffer never
  // over-reads the caller's array.
  return (buffer && index < count) ? buffer[index] : nullptr;
}

// The document as an object (null becomes one), or null for other kinds.
json* asObject(json& params) {
  // A null document becomes an empty object in place, so calls that sent no parameters can still
  // be injected; arrays, strings and numbers are refused.
  if (params.is_null()) params = json::object();
  return params.is_object() ? &params : nullptr;
}

// The object under `key`, created when missing; null when the member holds
// anything else.
json* childObject(json& params, const char* key) {
  json* object = asObject(params);
  if (!object) return nullptr;
  auto it = object->find(key);
  // A missing outer key is created as an empty object; an existing non-object member such as
  // "frame": 3 makes the injection fail and is left as it is.
  if (it == object->end()) return &((*object)[key] = json::object());
  return it->is_object() ? &*it : nullptr;
}

bool injectTop(json& params, const char* key, void** buffer, uint32_t count) {
  json* object = asObject(params);
  if (!object) return false;
  // Entry 0 is written even when it is null.
  jsonSet(*object, key, entry(buffer, count, 0));
  return true;
}

bool injectNested(json& params, const char* outer, const char* inner, void** buffer, uint32_t count) {
  json* child = childObject(params, outer);
  if (!child) return false;
  jsonSet(*child, inner, entry(buffer, count, 0));
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------

bool injectEvent(json& params, void** buffer, uint32_t count) {
  // The kind is checked first, so a wrong-kind document fails even with a null handler, while a
  // null document with a null handler stays null.
  if (!params.is_null() && !params.is_object()) return false;
  // A null handler is never handed on: the parameters stay as sent.
  if (!entry(buffer, count, 0)) return true;
  return injectTop(params, "event", buffer, count);
}

bool injectCanvasView(json& params, void** buffer, uint32_t count) {
  return injectNested(params, "canvas", "view", buffer, count);
}
bool injectData(json& params, void** buffer, uint32_t count) { return injectTop(params, "data", buffer, count); }
bool injectFrameBuffer(json& params, void** buffer, uint32_t count) {
  return injectNested(params, "frame", "buffer", buffer, count);
}
bool injectImageBuffer(json& params, void** buffer, uint32_t count) {
  return injectTop(params, "imageBuffer", buffer, count);
}
bool injectHwnd(json& params, void** buffer, uint32_t count) { return injectTop(params, "hwnd", buffer, count); }
bool injectView(json& params, void** buffer, uint32_t count) { return injectTop(params, "view", buffer, count); }
bool injectMetadata(json& params, void** buffer, uint32_t count) {
  return injectTop(params, "metadata", buffer, count);
}
bool injectMetadataBuffer(json& params, void** buffer, uint32_t count) {
  return injectNested(params, "metadata", "buffer", buffer, count);
}
bool injectSources(json& params, void** buffer, uint32_t count) { return injectTop(params, "sources", buffer, count); }
bool injectMediaProjection(json& params, void** buffer, uint32_t count) {
  return injectTop(params, "mediaProjection", buffer, count);
}
bool injectEglContext(json& params, void** buffer, uint32_t count) {
  return injectTop(params, "eglContext", buffer, count);
}

bool injectVideoFrameBuffers(json& params, void** buffer, uint32_t count) {
  json* frame = childObject(params, "frame");
  if (!frame) return false;
  static const char* const kKeys[] = {"buffer", "eglContext", "metadataBuffer", "alphaBuffer", "d3d11Texture2d"};
  // All five keys are written; entries at index count and beyond are taken as null. With count 2,
  // buffer and eglContext come from the caller and the other three from the null entry.
  for (uint32_t i = 0; i < 5; ++i) jsonSet(*frame, kKeys[i], entry(buffer, count, i));
  return true;
}

// ---------------------------------------------------------------------------

// The tables themselves are generated from the rows of sdk/apis
// (gen/api_tables_gen.cpp).

ExtendedParamsFunc findExtendedParamsFunc(const std::string& apiName) {
  auto it = g_extended_params_funcs.find(apiName);
  // nullptr means the API needs no injection.
  return it == g_extended_params_funcs.end() ? nullptr : it->second;
}

const LogMaskers* findLogMaskFuncs(const std::string& apiName) {
  auto it = g_log_mask_funcs.find(apiName);
  // Points into the constant table, so the pointer stays usable after the call.
  return it == g_log_mask_funcs.end() ? nullptr : &it->second;
}

void maskForLog(const std::string& apiName, std::string& text) {
  if (const LogMaskers* maskers = findLogMaskFuncs(apiName)) {
    // Each masker works on the text the previous one left, and iteration stops at the first null
    // slot.
    for (LogMaskFunc mask : *maskers) mask(text);
  }
}

}  // namespace tovu
}  // namespace velmo
