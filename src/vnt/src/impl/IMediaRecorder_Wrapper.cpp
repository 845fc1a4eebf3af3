#include "impl/IMediaRecorder_Wrapper.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "bridges/MediaRecorderObserver.h"
#include "impl/api_engine_teardowns.h"
#include "impl/retired_bridges.h"
#include "tovu_blocking_wait.h"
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
//   live          a create that entered    enters: one that makes its   one user less; the last
//                 (the first, or one that  engine a new wrapper adds a  one decides the destroy
//                 took it back)            user; one that keeps its
//                                          engine's wrapper adds none
//   destroy       the last user's destroy  takes it back: live again,   -
//   decided       (its wrapper's leave)    and the decided destroy is
//                                          never made
//   SDK destroy   the decided destroy's    turned away: outside         -
//   running       SDK side beginning       handlers, outside the
//                 (no create took it back, library's own destroy work
//                 and the calls through    (TeardownWorkScope) and on
//                 it under way on other    another thread than the
//                 threads have ended)      destroy's, it waits for the
//                                          end and asks the SDK again;
//                                          inside a handler, in that
//                                          work or on the destroying
//                                          thread (the SDK calling
//                                          back) it answers "0" and
//                                          logs an error
//   ended         the SDK's destroy        one that began before the    -
//                 returning                end is turned away and asks
//                                          again at once (its answer
//                                          may be the ended recorder);
//                                          one that began after got a
//                                          new recorder at the same
//                                          address: live
//
// Leavers. A destroy made inside a handler (of the recorder, or of its API
// engine, whose handed-off destroy leaves the recorder for that handler's
// delivery: IMediaRecorderManager::endRecorders) records the delivery it was
// made in as a leaver of the recorder, until that delivery has ended; a create
// that takes the recorder back (or finds it ended) starts the list afresh. The
// decided destroy's SDK side waits for every leaver's delivery still under
// way: a create later in any of them (in the same handler, in a later handler
// of the same event, or in a handler that destroyed another user of the
// recorder) takes the recorder back. With none, it runs on the destroying
// thread outside handlers, and on the API engine's deferred queue from inside
// one; held, it is posted with postAfter (nothing else of the queue waits for
// it) and runs once the last of those deliveries has ended. A destroy by the
// handle is over only once its SDK destroy has been made (or found not
// needed), held or not: an unset or a second destroy by the handle waits for
// it, unless it began while one of those deliveries was still under way
// (ObjectTeardowns::await). An API engine's destroy made outside deliveries
// makes the held SDK destroys of its recorders once its own handlers are
// closed, without waiting for other engines' deliveries: a create later in
// those meets a destroy begun elsewhere. An SDK destroy that a wrapper would
// make while another engine's hand-over of the slot tried its bridge is
// made right after that hand-over's turn, on its thread (the turn's attach
// may wait for that engine's deliveries).
//
// Calls. A call through a wrapper that uses the recorder is counted while
// it runs; a wrapper that has left answers "result" -2 (as an unknown
// handle does), so no call starts once the destroy is decided. The SDK's
// destroy begins only once the calls under way on other threads have ended
// (a call on the destroying thread is the SDK calling back from it): no call
// through the library reaches a recorder after its SDK destroy. The attach
// of a bridge, made in the slot's turn, is not made once the SDK's destroy
// has begun.
//
// Nobody waits here but a create outside handlers that met the SDK destroy
// running on another thread (awaitDestroyed), and the SDK destroy for the
// calls under way; inside a handler, in the library's own destroy work, or
// from that destroy itself, such a create answers "0". No reference to the
// recorder is kept here: an ended one is known by its address and the stamp
// of its end only while creates that began before that end are still under
// way.
struct RecorderState {
  enum class Phase { kLive, kDecided, kDestroying, kEnded };
  Phase phase = Phase::kLive;
  unsigned users = 0;      // live: the wrappers that use it
  uint64_t decision = 0;   // the destroy decided last
  uint64_t ended = 0;      // the stamp of its SDK destroy's end, 0 for none
  std::thread::id destroyer;  // the thread running its SDK destroy
  // The deliveries whose handlers left it since it last became live.
  DeferredSdkCalls::Ends leavers;
  std::vector<std::thread::id> calls;  // the threads of the calls through it under way
};

