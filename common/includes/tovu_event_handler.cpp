#include "tovu_event_handler.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "tovu_blocking_wait.h"
#include "tovu_macro.h"
#include "tovu_never_destroyed.h"

namespace velmo {
namespace tovu {

namespace {

// Handler calls running now, over every list. A removal waits here for the
// calls of what it removed; the lock is a leaf (see the lock order above).
struct CallsInFlight {
  struct Call {
    const EventHandlerList* list;
    const TovuEventHandler* handler;
    std::thread::id thread;
  };
  std::mutex mutex;
  std::condition_variable finished;
  std::vector<Call> calls;
  size_t waiting = 0;  // removals blocked in waitForCalls; a call that ends wakes them only if any
};

// Never destroyed: deliveries and removals may still run while the process exits.
CallsInFlight& callsInFlight() {
  static NeverDestroyed<CallsInFlight> instance;
  return instance.get();
}

// Per thread, and trivially destructible so that the library can still be
// unloaded while threads that used it live on.
thread_local unsigned t_handler_depth = 0;  // handler calls running on this thread
thread_local unsigned t_delivery_depth = 0;  // deliveries running on this thread
thread_local unsigned t_scope_depth = 0;    // HandlerRemovalScope nesting
thread_local unsigned t_waitless_depth = 0;  // HandlerRemovalsWaitless nesting

// Removals whose wait is put off until the outermost scope ends. A list of
// this size is never filled by one API call; should it be, the extra waits
// are dropped rather than run under the call's locks.
struct PendingRemoval {
  const EventHandlerList* list;
  const TovuEventHandler* handler;  // null: every handler of the list
};
constexpr unsigned kMaxPendingRemovals = 32;
thread_local PendingRemoval t_pending[kMaxPendingRemovals];
thread_local unsigned t_pending_count = 0;

// The end that the outermost delivery on this thread signals, made only
// when something asked for it (DeliveryEnd::current). A plain pointer to the
// holder keeps the thread_local trivially destructible.
thread_local std::shared_ptr<DeliveryEnd>* t_end = nullptr;

bool matches(const CallsInFlight::Call& call, const PendingRemoval& removal, std::thread::id self) {
  return call.list == removal.list && (!removal.handler || call.handler == removal.handler) && call.thread != self;
}

// Blocks until no call that `removal` names runs on another thread.
void waitForCalls(const PendingRemoval& removal) {
  CallsInFlight& f = callsInFlight();
  const std::thread::id self = std::this_thread::get_id();
  const auto over = [&] {
    return std::none_of(f.calls.begin(), f.calls.end(),
                        [&](const CallsInFlight::Call& call) { return matches(call, removal, self); });
  };
  std::unique_lock<std::mutex> lock(f.mutex);
  if (over()) return;
  // A wait for a handler, said with no lock held.
  lock.unlock();
  const BlockingWait waiting;
  lock.lock();
  ++f.waiting;
  f.finished.wait(lock, over);
  --f.waiting;
  lock.unlock();
}

// Whether a call that `removal` names runs on another thread now. Checked
// after the removal: a call that had passed its check of the list before it
// is recorded already, and none starts afterwards, so none running now means
// nothing to wait for (the common case, which then uses no pending entry).
bool callsToAwait(const PendingRemoval& removal) {
  CallsInFlight& f = callsInFlight();
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(f.mutex);
  return std::any_of(f.calls.begin(), f.calls.end(),
                     [&](const CallsInFlight::Call& call) { return matches(call, removal, self); });
}

void afterRemoval(const EventHandlerList* list, const TovuEventHandler* handler) {
  // From inside a handler: no wait (see the class comment).
  if (t_handler_depth != 0 || t_waitless_depth != 0) return;
  const PendingRemoval removal{list, handler};
  if (!callsToAwait(removal)) return;
  if (t_scope_depth != 0) {
    if (t_pending_count < kMaxPendingRemovals) t_pending[t_pending_count++] = removal;
    return;
  }
  waitForCalls(removal);
}

// Takes the record of `handler`'s call on this thread off `f` (its mutex is
// held); answers whether a removal waits and must be woken. A removal counts
// itself under that mutex before it waits, so one that waits for this call
// is seen here.
bool endCall(CallsInFlight& f, const TovuEventHandler* handler, std::thread::id self, const EventHandlerList* list) {
  for (auto it = f.calls.end(); it != f.calls.begin();) {
    --it;
    if (it->list == list && it->handler == handler && it->thread == self) {
      f.calls.erase(it);
      break;
    }
  }
  return f.waiting != 0;
}

}  // namespace

HandlerRemovalsWaitless::HandlerRemovalsWaitless() { ++t_waitless_depth; }

HandlerRemovalsWaitless::~HandlerRemovalsWaitless() { --t_waitless_depth; }

HandlerRemovalScope::HandlerRemovalScope() { ++t_scope_depth; }

HandlerRemovalScope::~HandlerRemovalScope() {
  if (--t_scope_depth != 0) return;
  // The waits may not add to the list: no removal runs from here on.
  for (unsigned i = 0; i < t_pending_count; ++i) {
    if (t_handler_depth == 0) waitForCalls(t_pending[i]);
  }
  t_pending_count = 0;
}

EventHandlerList::~EventHandlerList() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  event_handlers_.clear();
  event_handlers_.shrink_to_fit();
}

bool EventHandlerList::isEmpty() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return event_handlers_.empty();
}

