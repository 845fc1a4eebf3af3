#include "impl/IMediaRecorder_Wrapper.h"

#include <utility>

#include "bridges/MediaRecorderObserver.h"
#include "impl/retired_bridges.h"
#include "tovu_wrapper_runtime.h"

namespace velmo {
namespace tovu {
namespace rtc {

namespace {

using ::velmo::rtc::IMediaRecorder;
using ::velmo::rtc::RefPtr;

// The caller's handler under "event"; false when the key is no number.
bool readHandler(const json& params, TovuEventHandler*& handler) {
  void* address = nullptr;
  if (!wrap::Params(params).address("event", address)) return false;
  handler = static_cast<TovuEventHandler*>(address);
  return true;
}

}  // namespace

IMediaRecorderWrapper::IMediaRecorderWrapper(::velmo::rtc::IRtcEngine* rtcEngine, RefPtr<IMediaRecorder> recorder,
                                             DeferredSdkCalls& later)
    : velmo_rtc_IMediaRecorderWrapperGen(rtcEngine, recorder), recorder_object_(recorder.get()), later_(later) {
  registerHandWrittenApis<IMediaRecorderWrapper>();
  observer_.reset(new MediaRecorderObserver(std::move(recorder)));
}

IMediaRecorderWrapper::~IMediaRecorderWrapper() {
  close();
  teardown(true);
  // The recorder kept the bridge: it must outlive the wrapper.
  if (bridge_kept_) retireBridge(observer_.release());
}

int IMediaRecorderWrapper::CallApi(const char* apiName, const json& params, json& result) {
  return CallApiUnlocked(apiName, params, result);
}

RefPtr<IMediaRecorder> IMediaRecorderWrapper::getInterface(int* /*queryResult*/, int* /*errorCode*/) {
  std::lock_guard<std::mutex> lock(recorder_mutex_);
  return sdk_interface_;
}

RefPtr<IMediaRecorder> IMediaRecorderWrapper::takeRecorder() {
  RefPtr<IMediaRecorder> recorder;
  std::lock_guard<std::mutex> lock(recorder_mutex_);
  recorder.swap(sdk_interface_);
  return recorder;
}

const std::string& IMediaRecorderWrapper::nativeHandle() const { return observer_->nativeHandle(); }

ObserverAttachment::Calls IMediaRecorderWrapper::sdkCalls(RefPtr<IMediaRecorder> recorder) {
  MediaRecorderObserver* bridge = observer_.get();
  ObserverAttachment::Calls calls;
  calls.attach = [recorder, bridge] { return recorder->setMediaRecorderObserver(bridge); };
  calls.detach = [recorder] { return recorder->setMediaRecorderObserver(nullptr); };
  return calls;
}

// A teardown that took the recorder meanwhile has closed the attachment: it
// attaches nothing any more.
int IMediaRecorderWrapper::settle(ObserverAttachment::Request request) {
  RefPtr<IMediaRecorder> recorder = getInterface(nullptr, nullptr);
  if (!recorder) return 0;
  return attachment_.settle(*observer_, request, slot(), sdkCalls(std::move(recorder)), [this] {
    postFor(later_, this, [](IMediaRecorderWrapper& self) { self.settle(ObserverAttachment::Request::kSettle); });
  });
}

int IMediaRecorderWrapper::setMediaRecorderObserver(const json& params, json& result) {
  int code = 0;
  const bool present = static_cast<bool>(getInterface(nullptr, nullptr));
  if (!wrap::interfaceReady(present, 0, 0, wrap::ResultKind::Int, result, code)) return code;
  TovuEventHandler* handler = nullptr;
  if (!readHandler(params, handler)) return TOVU_ERR_INVALID_PARAMS;
  // A zero address is no handler: the bridge may still be set.
  if (handler && !observer_->addEventHandler(handler) && observer_->isClosed()) {
    wrap::setResult(result, TOVU_ERR_INVALID_PARAMS);
    return TOVU_OK;
  }
  // Set again when another wrapper of the same recorder has taken the slot
  // since. A failed set keeps the handler; the next call tries the SDK again.
  wrap::setResult(result, settle(ObserverAttachment::Request::kAttach));
  return TOVU_OK;
}

int IMediaRecorderWrapper::unsetMediaRecorderObserver(const json& params, json& result) {
  int code = 0;
  const bool present = static_cast<bool>(getInterface(nullptr, nullptr));
  if (!wrap::interfaceReady(present, 0, 0, wrap::ResultKind::Int, result, code)) return code;
  TovuEventHandler* handler = nullptr;
  if (!readHandler(params, handler)) return TOVU_ERR_INVALID_PARAMS;
  if (handler) observer_->removeEventHandler(handler);
  wrap::setResult(result, 0);
  return TOVU_OK;
}

void IMediaRecorderWrapper::close() { observer_->closeEventHandlers(); }

int IMediaRecorderWrapper::teardown(bool destroy) {
  RefPtr<IMediaRecorder> recorder = takeRecorder();
  int ret = 0;
  if (recorder) {
    // Detached first: a recorder that outlives the call must not keep a
    // bridge that goes with this wrapper. One it will not let go of stays
    // with it, without handlers.
    if (attachment_.close(*observer_, slot(), sdkCalls(recorder)) != 0) bridge_kept_ = true;
    if (destroy) {
      ret = rtc_engine_ ? rtc_engine_->destroyMediaRecorder(recorder) : TOVU_ERR_NOT_AVAILABLE;
      if (ret == 0) ObserverAttachment::objectDestroyed(slot());
    }
  }
  awaitHandlerCallsElsewhere(observer_.get());
  return ret;
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
