#include "impl/IMediaRecorder_Wrapper.h"

#include <utility>

#include "bridges/MediaRecorderObserver.h"
#include "impl/observer_attachments.h"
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

IMediaRecorderWrapper::IMediaRecorderWrapper(::velmo::rtc::IRtcEngine* rtcEngine, RefPtr<IMediaRecorder> recorder)
    : velmo_rtc_IMediaRecorderWrapperGen(rtcEngine, recorder) {
  registerHandWrittenApis<IMediaRecorderWrapper>();
  observer_.reset(new MediaRecorderObserver(std::move(recorder)));
}

IMediaRecorderWrapper::~IMediaRecorderWrapper() {
  RefPtr<IMediaRecorder> recorder = takeRecorder();
  if (recorder) {
    // The recorder may outlive its destruction (the fake engine keeps its one
    // recorder for its whole life), so it must not keep the bridge.
    detachBridge(recorder, true);
    if (rtc_engine_) rtc_engine_->destroyMediaRecorder(recorder);
  }
  observer_.reset();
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

int IMediaRecorderWrapper::detachBridge(const RefPtr<IMediaRecorder>& recorder, bool force) {
  MediaRecorderObserver* bridge = observer_.get();
  // A bridge that never reached the recorder has nothing to take back.
  if (!bridge->isRegistered()) return 0;
  const int ret = ObserverAttachments::detach(
      recorder.get(), bridge, [&] { return recorder->setMediaRecorderObserver(nullptr); }, force);
  if (ret == 0 || force) bridge->setRegistered(false);
  return ret;
}

int IMediaRecorderWrapper::setMediaRecorderObserver(const json& params, json& result) {
  int code = 0;
  RefPtr<IMediaRecorder> recorder = getInterface(nullptr, nullptr);
  if (!wrap::interfaceReady(static_cast<bool>(recorder), 0, 0, wrap::ResultKind::Int, result, code)) return code;
  TovuEventHandler* handler = nullptr;
  if (!readHandler(params, handler)) return TOVU_ERR_INVALID_PARAMS;
  MediaRecorderObserver* bridge = observer_.get();
  // A zero address is no handler: the bridge may still be set.
  if (handler) bridge->addEventHandler(handler);

  int ret = 0;
  // Set again when another wrapper of the same recorder has taken the slot
  // since: the flag alone would answer 0 while nothing reaches the handler.
  if (!bridge->isRegistered() || !ObserverAttachments::holds(recorder.get(), bridge)) {
    ret = ObserverAttachments::attach(recorder.get(), bridge,
                                      [&] { return recorder->setMediaRecorderObserver(bridge); });
    // A failed set keeps the handler; the next call tries the SDK again.
    bridge->setRegistered(ret == 0);
    // A destroy that ran meanwhile (on another thread, or from inside this
    // set) may have found the bridge not yet registered and left it on the
    // recorder, which may outlive the wrapper. The flag is set before the
    // recorder is looked at again, and a destroy lets go of the recorder
    // before it reads the flag, so one of the two takes the bridge back.
    if (ret == 0 && !getInterface(nullptr, nullptr)) detachBridge(recorder, true);
  }
  wrap::setResult(result, ret);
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

int IMediaRecorderWrapper::destroyMediaRecorder(const json& /*params*/, json& result) {
  RefPtr<IMediaRecorder> recorder = takeRecorder();
  int code = 0;
  if (!wrap::interfaceReady(static_cast<bool>(recorder), 0, 0, wrap::ResultKind::Int, result, code)) return code;
  // Detached first: a recorder that outlives the call must not keep a bridge
  // that goes with this wrapper. The wrapper lets go of the recorder whatever
  // the SDK engine answers, so its destruction never destroys it again.
  detachBridge(recorder, true);
  const int ret = rtc_engine_ ? rtc_engine_->destroyMediaRecorder(recorder) : TOVU_ERR_NOT_AVAILABLE;
  wrap::setResult(result, ret);
  return TOVU_OK;
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
