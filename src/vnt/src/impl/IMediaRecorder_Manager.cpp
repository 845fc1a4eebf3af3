#include "impl/IMediaRecorder_Manager.h"

#include <cstring>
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

constexpr char kUnsetObserver[] = "MediaRecorder_unsetMediaRecorderObserver";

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

void IMediaRecorderManager::endRecorders(const std::shared_ptr<DeliveryEnd>& destroyedIn) {
  std::unordered_map<std::string, RecorderPtr> recorders;
  {
    std::lock_guard<std::mutex> lock(recorders_mutex_);
    recorders.swap(recorders_);
  }
  for (auto& entry : recorders) {
    entry.second->close();
    entry.second->leave(destroyedIn);
    entry.second->teardown();
  }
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
  int code = TOVU_OK;
  if (recorder) {
    code = recorder->CallApi(apiName, params, result);
  } else {
    wrap::setResult(result, TOVU_ERR_INVALID_PARAMS);
  }
  if (std::strcmp(apiName, kUnsetObserver) == 0) awaitEndsOf(handle);
  return code;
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
// are off before the create returns. What a create does with a recorder
// whose destroy has been decided or made is the record's (see the state
// table in IMediaRecorder_Wrapper.cpp): it takes back one whose SDK destroy
// has not begun, asks again for one that the SDK may have destroyed since
// it answered, and outside handlers waits for an SDK destroy that is
// running; inside a handler, or from that very destroy (the SDK calling
// back), where it may not wait, that one answers "0" (no recorder).
int IMediaRecorderManager::createMediaRecorder(const json& params, json& result) {
  using Outcome = IMediaRecorderWrapper::CreateOutcome;
  ::velmo::rtc::RecorderStreamInfo info;
  if (!wrap::Params(params).record("info", info)) return TOVU_ERR_INVALID_PARAMS;
  if (!rtc_engine_) return TOVU_ERR_NOT_AVAILABLE;
  for (;;) {
    const uint64_t start = IMediaRecorderWrapper::createBegins();
    RefPtr<IMediaRecorder> recorder = rtc_engine_->createMediaRecorder(info);
    const std::string handle = recorderHandle(recorder.get());
    // Made before any lock is taken; dropped unless the recorder is new here.
    RecorderPtr made =
        recorder ? std::make_shared<IMediaRecorderWrapper>(rtc_engine_, recorder, teardowns_.later()) : nullptr;
    RecorderPtr kept;
    const Outcome outcome = IMediaRecorderWrapper::createEnds(start, recorder.get(), [&] {
      std::lock_guard<std::mutex> lock(recorders_mutex_);
      RecorderPtr& entry = recorders_[handle];
      if (entry) {
        kept = entry;
        return false;
      }
      entry = made;
      made->counted();
      return true;
    });
    if (!recorder) break;
    if (outcome != Outcome::kEntered || kept) {
      // The wrapper made for nothing lets its reference go without
      // destroying the recorder.
      made->close();
      made->letGo();
      made = nullptr;
    }
    if (outcome == Outcome::kAskAgain) continue;
    if (outcome == Outcome::kDestroying) {
      if (!IMediaRecorderWrapper::awaitDestroyed(recorder.get())) {
        TOVU_LOG_ERROR("recorder {} is being destroyed by the SDK: a create {} cannot wait, none made", handle,
                       insideEventHandler() ? "inside a handler" : "from the library's own work");
        break;
      }
      continue;
    }
    if (kept) kept->clearHandlers();
    wrap::setResultText(result, handle.c_str());
    return TOVU_OK;
  }
  wrap::setResultText(result, "0");
  return TOVU_OK;
}

// The entry leaves the map before the SDK is asked, so that a second destroy
// of the same handle, on any thread, finds nothing to destroy twice; it
// answers -2. A destroy from inside a handler answers 0 as soon as the
// recorder is gone from the library; the SDK's side follows on the deferred
// queue. Outside handlers, both return as an unset does (awaitEndsOf).
int IMediaRecorderManager::destroyMediaRecorder(const json& params, json& result) {
  std::string handle;
  if (!readHandle(params, handle)) return TOVU_ERR_INVALID_PARAMS;
  RecorderPtr recorder;
  {
    std::lock_guard<std::mutex> lock(recorders_mutex_);
    const auto it = recorders_.find(handle);
    if (it != recorders_.end()) {
      recorder = std::move(it->second);
      recorders_.erase(it);
      teardowns_.begin(handle, recorder);
    }
  }
  int code = TOVU_ERR_INVALID_PARAMS;
  if (recorder) {
    recorder->close();
    recorder->leave();
    DeferredSdkCalls::Ends heldFor = recorder->destroyHeldFor();
    code = teardowns_.finish(
        std::move(recorder), weak_from_this().lock(),
        [](IMediaRecorderWrapper& r, const TeardownEnd& end) { return r.teardown(end); }, std::move(heldFor));
  }
  awaitEndsOf(handle);
  wrap::setResult(result, code);
  return TOVU_OK;
}

// The handle may have named other wrappers before (destroyed, the recorder
// created again under the same handle), whose destroys are still under way
// elsewhere, a handler of theirs still running: an unset, a destroy or a
// second destroy of the handle returns once those are over, whatever it
// answered, so that the handlers set through the handle may be freed.
void IMediaRecorderManager::awaitEndsOf(const std::string& handle) { teardowns_.await(handle); }

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
