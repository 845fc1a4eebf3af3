#include "impl/IMediaPlayerCacheManager_Wrapper.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "sdk/velmo_sdk_factory.h"
#include "tovu_macro.h"
#include "tovu_wrapper_runtime.h"
#include "velmo_tovu.h"

namespace velmo {
namespace tovu {
namespace rtc {

IMediaPlayerCacheManagerWrapper::IMediaPlayerCacheManagerWrapper(::velmo::rtc::IRtcEngine* rtcEngine)
    : velmo_rtc_IMediaPlayerCacheManagerWrapperGen(rtcEngine, nullptr) {
  registerHandWrittenApis<IMediaPlayerCacheManagerWrapper>();
}

IMediaPlayerCacheManagerWrapper::~IMediaPlayerCacheManagerWrapper() = default;

// Asked again on every call until the SDK hands one out; the first one is
// kept for the wrapper's life.
::velmo::rtc::IMediaPlayerCacheManager* IMediaPlayerCacheManagerWrapper::getInterface(int* queryResult, int*) {
  if (!sdk_interface_) sdk_interface_ = getMediaPlayerCacheManager();
  if (!sdk_interface_) {
    if (queryResult) *queryResult = -1;
    TOVU_LOG_ERROR("getMediaPlayerCacheManager failed");
    return nullptr;
  }
  if (queryResult) *queryResult = 0;
  return sdk_interface_;
}

int IMediaPlayerCacheManagerWrapper::getCacheDir(const json& params, json& result) {
  int code = 0;
  int queryResult = 0;
  int errorCode = 0;
  const bool present = getInterface(&queryResult, &errorCode) != nullptr;
  if (!wrap::interfaceReady(present, queryResult, errorCode, wrap::ResultKind::Int, result, code)) return code;

  int32_t length = 0;
  if (!wrap::Params(params).i32("length", length) || length < 0) return TOVU_ERR_INVALID_PARAMS;
  // The caller chooses the size: one beyond the bound, or a buffer that
  // cannot be had, refuses the call like any unusable parameter, and nothing
  // is written through it. calloc zeroes the block without touching every page.
  if (length > wrap::kMaxCallerSizedCount) return TOVU_ERR_INVALID_PARAMS;
  const size_t size = static_cast<size_t>(length) + 1;
  std::unique_ptr<char, void (*)(void*)> path(static_cast<char*>(std::calloc(size, 1)), std::free);
  if (!path) {
    TOVU_LOG_ERROR("getCacheDir: no buffer of {} bytes", static_cast<uint64_t>(size));
    return TOVU_ERR_INVALID_PARAMS;
  }
  const int ret = sdk_interface_->getCacheDir(path.get(), length);
  wrap::setResult(result, ret);
  wrap::setBufferText(result, "path", path.get(), size);
  postCall(result);
  return TOVU_OK;
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
