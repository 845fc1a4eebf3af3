// When each video source's preview started and when each channel was first
// joined, so that a first rendered frame can say how long it took.
//
// One tracker serves the whole process: the join, leave and preview APIs of
// every engine wrapper write it, and every engine wrapper reads it when the
// rendering reports a first frame. Several API engines may share one SDK
// engine, so the entries are not any one wrapper's: they are dropped only
// when the last engine wrapper that uses the tracker goes away.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace velmo {
namespace tovu {
namespace rtc {

class FirstFrameTracker {
 public:
  // Milliseconds on a clock that never goes back; only differences of two
  // readings mean anything.
  using Clock = int64_t (*)();

  static FirstFrameTracker& instance();

  FirstFrameTracker() = default;
  FirstFrameTracker(const FirstFrameTracker&) = delete;
  FirstFrameTracker& operator=(const FirstFrameTracker&) = delete;

  // (Re)starts the clock of one preview source.
  void recordPreviewStart(int sourceType);
  void erasePreviewStart(int sourceType);
  // Starts the clock of a channel on its first join only: a repeated join
  // keeps the first time and uid.
  void recordChannelJoin(const std::string& channelId, uint32_t uid);
  void eraseChannel(const std::string& channelId);
  void clearChannels();

  // Milliseconds since the preview of `sourceType` started; false when it
  // is not tracked.
  bool previewElapsed(int sourceType, int64_t& elapsedMs) const;
  // Milliseconds since `channelId` was joined, and the uid given at that
  // join; false when the channel is not tracked.
  bool channelElapsed(const std::string& channelId, int64_t& elapsedMs, uint32_t& uid) const;

  // Engine wrappers announce themselves while they live; when the last one
  // leaves, both maps are emptied, so a later engine starts afresh while a
  // living one keeps its entries.
  void addUser();
  void removeUser();

  // Empties both maps (preview lock first, channel lock inside it).
  void clear();

  // The clock in use; steady by default. Tests install their own.
  static int64_t now();
  static void setClock(Clock clock);

 private:
  struct ChannelEntry {
    int64_t joinedAt;
    uint32_t uid;
  };

  // The one tracker is never destroyed; std::map holds no heap block once
  // empty again, so an unload after the last engine leaves nothing behind.
  mutable std::mutex preview_mutex_;
  std::map<int, int64_t> preview_starts_;
  mutable std::mutex channel_mutex_;
  std::map<std::string, ChannelEntry> channels_;
  std::mutex users_mutex_;
  int users_ = 0;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
