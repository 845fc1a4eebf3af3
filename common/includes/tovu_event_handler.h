// Caller-side event handlers and the handler list of every event bridge.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tovu_json.h"
#include "velmo_tovu.h"

namespace velmo {
namespace tovu {

// What a caller implements to receive events. Never owned by the library.
class TovuEventHandler {
 public:
  virtual ~TovuEventHandler() = default;
  virtual void onEvent(EventParam* param) = 0;
};

// The handler list of one event bridge; a virtual base of every bridge, so a
// bridge that implements several SDK interfaces still has exactly one list.
//
// A dispatch never holds the list's mutex while a handler runs: a handler may
// call any API (which takes a wrapper's table mutex) on its own thread while
// another thread registers or unregisters handlers through an API, and
// holding both locks in opposite orders would deadlock. Instead a dispatch
// takes a snapshot of the list, and before each handler checks, under the
// mutex, that the handler is still in the list and records the call as in
// flight. Removal waits for the calls in flight of the removed handler on
// other threads, so once removeEventHandler (or clearEventHandlers) has
// returned, the handler is not called again and the caller may destroy it.
//
// The wait covers the handler whether or not it was still listed: a handler
// that took itself off from inside its own call may still be running, and a
// removal elsewhere that finds it gone still returns only once it has ended.
// A clear waits for every call through the list, listed or not.
//
// That wait never runs under a library lock: inside an API call (see
// HandlerRemovalScope) it is put off until the outermost call has released
// its locks, and a removal made from inside a handler (on any list) does not
// wait at all, since two handlers removing each other would wait for each
// other; it still guarantees that no call starts after it returns.
//
// Lock order: a wrapper's table mutex -> mutex_ -> the process-wide lock of
// the calls in flight. mutex_ and that lock are never held while a handler
// runs, so a handler may add, remove or dispatch on any list, the same one
// included, from any thread.
//
// Lifetime. A handler may destroy the object whose event it is handling (a
// player from inside its own "completed" event), and another thread may
// destroy it while an event is being delivered; the delivery still reads
// the list after each handler. So a bridge owned by the library is never
// deleted directly: its owner lets it go with releaseBridge (BridgePtr does
// that), which takes every handler off the list at once and frees the
// memory only after the last delivery that had begun through the bridge has
// returned; the thread that ends that delivery frees it. A delivery begins
// when dispatch is entered: the SDK must not call a bridge it has been told
// to let go of (its unregister waits for a callback it is still running),
// and bridge code after dispatch touches no member unless it holds the
// bridge for that long (DeliveryHold).
class EventHandlerList {
 public:
  EventHandlerList() = default;
  EventHandlerList(const EventHandlerList&) = delete;
  EventHandlerList& operator=(const EventHandlerList&) = delete;
  virtual ~EventHandlerList();

  virtual bool isEmpty() const;
  // False for null, for a handler already in the list, when the list is full,
  // or once it is closed.
  virtual bool addEventHandler(TovuEventHandler* handler);
  virtual bool removeEventHandler(TovuEventHandler* handler);
  virtual void clearEventHandlers();
  // Clears the list for good: the bridge's object is going, and a handler
  // that a registration racing its destruction would add must not stay. A
  // closed bridge is never handed to the SDK again (ObserverAttachment reads
  // this flag).
  void closeEventHandlers();
  bool isClosed() const;

  // Hands one event to every handler in registration order.
  void dispatch(const char* event, const std::string& data, char* result, void** buffer, uint32_t* length,
                uint32_t buffer_count);
  // As dispatch, but the debug line shows `logged` (the payload with its
  // secrets masked) instead of the payload the handlers get.
  void dispatchMasked(const char* event, const std::string& data, const std::string& logged, char* result,
                      void** buffer, uint32_t* length, uint32_t buffer_count);

  size_t handlerCount() const;

 protected:
  // Keeps the list's memory for the scope, as a delivery does: for a bridge
  // body that must read its own members after dispatch has returned.
  class DeliveryHold {
   public:
    explicit DeliveryHold(EventHandlerList& list) : list_(list) {
      list_.lifetime_.fetch_add(kDelivery, std::memory_order_relaxed);
    }
    // May free the list: the last touch of it.
    ~DeliveryHold() {
      if (list_.lifetime_.fetch_sub(kDelivery, std::memory_order_acq_rel) == (kDelivery | kLetGo)) delete &list_;
    }
    DeliveryHold(const DeliveryHold&) = delete;
    DeliveryHold& operator=(const DeliveryHold&) = delete;

   private:
    EventHandlerList& list_;
  };

 private:
  friend void releaseBridge(EventHandlerList* bridge);

  void deliver(const char* event, const std::string& data, char* result, void** buffer, uint32_t* length,
               uint32_t buffer_count);
  void deliverTo(const char* event, const std::string& data, char* result, void** buffer, uint32_t* length,
                 uint32_t buffer_count);

