// Queries, lists and messages whose parameters or results need more than the
// generated recipe: the engine's address written twice, a caller-sized output
// array, screen capture sources, uid lists and metadata whose address may be
// absent before its length.
#include "impl/IVelmoRtcEngine_wrapper.h"

#include <vector>

#include "impl/engine_params.h"
#include "model/media_screen_capture_sources_json.h"
#include "model/tovu_json_convert.h"
#include "tovu_wrapper_runtime.h"

namespace velmo {
namespace tovu {
namespace rtc {

namespace {

// No codec list comes anywhere near this; a larger request is served as one
// whose array could not be allocated rather than exhausting memory.
constexpr int kMaxCodecCapEntries = 4096;

// A 64-bit value as a number and, for callers whose numbers are doubles, as
// exact decimal text.
void setUnsignedWithText(json& result, const char* key, const char* textKey, uint64_t value) {
  // The text form keeps every digit. For example, 2^53+1 rounds to 2^53 as a double, but its
  // decimal text stays exact.
  jsonSet(result, key, value);
  jsonSet(result, textKey, decimalText(value));
}

// A screen capture image size: both members required, as ints.
bool readSize(const json& params, const char* key, velmo::rtc::Size& out) {
  // Both members are checked before either is written, so a failed read leaves out untouched.
  // Booleans count as usable, alongside numbers.
  if (!jsonHasObject(params, key)) return false;
  const json& size = params[key];
  const json* width = jsonHasKey(size, "width") ? &size["width"] : nullptr;
  const json* height = jsonHasKey(size, "height") ? &size["height"] : nullptr;
  const auto usable = [](const json* v) { return v && (v->is_number() || v->is_boolean()); };
  // A missing member, or one that is a string, object or null, fails the whole size.
  if (!usable(width) || !usable(height)) return false;
  out.width = jsonNumberAs<int>(*width);
  out.height = jsonNumberAs<int>(*height);
  return true;
}

using UidListCall = int (velmo::rtc::IRtcEngine::*)(uint32_t*, int);

}  // namespace

int IRtcEngineWrapper::getNativeHandle(const json& params, json& result) {
  // The engine pointer is turned into an unsigned 64-bit integer. Unlike the other queries, this
  // one has no readiness check.
  const uint64_t handle = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(rtc_engine_));
  setUnsignedWithText(result, "result", "native_handle_str", handle);
  return 0;
}

int IRtcEngineWrapper::queryCodecCapability(const json& params, json& result) {
  velmo::rtc::IRtcEngine* engine = nullptr;
  int code = 0;
  if (!wrap::interfaceReady(*this, engine, result, code)) return code;
  // 32 is used when "size" is absent or not a number.
  int size = 32;
  if (jsonHasNumber(params, "size")) size = jsonNumberAs<int>(params["size"]);

  std::unique_ptr<velmo::rtc::CodecCapInfo[]> entries;
  int allocated = 0;
  // The array is allocated only for sizes 1 to 4096. For example, with size 0 or 5000, entries
  // stays null and allocated stays 0, but the SDK is still called with a null array and that size.
  if (size > 0 && size <= kMaxCodecCapEntries) {
    // The record's own defaults are the presets: type 0, mask 0, levels -1.
    entries.reset(new (std::nothrow) velmo::rtc::CodecCapInfo[static_cast<size_t>(size)]);
    // If the nothrow allocation fails, allocated stays 0 and no entry is ever read.
    if (entries) allocated = size;
  }

  const int ret = engine->queryCodecCapability(entries.get(), size);
  json codecInfo = json::array();
  // A failed query, or one made without an array, returns an empty codecInfo.
  if (ret == 0 && entries) {
    // Taking the smaller of size and allocated keeps the loop inside the array, whatever size
    // holds after the call. For example, if allocated is 32 and size reads 40, only 32 entries are
    // converted.
    const int count = size < allocated ? size : allocated;
    for (int i = 0; i < count; ++i) {
      json entry;
      to_json(entry, entries[static_cast<size_t>(i)]);
      codecInfo.push_back(std::move(entry));
    }
  }
  jsonSet(result, "result", ret);
  wrap::setValue(result, "codecInfo", std::move(codecInfo));
  // Size is reported as it stands after the SDK call.
  jsonSet(result, "size", size);
  return 0;
}

int IRtcEngineWrapper::getScreenCaptureSources(const json& params, json& result) {
  velmo::rtc::IRtcEngine* engine = nullptr;
  int code = 0;
  if (!wrap::interfaceReady(*this, engine, result, code)) return code;
  velmo::rtc::Size thumbSize;
  velmo::rtc::Size iconSize;
  // Both thumbnail and icon sizes are required. If either one fails, the SDK is not called.
  if (!readSize(params, "thumbSize", thumbSize) || !readSize(params, "iconSize", iconSize)) {
    return TOVU_ERR_INVALID_PARAMS;
  }
  bool includeScreen = false;
  // includeScreen must be present and readable as a boolean.
  if (!wrap::Params(params).boolean("includeScreen", includeScreen)) return TOVU_ERR_INVALID_PARAMS;

  // The list stays alive until the caller hands "sources" back to
  // "RtcEngine_releaseScreenCaptureSources".
  velmo::rtc::IScreenCaptureSources* sources = engine->getScreenCaptureSources(thumbSize, iconSize, includeScreen);
  // The list's contents go into "result". The address goes into "sources" so the caller can hand
  // it back for release.
  wrap::setValue(result, "result", json(velmo::rtc::ScreenCaptureSourceList(sources)));
  setUnsignedWithText(result, "sources", "sources_str",
                      static_cast<uint64_t>(reinterpret_cast<uintptr_t>(sources)));
  return 0;
}

int IRtcEngineWrapper::releaseScreenCaptureSources(const json& params, json& result) {
  void* address = nullptr;
  // A missing or unreadable address is rejected. A zero address is accepted and nothing is
  // released.
  if (!readAddress(params, "sources", address)) return TOVU_ERR_INVALID_PARAMS;
  if (address) static_cast<velmo::rtc::IScreenCaptureSources*>(address)->release();
  jsonSet(result, "result", 0);
  return 0;
}

namespace {

// The uid-list APIs: a count key and "uidList", the SDK gets the smaller.
int callWithUidList(velmo::rtc::IRtcEngine* engine, UidListCall call, const json& params, const char* countKey,
                    json& result) {
  // The count comes first because readUidList takes it as an input.
  int count = 0;
  if (!readInt(params, countKey, count)) return TOVU_ERR_INVALID_PARAMS;
  std::vector<uint32_t> uids;
  if (!readUidList(params, count, uids)) return TOVU_ERR_INVALID_PARAMS;
  // An empty list reaches the SDK as a null pointer with count 0.
  const int ret = (engine->*call)(uids.empty() ? nullptr : uids.data(), static_cast<int>(uids.size()));
  jsonSet(result, "result", ret);
  return 0;
}

}  // namespace

int IRtcEngineWrapper::setSubscribeAudioBlocklist(const json& params, json& result) {
  velmo::rtc::IRtcEngine* engine = nullptr;
  int code = 0;
  if (!wrap::interfaceReady(*this, engine, result, code)) return code;
  // The blocklist and allowlist setters differ only in the engine method they hand to
  // callWithUidList. Their key names are identical.
  return callWithUidList(engine, &velmo::rtc::IRtcEngine::setSubscribeAudioBlocklist, params, "uidNumber", result);
}

int IRtcEngineWrapper::setSubscribeAudioAllowlist(const json& params, json& result) {
  velmo::rtc::IRtcEngine* engine = nullptr;
  int code = 0;
  if (!wrap::interfaceReady(*this, engine, result, code)) return code;
  return callWithUidList(engine, &velmo::rtc::IRtcEngine::setSubscribeAudioAllowlist, params, "uidNumber", result);
}

int IRtcEngineWrapper::setSubscribeVideoBlocklist(const json& params, json& result) {
  velmo::rtc::IRtcEngine* engine = nullptr;
  int code = 0;
  if (!wrap::interfaceReady(*this, engine, result, code)) return code;
  return callWithUidList(engine, &velmo::rtc::IRtcEngine::setSubscribeVideoBlocklist, params, "uidNumber", result);
}

int IRtcEngineWrapper::setSubscribeVideoAllowlist(const json& params, json& result) {
  velmo::rtc::IRtcEngine* engine = nullptr;
  int code = 0;
  if (!wrap::interfaceReady(*this, engine, result, code)) return code;
  return callWithUidList(engine, &velmo::rtc::IRtcEngine::setSubscribeVideoAllowlist, params, "uidNumber", result);
}

int IRtcEngineWrapper::setHighPriorityUserList(const json& params, json& result) {
  velmo::rtc::IRtcEngine* engine = nullptr;
  int code = 0;
  if (!wrap::interfaceReady(*this, engine, result, code)) return code;
  int count = 0;
  // This API names its count "uidNum", not "uidNumber". The count, the list and the option are all
  // read before the SDK is called, and any failure returns invalid params.
  if (!readInt(params, "uidNum", count)) return TOVU_ERR_INVALID_PARAMS;
  std::vector<uint32_t> uids;
  if (!readUidList(params, count, uids)) return TOVU_ERR_INVALID_PARAMS;
  int option = 0;
  if (!readInt(params, "option", option)) return TOVU_ERR_INVALID_PARAMS;
  const int ret = engine->setHighPriorityUserList(uids.empty() ? nullptr : uids.data(),
                                                  static_cast<int>(uids.size()), option);
  jsonSet(result, "result", ret);
  return 0;
}

int IRtcEngineWrapper::sendAudioMetadata(const json& params, json& result) {
  velmo::rtc::IRtcEngine* engine = nullptr;
  int code = 0;
  if (!wrap::interfaceReady(*this, engine, result, code)) return code;
  void* metadata = nullptr;
  // The metadata address may be absent, in which case the SDK receives null.
  if (!wrap::Params(params).address("metadata", metadata, wrap::Need::Optional)) return TOVU_ERR_INVALID_PARAMS;
  size_t length = 0;
  if (!readBufferLength(params, length)) return TOVU_ERR_INVALID_PARAMS;
  // The address and length reach the SDK as read, with no check that one matches the other.
  jsonSet(result, "result", engine->sendAudioMetadata(metadata, length));
  return 0;
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
