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

IMediaRecorderManager::IMediaRecorderManager(::velmo::rtc::IRtcEngine* rtcEngine) : rtc_engine_(rtcEngine) {
  ResetApiTable();
  registerManagerApis();
}

IMediaRecorderManager::~IMediaRecorderManager() {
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

int IMediaRecorderManager::createMediaRecorder(const json& params, json& result) {
  ::velmo::rtc::RecorderStreamInfo info;
  if (!wrap::Params(params).record("info", info)) return TOVU_ERR_INVALID_PARAMS;
  if (!rtc_engine_) return TOVU_ERR_NOT_AVAILABLE;
  RefPtr<IMediaRecorder> recorder = rtc_engine_->createMediaRecorder(info);
  if (!recorder) {
    wrap::setResultText(result, "0");
    return TOVU_OK;
  }
  const std::string handle = recorderHandle(recorder.get());
  RecorderPtr wrapper = std::make_shared<IMediaRecorderWrapper>(rtc_engine_, recorder);
  recorder = nullptr;
  // The SDK may hand the same recorder out again: the new wrapper takes the
  // old one's place, and the old one goes only afterwards, outside the lock
  // (its destruction detaches its bridge and calls the SDK engine).
  RecorderPtr replaced = std::move(wrapper);
  {
    std::lock_guard<std::mutex> lock(recorders_mutex_);
    recorders_[handle].swap(replaced);
  }
  replaced.reset();
  wrap::setResultText(result, handle.c_str());
  return TOVU_OK;
}

int IMediaRecorderManager::destroyMediaRecorder(const json& params, json& result) {
  std::string handle;
  if (!readHandle(params, handle)) return TOVU_ERR_INVALID_PARAMS;
  RecorderPtr recorder = find(handle);
  if (!recorder) {
    wrap::setResult(result, TOVU_ERR_INVALID_PARAMS);
    return TOVU_OK;
  }
  const int code = recorder->destroyMediaRecorder(params, result);
  if (code != TOVU_OK) return code;
  {
    // Only the wrapper that was destroyed: a create may have replaced it since.
    std::lock_guard<std::mutex> lock(recorders_mutex_);
    const auto it = recorders_.find(handle);
    if (it != recorders_.end() && it->second == recorder) recorders_.erase(it);
  }
  // The last holder, here or a call still running on it, destroys the wrapper.
  recorder.reset();
  return TOVU_OK;
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
