#include "impl/IMediaRecorder_Manager.h"

#include <utility>

#include "bridges/MediaRecorderObserver.h"
#include "impl/IMediaRecorder_Wrapper.h"
#include "tovu_wrapper_runtime.h"

namespace velmo {
namespace tovu {
namespace rtc {

namespace {

using ::velmo::rtc::IMediaRecorder;
using ::velmo::rtc::RefPtr;

// "nativeHandle" as a string; false when it is missing or of another kind.
// The whole JSON text, not a C string: one cut short at an embedded NUL would
// let "<handle>\u0000junk" name, and destroy, the live recorder.
bool readHandle(const json& params, std::string& handle) { return jsonGetIfPresent(params, "nativeHandle", handle); }

}  // namespace

IMediaRecorderManager::IMediaRecorderManager(::velmo::rtc::IRtcEngine* rtcEngine,
                                             std::shared_ptr<DeferredSdkCalls> later)
    : rtc_engine_(rtcEngine), teardowns_(later ? std::move(later) : std::make_shared<DeferredSdkCalls>()) {
  ResetApiTable();
  registerManagerApis();
}

IMediaRecorderManager::~IMediaRecorderManager() {
  // Destroys that handlers left to the queue end first.
  teardowns_.later().drain();
  std::unordered_map<std::string, RecorderPtr> recorders;
  {
    std::lock_guard<std::mutex> lock(recorders_mutex_);
    recorders.swap(recorders_);
  }
  recorders.clear();
}

int IMediaRecorderManager::CallApi(const char* apiName, const json& params, json& result) {
  // The manager's own two names run without the table's lock held: they
  // call the SDK engine, whose threads may be delivering recorder events to
  // handlers that call in here.
  ApiFunc own;
  if (table_ && table_->Find(apiName, own)) return own(params, result);
  std::string handle;
  if (!readHandle(params, handle)) return TOVU_ERR_INVALID_PARAMS;
  RecorderPtr recorder = find(handle);
  if (!recorder) {
    wrap::setResult(result, TOVU_ERR_INVALID_PARAMS);
    return TOVU_OK;
  }
  return recorder->CallApi(apiName, params, result);
}

IMediaRecorderManager::RecorderPtr IMediaRecorderManager::find(const std::string& handle) {
  std::lock_guard<std::mutex> lock(recorders_mutex_);
  const auto it = recorders_.find(handle);
  return it == recorders_.end() ? nullptr : it->second;
}

// The SDK hands back the recorder of a stream whose recorder is live, under
// the same handle: the new wrapper takes the old one's place, and before the
// create returns the old one's handlers are off and its bridge is detached
// (after the deliveries in flight, unless inside a handler), without
// destroying the recorder that the handle now names. A create outside
// handlers first lets the destroys under way end, so that the SDK does not
// hand back a recorder that one of them is about to destroy.
int IMediaRecorderManager::createMediaRecorder(const json& params, json& result) {
  ::velmo::rtc::RecorderStreamInfo info;
  if (!wrap::Params(params).record("info", info)) return TOVU_ERR_INVALID_PARAMS;
  if (!rtc_engine_) return TOVU_ERR_NOT_AVAILABLE;
  teardowns_.awaitAll();
  RefPtr<IMediaRecorder> recorder = rtc_engine_->createMediaRecorder(info);
  if (!recorder) {
    wrap::setResultText(result, "0");
    return TOVU_OK;
  }
  const std::string handle = recorderHandle(recorder.get());
  RecorderPtr replaced = std::make_shared<IMediaRecorderWrapper>(rtc_engine_, recorder, teardowns_.later());
  recorder = nullptr;
  {
    std::lock_guard<std::mutex> lock(recorders_mutex_);
    recorders_[handle].swap(replaced);
    if (replaced) teardowns_.begin(handle, replaced);
  }
  if (replaced) {
    replaced->close();
    teardowns_.finish(std::move(replaced), [](IMediaRecorderWrapper& old) { return old.teardown(false); });
  }
  wrap::setResultText(result, handle.c_str());
  return TOVU_OK;
}

// The entry leaves the map before the SDK is asked, so that a second destroy
// of the same handle, on any thread, finds nothing to destroy twice; it
// answers -2 once the first destroy is over (at once inside a handler). A
// destroy from inside a handler answers 0 as soon as the recorder is gone
// from the library; the SDK's side follows on the deferred queue.
int IMediaRecorderManager::destroyMediaRecorder(const json& params, json& result) {
  std::string handle;
  if (!readHandle(params, handle)) return TOVU_ERR_INVALID_PARAMS;
  RecorderPtr recorder;
  bool underway = false;
  {
    std::lock_guard<std::mutex> lock(recorders_mutex_);
    const auto it = recorders_.find(handle);
    if (it != recorders_.end()) {
      recorder = std::move(it->second);
      recorders_.erase(it);
      teardowns_.begin(handle, recorder);
    } else {
      underway = teardowns_.underway(handle);
    }
  }
  if (!recorder) {
    if (underway) teardowns_.await(handle);
    wrap::setResult(result, TOVU_ERR_INVALID_PARAMS);
    return TOVU_OK;
  }
  recorder->close();
  const int code = teardowns_.finish(
      std::move(recorder), [this, handle](IMediaRecorderWrapper& r) { return teardownDestroyed(r, handle); });
  wrap::setResult(result, code);
  return TOVU_OK;
}

int IMediaRecorderManager::teardownDestroyed(IMediaRecorderWrapper& recorder, const std::string& handle) {
  bool renamed = false;
  {
    std::lock_guard<std::mutex> lock(recorders_mutex_);
    renamed = recorders_.count(handle) != 0;
  }
  return recorder.teardown(!renamed);
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
