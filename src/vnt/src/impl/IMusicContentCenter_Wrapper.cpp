#include "impl/IMusicContentCenter_Wrapper.h"

#include <memory>
#include <new>

#include "bridges/MusicContentCenterEventHandler.h"
#include "impl/engine_interface_query.h"
#include "sdk/gen/velmo_records.h"
#include "tovu_macro.h"
#include "tovu_wrapper_runtime.h"

namespace velmo {
namespace tovu {
namespace rtc {

IMusicContentCenterWrapper::IMusicContentCenterWrapper(::velmo::rtc::IRtcEngine* rtcEngine, DeferredSdkCalls& later)
    : velmo_rtc_IMusicContentCenterWrapperGen(rtcEngine, nullptr) {
  registerHandWrittenApis<IMusicContentCenterWrapper>();
  // The generated bridge emits only the plain callbacks; it is replaced
  // before the SDK or any handler can reach it.
  event_handler_.reset(new MusicContentCenterEventHandler());
  attachment_.bind(
      later, *event_handler_,
      [this](ObserverAttachment::Target& out) {
        ::velmo::rtc::IMusicContentCenter* centre = music_content_center_.load(std::memory_order_acquire);
        if (!centre) return false;
        out = target(centre);
        return true;
      },
      [this] { return std::shared_ptr<const void>(weak_from_this().lock()); });
}

IMusicContentCenterWrapper::~IMusicContentCenterWrapper() {
  closeEventHandlers();
  ::velmo::rtc::IMusicContentCenter* centre = music_content_center_.load(std::memory_order_acquire);
  if (!centre) return;
  // The centre outlives the wrapper: it must not keep the bridge. One it
  // will not let go of stays with it, without handlers.
  attachment_.releaseOrRetire(target(centre), event_handler_);
  centre->release();
  music_content_center_.store(nullptr, std::memory_order_release);
}

int IMusicContentCenterWrapper::CallApi(const char* apiName, const json& params, json& result) {
  return CallApiUnlocked(apiName, params, result);
}

::velmo::rtc::IMusicContentCenter* IMusicContentCenterWrapper::getInterface(int* queryResult, int* errorCode) {
  return queryEngineInterfaceOnce(TOVU_SOURCE_LOC, rtc_engine_, ::velmo::rtc::MusicContentCenter,
                                  music_content_center_, centre_mutex_, queryResult, errorCode);
}

bool IMusicContentCenterWrapper::haveCentre(json& result, int& code) {
  int queryResult = 0;
  int errorCode = 0;
  const bool present = getInterface(&queryResult, &errorCode) != nullptr;
  return wrap::interfaceReady(present, queryResult, errorCode, wrap::ResultKind::Int, result, code);
}

// The attach is the centre's initialize with the newest configuration; the
// detach its unregistration.
ObserverAttachment::Target IMusicContentCenterWrapper::target(::velmo::rtc::IMusicContentCenter* centre) {
  ObserverAttachment::Target out;
  out.slot = ObserverSlot{centre, 0};
  auto* bridge = static_cast<MusicContentCenterEventHandler*>(event_handler_.get());
  out.calls.attach = [this, centre, bridge] {
    std::shared_ptr<const json> params;
    {
      std::lock_guard<std::mutex> lock(centre_mutex_);
      params = configuration_;
    }
    ::velmo::rtc::MusicContentCenterConfiguration configuration;
    if (!params || !wrap::Params(*params).record("configuration", configuration)) return TOVU_ERR_INVALID_PARAMS;
    configuration.eventHandler = bridge;
    const int ret = centre->initialize(configuration);
    // Its texts stay readable until the next initialize.
    std::lock_guard<std::mutex> lock(centre_mutex_);
    given_configuration_ = std::move(params);
    return ret;
  };
  out.calls.detach = [centre] { return centre->unregisterEventHandler(); };
  return out;
}

int IMusicContentCenterWrapper::initialize(const json& params, json& result) {
  int code = 0;
  if (!haveCentre(result, code)) return code;
  ::velmo::rtc::MusicContentCenterConfiguration configuration;
  if (!wrap::Params(params).record("configuration", configuration)) return TOVU_ERR_INVALID_PARAMS;
  {
    std::lock_guard<std::mutex> lock(centre_mutex_);
    configuration_ = std::make_shared<const json>(params);
  }
  const int ret = attachment_.settle(ObserverAttachment::Request::kReattach);
  if (ret == 0) initialized_.store(true);
  wrap::setResult(result, ret);
  return TOVU_OK;
}

// The centre is released only when the wrapper goes.
int IMusicContentCenterWrapper::release(const json& /*params*/, json& /*result*/) { return TOVU_ERR_NOT_SUPPORTED; }

// The bridge reaches the SDK through initialize, so a register mostly only
// joins the handler list. But the newest registration holds the centre: one
// made after this wrapper's initialize while the centre does not hold its
// bridge (its last handler left, and the centre went to another wrapper,
// which may have gone since) takes it back with this wrapper's initialize,
// as the other shared slots' registrations do. Alone on its centre, a
// wrapper's bridge stays there: its registers make no SDK call.
int IMusicContentCenterWrapper::registerEventHandler(const json& params, json& result) {
  TovuEventHandler* handler = nullptr;
  if (!wrap::readHandler(params, handler)) return TOVU_ERR_INVALID_PARAMS;
  int ret = 0;
  if (handler) event_handler_->addEventHandler(handler);
  ::velmo::rtc::IMusicContentCenter* centre = music_content_center_.load(std::memory_order_acquire);
  if (handler && centre && initialized_.load() && !event_handler_->isEmpty() &&
      !ObserverAttachment::holds(ObserverSlot{centre, 0}, event_handler_.get())) {
    ret = attachment_.settle(ObserverAttachment::Request::kAttach);
  }
  wrap::setResult(result, ret);
  return TOVU_OK;
}

// With its last handler gone, the centre goes to the newest other wrapper
// whose handlers listen (its initialize with its own configuration); with
// none, the centre keeps this bridge and nothing reaches the SDK.
int IMusicContentCenterWrapper::unregisterEventHandler(const json& params, json& result) {
  TovuEventHandler* handler = nullptr;
  if (!wrap::readHandler(params, handler)) return TOVU_ERR_INVALID_PARAMS;
  if (handler && event_handler_->removeEventHandler(handler)) {
    attachment_.settle(ObserverAttachment::Request::kHandOverWhenEmpty);
  }
  wrap::setResult(result, 0);
  return TOVU_OK;
}

// Music players are the player manager's; no API name reaches these two.
int IMusicContentCenterWrapper::createMusicPlayer(const json& /*params*/, json& result) {
  int code = 0;
  if (!haveCentre(result, code)) return code;
  return TOVU_ERR_NOT_SUPPORTED;
}

int IMusicContentCenterWrapper::destroyMusicPlayer(const json& /*params*/, json& result) {
  int code = 0;
  if (!haveCentre(result, code)) return code;
  return TOVU_ERR_NOT_SUPPORTED;
}

int IMusicContentCenterWrapper::getCaches(const json& params, json& result) {
  int code = 0;
  if (!haveCentre(result, code)) return code;
  // A number, or a boolean counting as 1 or 0. Read whole before it is
  // narrowed, so that a count beyond int answers -2 instead of wrapping.
  if (!jsonHasNumber(params, "cacheInfoSize") && !jsonHasBool(params, "cacheInfoSize")) {
    return TOVU_ERR_INVALID_PARAMS;
  }
  int64_t requested = 0;
  if (!wrap::Params(params).i64("cacheInfoSize", requested, wrap::Need::OptionalBoolOk)) {
    return TOVU_ERR_INVALID_PARAMS;
  }
  if (requested < 0 || requested > wrap::kMaxCallerSizedCount) return TOVU_ERR_INVALID_PARAMS;
  const int allocated = static_cast<int>(requested);
  std::unique_ptr<::velmo::rtc::MusicCacheInfo[]> entries;
  if (allocated > 0) {
    entries.reset(new (std::nothrow)::velmo::rtc::MusicCacheInfo[allocated]());
    if (!entries) return TOVU_ERR_INVALID_PARAMS;
  }
  int32_t count = allocated;
  const int ret = music_content_center_.load(std::memory_order_acquire)->getCaches(entries.get(), &count);
  wrap::setResult(result, ret);
  wrap::setInt(result, "cacheInfoSize", count);
  json list = json::array();
  // Never past what was allocated, whatever count the SDK reports.
  const int filled = count < 0 ? 0 : (count < allocated ? count : allocated);
  for (int i = 0; i < filled; ++i) {
    json entry;
    to_json(entry, entries[i]);
    list.push_back(std::move(entry));
  }
  wrap::setValue(result, "cacheInfo", std::move(list));
  return TOVU_OK;
}

bool IMusicContentCenterWrapper::readGetInternalSongCode_jsonOption(const wrap::Params& in, const char*& value) {
  const char* text = nullptr;
  value = in.text("jsonOption", text, wrap::Need::Optional) ? text : nullptr;
  return true;
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