size_t EventHandlerList::handlerCount() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return event_handlers_.size();
}

bool EventHandlerList::addEventHandler(TovuEventHandler* handler) {
  if (!handler) return false;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (closed_) return false;
  if (max_count_ != 0 && event_handlers_.size() >= max_count_) return false;
  if (std::find(event_handlers_.begin(), event_handlers_.end(), handler) != event_handlers_.end()) return false;
  event_handlers_.push_back(handler);
  return true;
}

// The wait runs even for a handler that is no longer listed: it may have
// taken itself off from inside a call that still runs.
bool EventHandlerList::removeEventHandler(TovuEventHandler* handler) {
  if (!handler) return false;
  bool removed = false;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = std::find(event_handlers_.begin(), event_handlers_.end(), handler);
    if (it != event_handlers_.end()) {
      event_handlers_.erase(it);
      removed = true;
    }
  }
  afterRemoval(this, handler);
  return removed;
}

void EventHandlerList::clearEventHandlers() {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    event_handlers_.clear();
  }
  afterRemoval(this, nullptr);
}

void EventHandlerList::closeEventHandlers() {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    closed_ = true;
  }
  clearEventHandlers();
}

bool EventHandlerList::isClosed() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return closed_;
}

bool insideEventHandler() { return t_handler_depth != 0; }

std::shared_ptr<DeliveryEnd> DeliveryEnd::current() {
  if (t_delivery_depth == 0) return nullptr;
  if (!t_end) {
    t_end = new std::shared_ptr<DeliveryEnd>(std::make_shared<DeliveryEnd>());
    (*t_end)->thread_ = std::this_thread::get_id();
  }
  return *t_end;
}

void DeliveryEnd::await() {
  if (isOnThisThread()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return ended_; });
}

bool DeliveryEnd::hasEnded() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ended_;
}

void DeliveryEnd::onEnd(std::function<void()> then) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ended_) {
      then_.push_back(std::move(then));
      return;
    }
  }
  then();
}

void DeliveryEnd::ended() {
  std::vector<std::function<void()>> then;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    then.swap(then_);
  }
  changed_.notify_all();
  for (const auto& t : then) t();
}

void awaitHandlerCallsElsewhere(const EventHandlerList* list) {
  if (t_handler_depth == 0) waitForCalls(PendingRemoval{list, nullptr});
}

void EventHandlerList::dispatch(const char* event, const std::string& data, char* result, void** buffer,
                                uint32_t* length, uint32_t buffer_count) {
  logEventDispatch(event, data);
  deliver(event, data, result, buffer, length, buffer_count);
}

