#include "impl/first_frame_tracker.h"

#include <atomic>
#include <chrono>

#include "tovu_never_destroyed.h"

namespace velmo {
namespace tovu {
namespace rtc {

namespace {

// A wall clock would make elapsed times jump, or turn negative, whenever the
// system time is set.
int64_t steadyMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::atomic<FirstFrameTracker::Clock> g_clock{&steadyMilliseconds};

}  // namespace

// Never destroyed: first-frame events and engine calls may still use it while the process exits.
FirstFrameTracker& FirstFrameTracker::instance() {
  static NeverDestroyed<FirstFrameTracker> tracker;
  return tracker.get();
}

int64_t FirstFrameTracker::now() { return g_clock.load(std::memory_order_relaxed)(); }

void FirstFrameTracker::setClock(Clock clock) {
  g_clock.store(clock ? clock : &steadyMilliseconds, std::memory_order_relaxed);
}

void FirstFrameTracker::recordPreviewStart(int sourceType) {
  std::lock_guard<std::mutex> lock(preview_mutex_);
  preview_starts_[sourceType] = now();
}

void FirstFrameTracker::erasePreviewStart(int sourceType) {
  std::lock_guard<std::mutex> lock(preview_mutex_);
  preview_starts_.erase(sourceType);
}

void FirstFrameTracker::recordChannelJoin(const std::string& channelId, uint32_t uid) {
  std::lock_guard<std::mutex> lock(channel_mutex_);
  channels_.emplace(channelId, ChannelEntry{now(), uid});
}

void FirstFrameTracker::eraseChannel(const std::string& channelId) {
  std::lock_guard<std::mutex> lock(channel_mutex_);
  channels_.erase(channelId);
}

void FirstFrameTracker::clearChannels() {
  std::lock_guard<std::mutex> lock(channel_mutex_);
  channels_.clear();
}

bool FirstFrameTracker::previewElapsed(int sourceType, int64_t& elapsedMs) const {
  std::lock_guard<std::mutex> lock(preview_mutex_);
  auto it = preview_starts_.find(sourceType);
  if (it == preview_starts_.end()) return false;
  elapsedMs = now() - it->second;
  return true;
}

bool FirstFrameTracker::channelElapsed(const std::string& channelId, int64_t& elapsedMs, uint32_t& uid) const {
  std::lock_guard<std::mutex> lock(channel_mutex_);
  auto it = channels_.find(channelId);
  if (it == channels_.end()) return false;
  elapsedMs = now() - it->second.joinedAt;
  uid = it->second.uid;
  return true;
}

void FirstFrameTracker::addUser() {
  std::lock_guard<std::mutex> lock(users_mutex_);
  ++users_;
}

void FirstFrameTracker::removeUser() {
  std::lock_guard<std::mutex> lock(users_mutex_);
  if (users_ > 0) --users_;
  // Cleared under users_mutex_, so that a wrapper arriving meanwhile cannot
  // record an entry that this clear then wipes.
  if (users_ == 0) clear();
}

void FirstFrameTracker::clear() {
  std::lock_guard<std::mutex> previewLock(preview_mutex_);
  std::lock_guard<std::mutex> channelLock(channel_mutex_);
  preview_starts_.clear();
  channels_.clear();
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