  // Deliveries running through this list, in steps of kDelivery, and
  // kLetGo once the owner has released it.
  static constexpr uint32_t kLetGo = 1;
  static constexpr uint32_t kDelivery = 2;
  std::atomic<uint32_t> lifetime_{0};

 protected:
  // Guards event_handlers_ and max_count_; never held while a handler runs.
  mutable std::recursive_mutex mutex_;
  std::vector<TovuEventHandler*> event_handlers_;
  size_t max_count_ = 0;
  bool closed_ = false;  // under mutex_
};

// Whether this thread is running a handler (of any list) right now. What a
// handler calls must not wait for another thread's handler: that one may be
// waiting for this one.
bool insideEventHandler();

// The end of the outermost delivery running on a thread: the return of the
// last handler that the event's dispatch calls (every handler of the event,
// and of the events that those handlers raise on the same thread). Work that
// a handler leaves to another thread and that must not begin before that
// delivery has ended (a recorder's destroy, which a create later in the same
// delivery, in that handler or in one after it, may still take back) holds
// one and awaits it.
class DeliveryEnd {
 public:
  // The outermost delivery running on this thread; null outside
  // deliveries.
  static std::shared_ptr<DeliveryEnd> current();

  // Returns once that delivery has ended; at once on its own thread, where
  // it cannot end while this waits.
  void await();
  bool hasEnded();
  // Whether that delivery runs on the calling thread.
  bool isOnThisThread() const { return thread_ == std::this_thread::get_id(); }
  // Runs `then` once that delivery has ended: on its thread as it ends
  // (outside every handler; `then` must not wait), or now when it has.
  void onEnd(std::function<void()> then);

  DeliveryEnd() = default;
  DeliveryEnd(const DeliveryEnd&) = delete;
  DeliveryEnd& operator=(const DeliveryEnd&) = delete;

 private:
  friend class EventHandlerList;
  void ended();

  std::mutex mutex_;  // a leaf; guards the two below
  std::condition_variable changed_;
  bool ended_ = false;
  std::vector<std::function<void()>> then_;
  std::thread::id thread_;
};

// Returns once no handler call through `list` runs on another thread, listed
// or not; at once from inside a handler. Holds no lock while it waits: the
// caller must hold none that a handler may need. `list` is only compared,
// never read: it may be gone.
void awaitHandlerCallsElsewhere(const EventHandlerList* list);

// How an owner ends a bridge (null does nothing): no handler is called
// through it from now on, and a removal's promise holds (outside a handler,
// other threads' calls of its handlers have ended when the wait runs, see
// HandlerRemovalScope). The memory goes now, or with the end of the last
// delivery still running through it, on that delivery's thread.
void releaseBridge(EventHandlerList* bridge);

struct BridgeRelease {
  void operator()(EventHandlerList* bridge) const { releaseBridge(bridge); }
};

// Sole ownership of a bridge, released as above.
template <typename Bridge>
using BridgePtr = std::unique_ptr<Bridge, BridgeRelease>;

// Puts off, on this thread, the waits of handler removals until the
// outermost scope ends. The API engine opens one around each call: the call
// holds wrapper (and manager) locks that a running handler may need, and the
// wait happens after they are released. Scopes nest.
class HandlerRemovalScope {
 public:
  HandlerRemovalScope();
  ~HandlerRemovalScope();
  HandlerRemovalScope(const HandlerRemovalScope&) = delete;
  HandlerRemovalScope& operator=(const HandlerRemovalScope&) = delete;
};

// While one lives on this thread, handler removals wait for no call, as
// from inside a handler: for the library's own work that ends an API engine
// whose waits follow on a destroy thread (that engine's handlers may be
// waiting for the very work). Scopes nest.
class HandlerRemovalsWaitless {
 public:
  HandlerRemovalsWaitless();
  ~HandlerRemovalsWaitless();
  HandlerRemovalsWaitless(const HandlerRemovalsWaitless&) = delete;
  HandlerRemovalsWaitless& operator=(const HandlerRemovalsWaitless&) = delete;
};

// The handler that CreateTovuEventHandler returns: forwards to a C function.
class CEventHandlerAdapter : public TovuEventHandler {
 public:
  explicit CEventHandlerAdapter(TovuOnEventFunc onEvent) : on_event_(onEvent) {}
  void onEvent(EventParam* param) override {
    if (on_event_ && param) on_event_(param);
  }

 private:
  TovuOnEventFunc on_event_;
};

// The text a handler wrote into a reply buffer of `capacity` bytes: up to the
// first NUL, and never past the buffer's end when a handler filled it whole.
inline std::string eventReplyText(const char* reply, size_t capacity) {
  if (!reply) return std::string();
  size_t n = 0;
  while (n < capacity && reply[n] != '\0') ++n;
  return std::string(reply, n);
}

// Parses the reply in a reply buffer; false for an empty or unparsable reply.
inline bool parseEventReply(const char* reply, size_t capacity, json& out) {
  const std::string text = eventReplyText(reply, capacity);
  if (text.empty()) return false;
  return jsonParse(text.data(), text.size(), out);
}

}  // namespace tovu
}  // namespace velmo
