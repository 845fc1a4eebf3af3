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
// The list's mutex is held for a whole dispatch, so events of one bridge never
// overlap with each other or with a handler being added or removed from
// another thread: once removeEventHandler has returned, the handler is not
// called again. The mutex is recursive so that a handler may add or remove
// handlers, or raise another event on the same bridge, from inside onEvent on
// the dispatching thread; a dispatch works on a snapshot of the list and
// skips handlers that were removed meanwhile.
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
  mutable std::recursive_mutex mutex_;
  std::vector<TovuEventHandler*> event_handlers_;
  size_t max_count_ = 0;
  std::atomic<bool> registered_{false};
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
