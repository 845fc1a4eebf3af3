#include "impl/IMediaRecorder_Manager.h"

#include <utility>
#include <vector>

#include "bridges/MediaRecorderObserver.h"
#include "impl/IMediaRecorder_Wrapper.h"
#include "tovu_macro.h"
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

IMediaRecorderManager::IMediaRecorderManager(::velmo::rtc::IRtcEngine* rtcEngine, DeferredSdkCalls& later)
    : rtc_engine_(rtcEngine), teardowns_(later) {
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

void IMediaRecorderManager::closeEventHandlers() {
  std::vector<RecorderPtr> recorders;
  {
    std::lock_guard<std::mutex> lock(recorders_mutex_);
    for (const auto& entry : recorders_) recorders.push_back(entry.second);
  }
  for (const RecorderPtr& recorder : recorders) recorder->close();
}

IMediaRecorderManager::RecorderPtr IMediaRecorderManager::find(const std::string& handle) {
  std::lock_guard<std::mutex> lock(recorders_mutex_);
  const auto it = recorders_.find(handle);
  return it == recorders_.end() ? nullptr : it->second;
}

// The SDK hands back the recorder of a stream whose recorder is live, under
// the same handle: the manager keeps that recorder's wrapper, whose handlers
// are off before the create returns. A create outside handlers first lets
// the destroys under way end, so that the SDK makes a new recorder where the
// host destroyed one. Inside a handler, a create that the SDK answers with a
// recorder whose destroy is under way takes that destroy's place (the newer
// wrapper names the recorder and the destroy leaves it alone) while the
// destroy has not yet been decided, and answers "0" (no recorder) once the
// SDK is destroying it.
int IMediaRecorderManager::createMediaRecorder(const json& params, json& result) {
  ::velmo::rtc::RecorderStreamInfo info;
  if (!wrap::Params(params).record("info", info)) return TOVU_ERR_INVALID_PARAMS;
  if (!rtc_engine_) return TOVU_ERR_NOT_AVAILABLE;
  teardowns_.awaitAll();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(recorders_mutex_);
      ++creating_;
    }
    RefPtr<IMediaRecorder> recorder = rtc_engine_->createMediaRecorder(info);
    const std::string handle = recorderHandle(recorder.get());
    // Made before the lock is taken; dropped unless the recorder is new.
    RecorderPtr made =
        recorder ? std::make_shared<IMediaRecorderWrapper>(rtc_engine_, recorder, teardowns_.later()) : nullptr;
    recorder = nullptr;
    RecorderPtr kept;
    bool dying = false;
    {
      std::lock_guard<std::mutex> lock(recorders_mutex_);
      --creating_;
      creates_entered_.notify_all();
      if (made && destroying_.count(handle) != 0) {
        dying = true;
      } else if (made) {
        RecorderPtr& entry = recorders_[handle];
        if (entry) {
          kept = entry;
        } else {
          entry = made;
          teardowns_.forEach(handle, [](IMediaRecorderWrapper& going) { going.supersede(); });
        }
      }
    }
    if (!made) break;
    if (dying) {
      made->close();
      made->letGo();
      made = nullptr;
      if (insideEventHandler()) {
        TOVU_LOG_WARN("recorder {} is being destroyed: the create made none", handle);
        break;
      }
      teardowns_.await(handle);
      continue;
    }
    if (kept) {
      // The wrapper that was made for nothing lets its reference go without
      // destroying the recorder, which `kept` names.
      made->close();
      made->letGo();
      kept->clearHandlers();
    }
    wrap::setResultText(result, handle.c_str());
    return TOVU_OK;
  }
  wrap::setResultText(result, "0");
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
  const int code = teardowns_.finish(std::move(recorder), weak_from_this().lock(), [this, handle](IMediaRecorderWrapper& r) {
    return teardownDestroyed(r, handle);
  });
  wrap::setResult(result, code);
  return TOVU_OK;
}

int IMediaRecorderManager::teardownDestroyed(IMediaRecorderWrapper& recorder, const std::string& handle) {
  RefPtr<IMediaRecorder> sdkRecorder = recorder.letGo();
  int ret = 0;
  if (sdkRecorder) {
    bool destroy = false;
    {
      // Decided once every create that the SDK has answered has made its
      // entry: one that got this recorder back has superseded this wrapper.
      std::unique_lock<std::mutex> lock(recorders_mutex_);
      creates_entered_.wait(lock, [this] { return creating_ == 0; });
      destroy = !recorder.superseded();
      if (destroy) destroying_.insert(handle);
    }
    if (destroy) {
      ret = recorder.destroyRecorder(std::move(sdkRecorder));
      std::lock_guard<std::mutex> lock(recorders_mutex_);
      destroying_.erase(handle);
    }
  }
  recorder.awaitHandlers();
  return ret;
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
