/*
 * Builds the first-frame report for a video source from the tracker's timings. A remote frame
 * reports against the channel it arrived on. A local frame counts from that channel's join when
 * one is recorded, and otherwise from the source's preview start. Elapsed times are clamped into
 * int.
 */
#include "impl/first_frame_event.h"

#include <cstring>
#include <limits>

#include "impl/first_frame_tracker.h"

namespace velmo {
namespace tovu {
namespace rtc {

int elapsedToInt(int64_t elapsedMs) {
  // A non-positive span becomes 0; spans past INT_MAX milliseconds, about 24.8 days, saturate.
  if (elapsedMs <= 0) return 0;
  if (elapsedMs > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(elapsedMs);
}

FirstFrameEvent makeFirstFrameEvent(const FirstFrameTracker& tracker, int type, uint32_t uid, const char* channelId,
                                    size_t channelIdCapacity, int width, int height) {
  FirstFrameEvent event;
  event.width = width;
  event.height = height;
  std::string channel;
  if (channelId) {
    // The channel id sits in a fixed-size buffer that may lack a terminator, so its length is
    // searched only within channelIdCapacity; with capacity 8 and no zero byte, all 8 bytes are
    // taken.
    const void* nul = std::memchr(channelId, '\0', channelIdCapacity);
    const size_t len = nul ? static_cast<size_t>(static_cast<const char*>(nul) - channelId) : channelIdCapacity;
    channel.assign(channelId, len);
  }

  int64_t joinElapsed = 0;
  uint32_t localUid = 0;
  // A null channel id gives an empty name, which is still looked up.
  const bool joined = tracker.channelElapsed(channel, joinElapsed, localUid);

  if (type == kRemoteVideoSourceType) {
    event.remote = true;
    event.channelId = std::move(channel);
    // For a channel that is not joined, a remote event reports local uid 0 and elapsed 0; no
    // preview time is used.
    event.localUid = joined ? localUid : 0;
    event.remoteUid = uid;
    event.elapsed = joined ? elapsedToInt(joinElapsed) : 0;
    return event;
  }

  event.source = type;
  if (joined) {
    // A local frame inside a joined channel counts from the join, even when
    // it arrives within the join's own millisecond.
    event.elapsed = elapsedToInt(joinElapsed);
    return event;
  }
  int64_t previewElapsed = 0;
  // A local source with neither a join nor a preview record keeps elapsed as FirstFrameEvent
  // initialises it.
  if (tracker.previewElapsed(type, previewElapsed)) event.elapsed = elapsedToInt(previewElapsed);
  return event;
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