// A leaf lock, but for the managers' map locks taken under it by a create's
// `enter`, and a delivery end's own lock, taken under it to read whether it
// has ended.
struct RecorderUses {
  std::mutex mutex;
  // An SDK destroy has ended, or a call through a recorder whose destroy
  // waits for it has.
  std::condition_variable changed;
  uint64_t decisions = 0;           // destroys decided so far
  uint64_t ends = 0;                // SDK destroys ended so far: the stamps
  unsigned callWaiters = 0;         // SDK destroys waiting for calls under way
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

// The deliveries of `ends` that have not ended yet.
DeferredSdkCalls::Ends underWay(DeferredSdkCalls::Ends ends) {
  ends.erase(std::remove_if(ends.begin(), ends.end(),
                            [](const std::shared_ptr<DeliveryEnd>& e) { return e->hasEnded(); }),
             ends.end());
  return ends;
}

// With the mutex held: whether the SDK's destroy of `recorder` has begun
// (or it has ended and been forgotten).
bool sdkDestroyBegun(const RecorderUses& u, const void* recorder) {
  const auto it = u.recorders.find(recorder);
  return it == u.recorders.end() || it->second.phase == RecorderState::Phase::kDestroying ||
         it->second.phase == RecorderState::Phase::kEnded;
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
      if (state.phase == Phase::kEnded) {
        state.phase = Phase::kLive;
        state.users = 0;
        state.decision = 0;
      }
      if (enter()) ++state.users;
      if (state.users != 0 && state.phase != Phase::kLive) {
        // Taken back, or a new recorder: a life of its own begins. A
        // destroy decided before waits no more.
        if (state.phase == Phase::kDecided && u.callWaiters != 0) u.changed.notify_all();
        state.phase = Phase::kLive;
        state.leavers.clear();
      }
    }
  }
  for (auto it = u.recorders.begin(); it != u.recorders.end();) {
    it = forgettable(u, it->second) ? u.recorders.erase(it) : std::next(it);
  }
  return outcome;
}

void IMediaRecorderWrapper::leave(std::shared_ptr<DeliveryEnd> in) {
  RecorderUses& u = recorderUses();
  std::lock_guard<std::mutex> lock(u.mutex);
  if (!counted_) return;
  counted_ = false;
  const auto it = u.recorders.find(recorder_object_);
  if (it == u.recorders.end() || it->second.users == 0) return;
  RecorderState& state = it->second;
  state.leavers = underWay(std::move(state.leavers));
  if (in && std::find(state.leavers.begin(), state.leavers.end(), in) == state.leavers.end()) {
    state.leavers.push_back(std::move(in));
  }
  if (--state.users != 0) return;
  state.phase = RecorderState::Phase::kDecided;
  state.decision = decision_ = ++u.decisions;
  held_for_ = state.leavers;
}

bool IMediaRecorderWrapper::beginCall() {
  RecorderUses& u = recorderUses();
  std::lock_guard<std::mutex> lock(u.mutex);
  if (!counted_) return false;
  u.recorders[recorder_object_].calls.push_back(std::this_thread::get_id());
  return true;
}

void IMediaRecorderWrapper::endCall() {
  RecorderUses& u = recorderUses();
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(u.mutex);
    const auto it = u.recorders.find(recorder_object_);
    if (it != u.recorders.end()) {
      std::vector<std::thread::id>& calls = it->second.calls;
      const auto call = std::find(calls.begin(), calls.end(), std::this_thread::get_id());
      if (call != calls.end()) calls.erase(call);
    }
    wake = u.callWaiters != 0;
  }
  if (wake) u.changed.notify_all();
}

bool IMediaRecorderWrapper::awaitDestroyed(const IMediaRecorder* recorder) {
  if (mayNotWaitForDestroys()) return false;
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
  // Once this wrapper has left the recorder, its handle names nothing.
  if (!beginCall()) {
    wrap::setResult(result, TOVU_ERR_INVALID_PARAMS);
    return TOVU_OK;
  }
  int code = 0;
  {
    // A recorder's destroy may wait for this call: what the SDK does from
    // inside it must not wait for destroys.
    const TeardownWorkScope work;
    code = CallApiUnlocked(apiName, params, result);
  }
  endCall();
  return code;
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
  out.calls.attach = [recorder, bridge] {
    // Made in the slot's turn, which the SDK's destroy takes too: once that
    // destroy has begun, the recorder takes no observer any more.
    {
      RecorderUses& u = recorderUses();
      std::lock_guard<std::mutex> lock(u.mutex);
      if (sdkDestroyBegun(u, recorder.get())) return TOVU_ERR_INVALID_PARAMS;
    }
    return recorder->setMediaRecorderObserver(bridge);
  };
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

void IMediaRecorderWrapper::close() {
  observer_->closeEventHandlers();
  ObserverAttachment::closeWaits();
}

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
  using Phase = RecorderState::Phase;
  const void* const object = recorder.get();
  RecorderUses& u = recorderUses();
  {
    // The calls waited for may wait in the SDK for deliveries, or for a
    // slot's turn: a wait for a handler, said with no lock held.
    std::optional<BlockingWait> handlerWait;
    std::unique_lock<std::mutex> lock(u.mutex);
    // Looked up at each step: once taken back, the recorder may be
    // destroyed and forgotten by another destroy meanwhile.
    const auto stillDecided = [&u, object, decision] {
      const auto it = u.recorders.find(object);
      return it != u.recorders.end() && it->second.phase == Phase::kDecided && it->second.decision == decision;
    };
    // The calls through it under way on other threads end first; none
    // starts any more, but through a wrapper of a create that takes it back.
    // Inside a handler, no wait: reached there only from the destructor of
    // a wrapper whose teardown never ran (the teardowns run on the queue, a
    // destroy thread or a hand-over's thread, outside handlers).
    if (!insideEventHandler()) {
      const std::thread::id self = std::this_thread::get_id();
      const auto over = [&] {
        if (!stillDecided()) return true;
        const std::vector<std::thread::id>& calls = u.recorders.find(object)->second.calls;
        return std::all_of(calls.begin(), calls.end(), [self](std::thread::id t) { return t == self; });
      };
      if (!over()) {
        lock.unlock();
        handlerWait.emplace();
        lock.lock();
      }
      ++u.callWaiters;
      u.changed.wait(lock, over);
      --u.callWaiters;
    }
    if (!stillDecided()) {
      lock.unlock();
      return 0;
    }
    RecorderState& state = u.recorders.find(object)->second;
    state.phase = Phase::kDestroying;
    state.destroyer = std::this_thread::get_id();
    state.leavers.clear();
    lock.unlock();
  }
  const int ret = rtcEngine ? ObserverAttachment::destroyObject(
                                  {ObserverSlot{object, 0}}, [&] { return rtcEngine->destroyMediaRecorder(recorder); })
                            : TOVU_ERR_NOT_AVAILABLE;
  {
    std::lock_guard<std::mutex> lock(u.mutex);
    RecorderState& state = u.recorders[object];
    state.phase = Phase::kEnded;
    state.destroyer = std::thread::id();
    state.ended = ++u.ends;
    if (forgettable(u, state)) u.recorders.erase(object);
  }
  u.changed.notify_all();
  return ret;
}

