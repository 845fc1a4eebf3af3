#include "impl/IMediaRecorder_Wrapper.h"

#include <condition_variable>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "bridges/MediaRecorderObserver.h"
#include "impl/retired_bridges.h"
#include "tovu_never_destroyed.h"
#include "tovu_wrapper_runtime.h"

namespace velmo {
namespace tovu {
namespace rtc {

namespace {

using ::velmo::rtc::IMediaRecorder;
using ::velmo::rtc::RefPtr;

// A recorder whose destroy was decided while creates that began before the
// decision were still under way: the SDK may have answered one of them with
// it before the decision, and that one must not enter it, even once its
// destroy has ended. Kept until the last of those creates has ended; its
// reference keeps the address from naming another recorder meanwhile.
struct Tombstone {
  uint64_t decision = 0;
  RefPtr<IMediaRecorder> recorder;
};

// The users of every recorder, over every API engine. A leaf lock, but for
// the managers' map locks taken under it by a create's `enter`. Its one
// wait is awaitDestroyed's, for a destroy under way.
struct RecorderUses {
  std::mutex mutex;
  std::condition_variable changed;  // a destroy has ended
  uint64_t decisions = 0;                       // destroy decisions so far
  std::multiset<uint64_t> creating;             // each create under way: `decisions` when it began
  std::map<const void*, unsigned> users;        // wrappers that use each recorder
  std::set<const void*> destroying;             // recorders whose SDK destroy is under way
  std::map<const void*, Tombstone> tombstones;  // by recorder
};

// Never destroyed: wrappers may go during the process's exit.
RecorderUses& recorderUses() {
  static NeverDestroyed<RecorderUses> uses;
  return uses.get();
}

}  // namespace

uint64_t IMediaRecorderWrapper::createBegins() {
  RecorderUses& u = recorderUses();
  std::lock_guard<std::mutex> lock(u.mutex);
  u.creating.insert(u.decisions);
  return u.decisions;
}

bool IMediaRecorderWrapper::createEnds(uint64_t start, const IMediaRecorder* recorder,
                                       const std::function<bool()>& enter) {
  RecorderUses& u = recorderUses();
  // Given back after the lock: a destroyed recorder's last reference may go.
  std::vector<RefPtr<IMediaRecorder>> buried;
  bool entered = false;
  {
    std::lock_guard<std::mutex> lock(u.mutex);
    u.creating.erase(u.creating.find(start));
    if (recorder) {
      const auto tombstone = u.tombstones.find(recorder);
      entered = u.destroying.count(recorder) == 0 &&
                (tombstone == u.tombstones.end() || tombstone->second.decision <= start);
      if (entered && enter()) ++u.users[recorder];
    }
    // A tombstone serves the creates that began before its decision only.
    for (auto it = u.tombstones.begin(); it != u.tombstones.end();) {
      if (u.creating.empty() || *u.creating.begin() >= it->second.decision) {
        buried.push_back(std::move(it->second.recorder));
        it = u.tombstones.erase(it);
      } else {
        ++it;
      }
    }
  }
  return entered;
}

bool IMediaRecorderWrapper::lastUserLeaves(const RefPtr<IMediaRecorder>& recorder) {
  if (!counted_) return false;
  counted_ = false;
  RecorderUses& u = recorderUses();
  // Decided at once: a create that entered already is another user, and one
  // the SDK may have answered with this recorder that has not entered yet
  // (every create under way began before this decision) meets the tombstone.
  std::lock_guard<std::mutex> lock(u.mutex);
  const auto it = u.users.find(recorder_object_);
  if (it == u.users.end() || --it->second != 0) return false;
  u.users.erase(it);
  u.destroying.insert(recorder_object_);
  const uint64_t decision = ++u.decisions;
  if (!u.creating.empty()) {
    // An earlier tombstone of it holds the same recorder: no reference goes here.
    Tombstone& tombstone = u.tombstones[recorder_object_];
    tombstone.decision = decision;
    tombstone.recorder = recorder;
  }
  return true;
}

void IMediaRecorderWrapper::destroyEnded() {
  RecorderUses& u = recorderUses();
  {
    std::lock_guard<std::mutex> lock(u.mutex);
    u.destroying.erase(recorder_object_);
  }
  u.changed.notify_all();
}

void IMediaRecorderWrapper::awaitDestroyed(const IMediaRecorder* recorder) {
  if (insideEventHandler()) return;
  RecorderUses& u = recorderUses();
  std::unique_lock<std::mutex> lock(u.mutex);
  u.changed.wait(lock, [&u, recorder] { return u.destroying.count(recorder) == 0; });
}

IMediaRecorderWrapper::IMediaRecorderWrapper(::velmo::rtc::IRtcEngine* rtcEngine, RefPtr<IMediaRecorder> recorder,
                                             DeferredSdkCalls& later)
    : velmo_rtc_IMediaRecorderWrapperGen(rtcEngine, recorder), recorder_object_(recorder.get()) {
  registerHandWrittenApis<IMediaRecorderWrapper>();
  observer_.reset(new MediaRecorderObserver(std::move(recorder)));
  attachment_.bind(
      later, *observer_,
      [this](ObserverAttachment::Target& out) {
        RefPtr<IMediaRecorder> recorder = getInterface(nullptr, nullptr);
        if (!recorder) return false;
        out = target(std::move(recorder));
        return true;
      },
      [this] { return std::shared_ptr<const void>(weak_from_this().lock()); });
}

IMediaRecorderWrapper::~IMediaRecorderWrapper() {
  close();
  teardown();
  // The recorder kept the bridge: it must outlive the wrapper.
  if (ObserverAttachment::holds(slot(), observer_.get())) retireBridge(observer_.release());
}

int IMediaRecorderWrapper::CallApi(const char* apiName, const json& params, json& result) {
  return CallApiUnlocked(apiName, params, result);
}

RefPtr<IMediaRecorder> IMediaRecorderWrapper::getInterface(int* /*queryResult*/, int* /*errorCode*/) {
  std::lock_guard<std::mutex> lock(recorder_mutex_);
  return sdk_interface_;
}

const std::string& IMediaRecorderWrapper::nativeHandle() const { return observer_->nativeHandle(); }

ObserverAttachment::Target IMediaRecorderWrapper::target(RefPtr<IMediaRecorder> recorder) {
  MediaRecorderObserver* bridge = observer_.get();
  ObserverAttachment::Target out;
  out.slot = slot();
  out.calls.attach = [recorder, bridge] { return recorder->setMediaRecorderObserver(bridge); };
  out.calls.detach = [recorder] { return recorder->setMediaRecorderObserver(nullptr); };
  return out;
}

int IMediaRecorderWrapper::setMediaRecorderObserver(const json& params, json& result) {
  int code = 0;
  const bool present = static_cast<bool>(getInterface(nullptr, nullptr));
  if (!wrap::interfaceReady(present, 0, 0, wrap::ResultKind::Int, result, code)) return code;
  TovuEventHandler* handler = nullptr;
  if (!wrap::readHandler(params, handler)) return TOVU_ERR_INVALID_PARAMS;
  // A zero address is no handler: the bridge may still be set.
  if (handler && !observer_->addEventHandler(handler) && observer_->isClosed()) {
    wrap::setResult(result, TOVU_ERR_INVALID_PARAMS);
    return TOVU_OK;
  }
  // Set again when another wrapper of the same recorder has taken the slot
  // since. A failed set keeps the handler; the next call tries the SDK again.
  wrap::setResult(result, attachment_.settle(ObserverAttachment::Request::kAttach));
  return TOVU_OK;
}

int IMediaRecorderWrapper::unsetMediaRecorderObserver(const json& params, json& result) {
  int code = 0;
  const bool present = static_cast<bool>(getInterface(nullptr, nullptr));
  if (!wrap::interfaceReady(present, 0, 0, wrap::ResultKind::Int, result, code)) return code;
  TovuEventHandler* handler = nullptr;
  if (!wrap::readHandler(params, handler)) return TOVU_ERR_INVALID_PARAMS;
  if (handler && observer_->removeEventHandler(handler)) {
    attachment_.settle(ObserverAttachment::Request::kHandOverWhenEmpty);
  }
  wrap::setResult(result, 0);
  return TOVU_OK;
}

void IMediaRecorderWrapper::clearHandlers() {
  observer_->clearEventHandlers();
  attachment_.settle(ObserverAttachment::Request::kHandOverWhenEmpty);
}

void IMediaRecorderWrapper::close() { observer_->closeEventHandlers(); }

RefPtr<IMediaRecorder> IMediaRecorderWrapper::letGo() {
  RefPtr<IMediaRecorder> recorder;
  {
    std::lock_guard<std::mutex> lock(recorder_mutex_);
    recorder.swap(sdk_interface_);
  }
  // A recorder that outlives the wrapper must not keep a bridge that goes
  // with it; one it will not let go of stays with it, without handlers.
  if (recorder) attachment_.release(target(recorder));
  return recorder;
}

int IMediaRecorderWrapper::destroyRecorder(RefPtr<IMediaRecorder> recorder) {
  if (!rtc_engine_) return TOVU_ERR_NOT_AVAILABLE;
  return ObserverAttachment::destroyObject({slot()}, [this, &recorder] { return rtc_engine_->destroyMediaRecorder(recorder); });
}

int IMediaRecorderWrapper::teardown() {
  RefPtr<IMediaRecorder> recorder = letGo();
  int ret = 0;
  if (recorder && lastUserLeaves(recorder)) {
    ret = destroyRecorder(std::move(recorder));
    destroyEnded();
  }
  awaitHandlerCallsElsewhere(observer_.get());
  return ret;
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
