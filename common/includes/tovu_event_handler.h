// Caller-side event handlers and the handler list of every event bridge.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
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
class EventHandlerList {
 public:
  EventHandlerList() = default;
  EventHandlerList(const EventHandlerList&) = delete;
  EventHandlerList& operator=(const EventHandlerList&) = delete;
  virtual ~EventHandlerList();

  virtual bool isRegistered() const { return registered_.load(std::memory_order_acquire); }
  virtual void setRegistered(bool registered) { registered_.store(registered, std::memory_order_release); }
  virtual bool isEmpty() const;
  // False for null, for a handler already in the list, or when the list is full.
  virtual bool addEventHandler(TovuEventHandler* handler);
  virtual bool removeEventHandler(TovuEventHandler* handler);
  virtual void clearEventHandlers();

  // Hands one event to every handler in registration order.
  void dispatch(const char* event, const std::string& data, char* result, void** buffer, uint32_t* length,
                uint32_t buffer_count);
  // As dispatch, but the debug line shows `logged` (the payload with its
  // secrets masked) instead of the payload the handlers get.
  void dispatchMasked(const char* event, const std::string& data, const std::string& logged, char* result,
                      void** buffer, uint32_t* length, uint32_t buffer_count);

  size_t handlerCount() const;

 private:
  void deliver(const char* event, const std::string& data, char* result, void** buffer, uint32_t* length,
               uint32_t buffer_count);

 protected:
  // Guards event_handlers_ and max_count_; never held while a handler runs.
  mutable std::recursive_mutex mutex_;
  std::vector<TovuEventHandler*> event_handlers_;
  size_t max_count_ = 0;
  std::atomic<bool> registered_{false};
};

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