DeferredSdkCalls::Ends IMediaRecorderWrapper::destroyHeldFor() const {
  RecorderUses& u = recorderUses();
  std::lock_guard<std::mutex> lock(u.mutex);
  return decision_ != 0 ? held_for_ : DeferredSdkCalls::Ends();
}

int IMediaRecorderWrapper::destroyDecidedAfterHandOvers(RefPtr<IMediaRecorder> recorder, uint64_t decision,
                                                        const TeardownEnd& end) {
  ::velmo::rtc::IRtcEngine* const rtcEngine = rtc_engine_;
  // Not this engine's queue: the engine may be gone by then. Its SDK engine
  // is not: the hand-over runs in a call of another API engine on it. The
  // work keeps `end`, as a held destroy's task does.
  const bool left = attachment_.leaveToHandOvers([rtcEngine, recorder, decision, end] {
    const int code = destroyDecided(rtcEngine, recorder, decision);
    if (code != 0) TOVU_LOG_WARN("destroy after a hand-over: the SDK answered {}", code);
  });
  return left ? 0 : destroyDecided(rtcEngine, std::move(recorder), decision);
}

int IMediaRecorderWrapper::teardown(const TeardownEnd& end) {
  leave();  // nothing more once the manager's destroy has made it
  RecorderUses& u = recorderUses();
  uint64_t decision = 0;
  DeferredSdkCalls::Ends heldFor;
  {
    std::lock_guard<std::mutex> lock(u.mutex);
    std::swap(decision, decision_);
    heldFor.swap(held_for_);
  }
  RefPtr<IMediaRecorder> recorder = letGo();
  // The handlers are closed: the calls still running began before, and no
  // other one begins, whenever the SDK destroys the recorder. Waited for
  // first, so that a wait that need not wait for that SDK destroy (it waits
  // for a delivery still under way when the wait began) may return now,
  // whether the destroy is made below or left to the queue.
  awaitHandlerCallsElsewhere(observer_.get());
  end.restOver();
  if (!recorder || decision == 0) return 0;
  heldFor = underWay(std::move(heldFor));
  if (heldFor.empty()) return destroyDecidedAfterHandOvers(std::move(recorder), decision, end);
  // A create later in one of those deliveries may still take the recorder
  // back: the SDK's destroy waits for their end, and nothing else of the
  // engine waits for it meanwhile. The task keeps `end`: the destroy that
  // this teardown is part of is over only once that SDK destroy has been
  // made (or found not needed); a wait for it may run the queue until then.
  auto destroy = [self = weak_from_this(), rtcEngine = rtc_engine_, recorder, decision, end] {
    // A wrapper gone has no hand-over under way: each holds it.
    const std::shared_ptr<IMediaRecorderWrapper> wrapper = self.lock();
    const int code = wrapper ? wrapper->destroyDecidedAfterHandOvers(recorder, decision, end)
                             : destroyDecided(rtcEngine, recorder, decision);
    if (code != 0) TOVU_LOG_WARN("deferred destroy: the SDK answered {}", code);
  };
  end.postAfter(later_, std::move(heldFor), std::move(destroy));
  return 0;
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
