#include "tovu_api_tables.h"

#include <cstring>

namespace velmo {
namespace tovu {

namespace {

// ---------------------------------------------------------------------------
// Injection

void* entry(void** buffer, uint32_t count, uint32_t index) {
  return (buffer && index < count) ? buffer[index] : nullptr;
}

// The document as an object (null becomes one), or null for other kinds.
json* asObject(json& params) {
  if (params.is_null()) params = json::object();
  return params.is_object() ? &params : nullptr;
}

// The object under `key`, created when missing; null when the member holds
// anything else.
json* childObject(json& params, const char* key) {
  json* object = asObject(params);
  if (!object) return nullptr;
  auto it = object->find(key);
  if (it == object->end()) return &((*object)[key] = json::object());
  return it->is_object() ? &*it : nullptr;
}

bool injectTop(json& params, const char* key, void** buffer, uint32_t count) {
  json* object = asObject(params);
  if (!object) return false;
  jsonSet(*object, key, entry(buffer, count, 0));
  return true;
}

bool injectNested(json& params, const char* outer, const char* inner, void** buffer, uint32_t count) {
  json* child = childObject(params, outer);
  if (!child) return false;
  jsonSet(*child, inner, entry(buffer, count, 0));
  return true;
}

// ---------------------------------------------------------------------------
// Masking, by hand: the values are caller text of any length, which a
// backtracking matcher could not scan safely.

constexpr const char kStars[] = "***************";
constexpr size_t kStarCount = sizeof(kStars) - 1;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipSpace(const std::string& s, size_t i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

// Index of the quote that closes the string opening at s[open], or npos
// when the text ends first.
size_t closingQuote(const std::string& s, size_t open) {
  for (size_t i = open + 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i;
    }
  }
  return std::string::npos;
}

// Index of the bracket that closes the array or object opening at s[open],
// or s.size() when there is none.
size_t containerEnd(const std::string& s, size_t open) {
  size_t depth = 0;
  for (size_t i = open; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      i = closingQuote(s, i);
      if (i == std::string::npos) return s.size();
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (--depth == 0) return i;
    }
  }
  return s.size();
}

// Replaces s[from, to) by the asterisks; answers the index just past them.
size_t replaceSpan(std::string& s, size_t from, size_t to) {
  s.replace(from, to - from, kStars, kStarCount);
  return from + kStarCount;
}

// Masks the value that starts at s[pos]; answers where the search goes on.
// Strings of at least `partialFrom` characters keep `head` and `tail` of
// them visible; other strings, array and object contents and scalars are
// replaced whole.
size_t maskValueAt(std::string& s, size_t pos, size_t head, size_t tail, size_t partialFrom) {
  if (pos >= s.size()) return pos;
  const char c = s[pos];
  if (c == '"') {
    const size_t close = closingQuote(s, pos);
    const size_t contentBegin = pos + 1;
    // An unclosed string (a cut text) runs to the end.
    const size_t contentEnd = close == std::string::npos ? s.size() : close;
    const size_t length = contentEnd - contentBegin;
    if (partialFrom != 0 && length >= partialFrom) {
      return replaceSpan(s, contentBegin + head, contentEnd - tail) + tail + 1;
    }
    return replaceSpan(s, contentBegin, contentEnd) + 1;
  }
  if (c == '[' || c == '{') {
    const size_t close = containerEnd(s, pos);
    return replaceSpan(s, pos + 1, close) + 1;
  }
  size_t end = pos;
  while (end < s.size() && s[end] != ',' && s[end] != '}' && s[end] != ']' && !isSpace(s[end])) ++end;
  return replaceSpan(s, pos, end);
}

// Masks the value of every member named `key` in `s`.
void maskKey(std::string& s, const char* key, size_t head, size_t tail, size_t partialFrom) {
  const std::string quoted = std::string("\"") + key + "\"";
  size_t pos = 0;
  while ((pos = s.find(quoted, pos)) != std::string::npos) {
    size_t i = skipSpace(s, pos + quoted.size());
    if (i >= s.size() || s[i] != ':') {
      pos += quoted.size();
      continue;
    }
    i = skipSpace(s, i + 1);
    pos = maskValueAt(s, i, head, tail, partialFrom);
  }
}

}  // namespace

// ---------------------------------------------------------------------------

bool injectEvent(json& params, void** buffer, uint32_t count) {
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
  for (uint32_t i = 0; i < 5; ++i) jsonSet(*frame, kKeys[i], entry(buffer, count, i));
  return true;
}

void maskAppId(std::string& text) { maskKey(text, "appId", 3, 3, 12); }
void maskToken(std::string& text) { maskKey(text, "token", 4, 4, 16); }
void maskEncryption(std::string& text) {
  maskKey(text, "encryptionMode", 0, 0, 0);
  maskKey(text, "encryptionKey", 0, 0, 0);
  maskKey(text, "encryptionKdfSalt", 0, 0, 0);
}
void maskPasswd(std::string& text) { maskKey(text, "passwd", 0, 0, 0); }

// ---------------------------------------------------------------------------

// The tables themselves are generated from the rows of sdk/apis
// (gen/api_tables_gen.cpp).

ExtendedParamsFunc findExtendedParamsFunc(const std::string& apiName) {
  auto it = g_extended_params_funcs.find(apiName);
  return it == g_extended_params_funcs.end() ? nullptr : it->second;
}

const std::vector<LogMaskFunc>* findLogMaskFuncs(const std::string& apiName) {
  auto it = g_log_mask_funcs.find(apiName);
  return it == g_log_mask_funcs.end() ? nullptr : &it->second;
}

void maskForLog(const std::string& apiName, std::string& text) {
  if (const std::vector<LogMaskFunc>* maskers = findLogMaskFuncs(apiName)) {
    for (LogMaskFunc mask : *maskers) mask(text);
  }
}

}  // namespace tovu
}  // namespace velmo
