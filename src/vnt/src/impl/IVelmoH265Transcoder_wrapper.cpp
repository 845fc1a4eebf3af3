#include "impl/IVelmoH265Transcoder_wrapper.h"

#include <utility>

#include "gen/H265TranscoderObserver.h"
#include "impl/engine_interface_query.h"
#include "tovu_macro.h"
#include "tovu_wrapper_runtime.h"

namespace velmo {
namespace tovu {
namespace rtc {

namespace {

using ::velmo::rtc::IH265Transcoder;
using ::velmo::rtc::RefPtr;

}  // namespace

IH265TranscoderWrapper::IH265TranscoderWrapper(::velmo::rtc::IRtcEngine* rtcEngine, DeferredSdkCalls& later)
    : velmo_rtc_IH265TranscoderWrapperGen(rtcEngine, nullptr) {
  registerHandWrittenApis<IH265TranscoderWrapper>();
  attachment_.bind(
      later, *transcoder_observer_,
      [this](ObserverAttachment::Target& out) {
        RefPtr<IH265Transcoder> transcoder = getInterface(nullptr, nullptr);
        if (!transcoder) return false;
        out = target(std::move(transcoder));
        return true;
      },
      [this] { return std::shared_ptr<const void>(weak_from_this().lock()); });
}

IH265TranscoderWrapper::~IH265TranscoderWrapper() {
  closeEventHandlers();
  if (sdk_interface_) {
    // The transcoder lives as long as the SDK engine: it must not keep a
    // bridge that goes with this wrapper. One it will not let go of stays
    // with it, without handlers.
    attachment_.releaseOrRetire(target(sdk_interface_), transcoder_observer_);
  }
  sdk_interface_ = nullptr;
}

int IH265TranscoderWrapper::CallApi(const char* apiName, const json& params, json& result) {
  return CallApiUnlocked(apiName, params, result);
}

RefPtr<IH265Transcoder> IH265TranscoderWrapper::getInterface(int* queryResult, int* errorCode) {
  std::lock_guard<std::mutex> lock(transcoder_mutex_);
  if (!queryEngineInterfaceOnce<IH265Transcoder>(
          TOVU_SOURCE_LOC, rtc_engine_, ::velmo::rtc::H265Transcoder, static_cast<bool>(sdk_interface_),
          [this](IH265Transcoder* found) { sdk_interface_.reset(found); }, queryResult, errorCode)) {
    return nullptr;
  }
  return sdk_interface_;
}

RefPtr<IH265Transcoder> IH265TranscoderWrapper::haveTranscoder(json& result, int& code) {
  int queryResult = 0;
  int errorCode = 0;
  RefPtr<IH265Transcoder> transcoder = getInterface(&queryResult, &errorCode);
  if (!wrap::interfaceReady(static_cast<bool>(transcoder), queryResult, errorCode, wrap::ResultKind::Int, result,
                            code)) {
    return nullptr;
  }
  return transcoder;
}

int IH265TranscoderWrapper::registerTranscoderObserver(const json& params, json& result) {
  int code = 0;
  RefPtr<IH265Transcoder> transcoder = haveTranscoder(result, code);
  if (!transcoder) return code;
  TovuEventHandler* handler = nullptr;
  if (!wrap::readHandler(params, handler)) return TOVU_ERR_INVALID_PARAMS;
  if (handler) transcoder_observer_->addEventHandler(handler);
  // Attached again when another wrapper of the same transcoder has taken its
  // slot since; a refusal keeps the handler, and the next call tries again.
  wrap::setResult(result, attachment_.settle(ObserverAttachment::Request::kAttach));
  return TOVU_OK;
}

// The handler address is read before anything changes, so a call without one
// changes nothing. The bridge leaves the transcoder only with its last
// handler, and a refusal leaves the list as it was.
int IH265TranscoderWrapper::unregisterTranscoderObserver(const json& params, json& result) {
  int code = 0;
  RefPtr<IH265Transcoder> transcoder = haveTranscoder(result, code);
  if (!transcoder) return code;
  TovuEventHandler* handler = nullptr;
  if (!wrap::readHandler(params, handler)) return TOVU_ERR_INVALID_PARAMS;
  const bool removed = handler && transcoder_observer_->removeEventHandler(handler);
  wrap::setResult(result, removed ? attachment_.settle(ObserverAttachment::Request::kDetachWhenEmpty, handler) : 0);
  return TOVU_OK;
}

ObserverAttachment::Target IH265TranscoderWrapper::target(RefPtr<IH265Transcoder> transcoder) {
  H265TranscoderObserver* bridge = transcoder_observer_.get();
  ObserverAttachment::Target out;
  out.slot = ObserverSlot{transcoder.get(), 0};
  out.calls.attach = [transcoder, bridge] { return transcoder->registerTranscoderObserver(bridge); };
  out.calls.detach = [transcoder, bridge] { return transcoder->unregisterTranscoderObserver(bridge); };
  return out;
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
