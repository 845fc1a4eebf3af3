#include "impl/IMediaRecorder_Wrapper.h"

#include <condition_variable>
#include <map>
#include <set>
#include <thread>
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

// One SDK recorder, by its address, over every API engine: a stream's
// recorder is handed to every create while it is live, and destroyed once,
// when its last user lets go. Its states, and what a create that the SDK
// answered with it (createEnds) and a destroy do in each:
//
//   state         entered by               a create that gets it        a destroy
//   live          a create that entered    enters: one more user (its   one user less; the last
//                 (the first, or one that  engine's wrapper of it, or   one decides the destroy
//                 took it back)            a new one)
//   destroy       the last user's destroy  takes it back: live again,   -
//   decided       (its wrapper's leave)    and the decided destroy is
//                                          never made
//   SDK destroy   the decided destroy's    turned away: outside         -
//   running       SDK side beginning       handlers it waits for the
//                 (no create took it back) end and asks the SDK again;
//                                          inside a handler it answers
//                                          "0" and logs an error
//   ended         the SDK's destroy        one that began before the    -
//                 returning                end is turned away and asks
//                                          again at once (its answer
//                                          may be the ended recorder);
//                                          one that began after got a
//                                          new recorder at the same
//                                          address: live
//
// The same, whatever the thread: a destroy decides at once; its SDK side
// runs on the destroying thread outside handlers, and from inside a handler
// (or in an engine destroy that a handler handed off) on the API engine's
// deferred queue once that handler has returned (postAfter: nothing else of
// the queue waits for it), so that a create later in the same handler
// always takes the recorder back. Nobody waits but a create outside
// handlers that met the SDK destroy running on another thread
// (awaitDestroyed); inside a handler, or from that destroy itself, such a
// create answers "0". No reference to the recorder is kept here: an ended one
// is known by its address and the stamp of its end only while creates that
// began before that end are still under way.
struct RecorderState {
  enum class Phase { kLive, kDecided, kDestroying, kEnded };
  Phase phase = Phase::kLive;
  unsigned users = 0;      // live: the wrappers that use it
  uint64_t decision = 0;   // the destroy decided last
  uint64_t ended = 0;      // the stamp of its SDK destroy's end, 0 for none
  std::thread::id destroyer;  // the thread running its SDK destroy
};

// A leaf lock, but for the managers' map locks taken under it by a create's
// `enter`.
struct RecorderUses {
  std::mutex mutex;
  std::condition_variable changed;  // an SDK destroy has ended
  uint64_t decisions = 0;           // destroys decided so far
  uint64_t ends = 0;                // SDK destroys ended so far: the stamps
  std::multiset<uint64_t> creating;  // each create under way: `ends` when it began
  std::map<const void*, RecorderState> recorders;
};

// Never destroyed: wrappers may go during the process's exit.
RecorderUses& recorderUses() {
  static NeverDestroyed<RecorderUses> uses;
  return uses.get();
}

// With the mutex held: an ended recorder is forgotten once no create under
// way began before its end.
bool forgettable(const RecorderUses& u, const RecorderState& state) {
  return state.phase == RecorderState::Phase::kEnded && (u.creating.empty() || *u.creating.begin() >= state.ended);
}

}  // namespace

uint64_t IMediaRecorderWrapper::createBegins() {
  RecorderUses& u = recorderUses();
  std::lock_guard<std::mutex> lock(u.mutex);
  u.creating.insert(u.ends);
  return u.ends;
}

IMediaRecorderWrapper::CreateOutcome IMediaRecorderWrapper::createEnds(uint64_t start, const IMediaRecorder* recorder,
                                                                       const std::function<bool()>& enter) {
  using Phase = RecorderState::Phase;
  RecorderUses& u = recorderUses();
  std::lock_guard<std::mutex> lock(u.mutex);
  u.creating.erase(u.creating.find(start));
  CreateOutcome outcome = CreateOutcome::kEntered;
  if (recorder) {
    RecorderState& state = u.recorders[recorder];
    if (state.phase == Phase::kDestroying) {
      outcome = CreateOutcome::kDestroying;
    } else if (state.ended > start) {
      outcome = CreateOutcome::kAskAgain;
    } else {
      if (state.phase == Phase::kEnded) state = RecorderState{Phase::kLive, 0, 0, state.ended, {}};
      if (enter()) ++state.users;
      if (state.users != 0) state.phase = Phase::kLive;
    }
  }
  for (auto it = u.recorders.begin(); it != u.recorders.end();) {
    it = forgettable(u, it->second) ? u.recorders.erase(it) : std::next(it);
  }
  return outcome;
}

