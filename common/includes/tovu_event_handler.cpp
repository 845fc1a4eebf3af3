#include "tovu_event_handler.h"

#include <algorithm>

#include "tovu_macro.h"

namespace velmo {
namespace tovu {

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
  if (max_count_ != 0 && event_handlers_.size() >= max_count_) return false;
  if (std::find(event_handlers_.begin(), event_handlers_.end(), handler) != event_handlers_.end()) return false;
  event_handlers_.push_back(handler);
  return true;
}

bool EventHandlerList::removeEventHandler(TovuEventHandler* handler) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = std::find(event_handlers_.begin(), event_handlers_.end(), handler);
  if (it == event_handlers_.end()) return false;
  event_handlers_.erase(it);
  return true;
}

void EventHandlerList::clearEventHandlers() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  event_handlers_.clear();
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

void EventHandlerList::deliver(const char* event, const std::string& data, char* result, void** buffer,
                               uint32_t* length, uint32_t buffer_count) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A snapshot, because a handler may change the list from inside onEvent.
  const std::vector<TovuEventHandler*> snapshot = event_handlers_;
  for (TovuEventHandler* handler : snapshot) {
    if (std::find(event_handlers_.begin(), event_handlers_.end(), handler) == event_handlers_.end()) continue;
    EventParam param;
    param.event = event;
    param.data = data.c_str();
    param.data_size = static_cast<uint32_t>(data.size());
    param.result = result;
    param.buffer = buffer;
    param.length = length;
    param.buffer_count = buffer_count;
    handler->onEvent(&param);
  }
}

}  // namespace tovu
}  // namespace velmo
