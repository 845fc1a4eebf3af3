#include "impl/IVelmoH265Transcoder_wrapper.h"

#include "gen/H265TranscoderObserver.h"
#include "impl/engine_interface_query.h"
#include "impl/observer_attachments.h"
#include "tovu_macro.h"
#include "tovu_wrapper_runtime.h"

namespace velmo {
namespace tovu {
namespace rtc {

namespace {

using ::velmo::rtc::IH265Transcoder;
using ::velmo::rtc::RefPtr;

// The caller's handler under "event"; false when the key is no number.
bool readHandler(const json& params, TovuEventHandler*& handler) {
  void* address = nullptr;
  if (!wrap::Params(params).address("event", address)) return false;
  handler = static_cast<TovuEventHandler*>(address);
  return true;
}

}  // namespace

IH265TranscoderWrapper::IH265TranscoderWrapper(::velmo::rtc::IRtcEngine* rtcEngine)
    : velmo_rtc_IH265TranscoderWrapperGen(rtcEngine, nullptr) {
  registerHandWrittenApis<IH265TranscoderWrapper>();
}

IH265TranscoderWrapper::~IH265TranscoderWrapper() {
  if (sdk_interface_ && may_be_held_) {
    RefPtr<IH265Transcoder> transcoder = sdk_interface_;
    H265TranscoderObserver* bridge = transcoder_observer_.get();
    // The transcoder lives as long as the SDK engine: it must not keep a
    // bridge that goes with this wrapper.
    ObserverAttachments::detach(
        transcoder.get(), bridge, [&] { return transcoder->unregisterTranscoderObserver(bridge); }, true);
    bridge->setRegistered(false);
  }
  sdk_interface_ = nullptr;
}

RefPtr<IH265Transcoder> IH265TranscoderWrapper::getInterface(int* queryResult, int* errorCode) {
  if (!queryEngineInterfaceOnce<IH265Transcoder>(TOVU_SOURCE_LOC, rtc_engine_, ::velmo::rtc::H265Transcoder, static_cast<bool>(sdk_interface_),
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
  if (!readHandler(params, handler)) return TOVU_ERR_INVALID_PARAMS;
  H265TranscoderObserver* bridge = transcoder_observer_.get();
  if (handler) bridge->addEventHandler(handler);

  int ret = 0;
  // Registered again when another wrapper of the same transcoder has taken
  // its slot since: the flag alone would answer 0 while nothing arrives.
  if (!bridge->isRegistered() || !ObserverAttachments::holds(transcoder.get(), bridge)) {
    ret = ObserverAttachments::attach(transcoder.get(), bridge,
                                      [&] { return transcoder->registerTranscoderObserver(bridge); });
    // A refused registration keeps the handler; the next call tries again.
    bridge->setRegistered(ret == 0);
    if (ret == 0) may_be_held_ = true;
  }
  wrap::setResult(result, ret);
  return TOVU_OK;
}

// The handler address is read before anything changes, so a call without one
// changes nothing. The bridge leaves the transcoder only with its last
// handler, and a refusal leaves the list and the flag as they were.
int IH265TranscoderWrapper::unregisterTranscoderObserver(const json& params, json& result) {
  int code = 0;
  RefPtr<IH265Transcoder> transcoder = haveTranscoder(result, code);
  if (!transcoder) return code;
  TovuEventHandler* handler = nullptr;
  if (!readHandler(params, handler)) return TOVU_ERR_INVALID_PARAMS;
  H265TranscoderObserver* bridge = transcoder_observer_.get();
  const bool removed = handler && bridge->removeEventHandler(handler);

  int ret = 0;
  if (removed && bridge->isEmpty() && bridge->isRegistered()) {
    bool reached = false;
    ret = ObserverAttachments::detach(
        transcoder.get(), bridge,
        [&] {
          reached = true;
          return transcoder->unregisterTranscoderObserver(bridge);
        },
        false);
    if (ret == 0) {
      bridge->setRegistered(false);
      if (reached) may_be_held_ = false;
    } else {
      bridge->addEventHandler(handler);
    }
  }
  wrap::setResult(result, ret);
  return TOVU_OK;
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