void IMediaRecorderWrapper::leave() {
  RecorderUses& u = recorderUses();
  std::lock_guard<std::mutex> lock(u.mutex);
  if (!counted_) return;
  counted_ = false;
  const auto it = u.recorders.find(recorder_object_);
  if (it == u.recorders.end() || it->second.users == 0 || --it->second.users != 0) return;
  it->second.phase = RecorderState::Phase::kDecided;
  it->second.decision = decision_ = ++u.decisions;
  decided_in_ = HandlerReturn::current();
}

bool IMediaRecorderWrapper::awaitDestroyed(const IMediaRecorder* recorder) {
  if (insideEventHandler()) return false;
  RecorderUses& u = recorderUses();
  std::unique_lock<std::mutex> lock(u.mutex);
  const auto destroying = [&u, recorder] {
    const auto it = u.recorders.find(recorder);
    return it != u.recorders.end() && it->second.phase == RecorderState::Phase::kDestroying ? it : u.recorders.end();
  };
  const auto it = destroying();
  if (it != u.recorders.end() && it->second.destroyer == std::this_thread::get_id()) return false;
  u.changed.wait(lock, [&] { return destroying() == u.recorders.end(); });
  return true;
}

IMediaRecorderWrapper::IMediaRecorderWrapper(::velmo::rtc::IRtcEngine* rtcEngine, RefPtr<IMediaRecorder> recorder,
                                             DeferredSdkCalls& later)
    : velmo_rtc_IMediaRecorderWrapperGen(rtcEngine, recorder), recorder_object_(recorder.get()), later_(later) {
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
  if (ObserverAttachment::holds(slot(), observer_.get())) {
    observer_->letRecorderGo();
    retireBridge(observer_.release());
  }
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

int IMediaRecorderWrapper::destroyDecided(::velmo::rtc::IRtcEngine* rtcEngine, RefPtr<IMediaRecorder> recorder,
                                          uint64_t decision) {
  const void* const object = recorder.get();
  RecorderUses& u = recorderUses();
  {
    std::lock_guard<std::mutex> lock(u.mutex);
    const auto it = u.recorders.find(object);
    if (it == u.recorders.end() || it->second.phase != RecorderState::Phase::kDecided ||
        it->second.decision != decision) {
      return 0;
    }
    it->second.phase = RecorderState::Phase::kDestroying;
    it->second.destroyer = std::this_thread::get_id();
  }
  const int ret = rtcEngine ? ObserverAttachment::destroyObject(
                                  {ObserverSlot{object, 0}}, [&] { return rtcEngine->destroyMediaRecorder(recorder); })
                            : TOVU_ERR_NOT_AVAILABLE;
  {
    std::lock_guard<std::mutex> lock(u.mutex);
    RecorderState& state = u.recorders[object];
    state.phase = RecorderState::Phase::kEnded;
    state.destroyer = std::thread::id();
    state.ended = ++u.ends;
    if (forgettable(u, state)) u.recorders.erase(object);
  }
  u.changed.notify_all();
  return ret;
}

int IMediaRecorderWrapper::teardown() {
  leave();  // nothing more once the manager's destroy has made it
  RecorderUses& u = recorderUses();
  uint64_t decision = 0;
  std::shared_ptr<HandlerReturn> decidedIn;
  {
    std::lock_guard<std::mutex> lock(u.mutex);
    std::swap(decision, decision_);
    decidedIn.swap(decided_in_);
  }
  RefPtr<IMediaRecorder> recorder = letGo();
  int ret = 0;
  if (recorder && decision != 0) {
    if (decidedIn && !decidedIn->hasReturned()) {
      // A create later in that handler may still take the recorder back:
      // the SDK's destroy waits for the handler's return, and nothing else
      // of the engine waits for it meanwhile.
      later_.postAfter(std::move(decidedIn), [rtcEngine = rtc_engine_, recorder, decision] {
        const int code = destroyDecided(rtcEngine, recorder, decision);
        if (code != 0) TOVU_LOG_WARN("deferred destroy: the SDK answered {}", code);
      });
    } else {
      ret = destroyDecided(rtc_engine_, std::move(recorder), decision);
    }
  }
  awaitHandlerCallsElsewhere(observer_.get());
  return ret;
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