void EventHandlerList::dispatchMasked(const char* event, const std::string& data, const std::string& logged,
                                      char* result, void** buffer, uint32_t* length, uint32_t buffer_count) {
  logEventDispatch(event, logged);
  deliver(event, data, result, buffer, length, buffer_count);
}

void releaseBridge(EventHandlerList* bridge) {
  if (!bridge) return;
  bridge->closeEventHandlers();
  // With no delivery running, nothing can begin one any more: the SDK has
  // been told to let go of the bridge before its owner releases it.
  if (bridge->lifetime_.fetch_or(EventHandlerList::kLetGo, std::memory_order_acq_rel) == 0) delete bridge;
}

void EventHandlerList::deliver(const char* event, const std::string& data, char* result, void** buffer,
                               uint32_t* length, uint32_t buffer_count) {
  {
    // A handler may release the list meanwhile: the hold's end is the last
    // touch of it.
    DeliveryHold hold(*this);
    ++t_delivery_depth;
    deliverTo(event, data, result, buffer, length, buffer_count);
    --t_delivery_depth;
  }
  // The outermost delivery has called every handler of its event: what
  // waits for its end may begin.
  if (t_delivery_depth == 0 && t_end) {
    std::unique_ptr<std::shared_ptr<DeliveryEnd>> ended(t_end);
    t_end = nullptr;
    (*ended)->ended();
  }
}

void EventHandlerList::deliverTo(const char* event, const std::string& data, char* result, void** buffer,
                                 uint32_t* length, uint32_t buffer_count) {
  // A list holds a handful of handlers: its snapshot is taken into this
  // frame, and onto the heap only when it is longer.
  constexpr size_t kFrameSnapshot = 8;
  TovuEventHandler* frameSnapshot[kFrameSnapshot];
  std::vector<TovuEventHandler*> heapSnapshot;
  TovuEventHandler* const* snapshot = frameSnapshot;
  size_t count = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (event_handlers_.empty()) return;
    count = event_handlers_.size();
    if (count <= kFrameSnapshot) {
      std::copy(event_handlers_.begin(), event_handlers_.end(), frameSnapshot);
    } else {
      heapSnapshot = event_handlers_;
      snapshot = heapSnapshot.data();
    }
  }
  CallsInFlight& f = callsInFlight();
  const std::thread::id self = std::this_thread::get_id();
  // The call record of the handler that ran last is taken out in the same
  // section that checks and records the next one, so that each handler costs
  // one pass through the locks.
  TovuEventHandler* finished = nullptr;
  size_t next = 0;
  for (;;) {
    TovuEventHandler* handler = nullptr;
    bool wake = false;
    if (next < count) {
      // Checked and recorded under the list's mutex: a removal that has
      // taken the handler out either came first (the handler is skipped) or
      // sees this call and waits for it.
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      std::lock_guard<std::mutex> calls(f.mutex);
      if (finished) wake = endCall(f, finished, self, this);
      while (next < count && !handler) {
        TovuEventHandler* const candidate = snapshot[next++];
        if (std::find(event_handlers_.begin(), event_handlers_.end(), candidate) != event_handlers_.end()) {
          handler = candidate;
        }
      }
      if (handler) f.calls.push_back({this, handler, self});
    } else if (finished) {
      std::lock_guard<std::mutex> calls(f.mutex);
      wake = endCall(f, finished, self, this);
    }
    finished = nullptr;
    if (wake) f.finished.notify_all();
    if (!handler) return;
    EventParam param;
    param.event = event;
    param.data = data.c_str();
    param.data_size = static_cast<uint32_t>(data.size());
    param.result = result;
    param.buffer = buffer;
    param.length = length;
    param.buffer_count = buffer_count;
    ++t_handler_depth;
    {
      // This thread runs the handler: whatever it waits in meanwhile (an
      // SDK call delivering on the calling thread), it waits for nobody.
      const BlockingWaitPaused working;
      handler->onEvent(&param);
    }
    --t_handler_depth;
    finished = handler;
  }
}

}  // namespace tovu
}  // namespace velmo
