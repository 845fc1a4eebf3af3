// The first-frame event that a rendered first frame turns into, computed
// from the tracker before it is handed to the worker thread.
#pragma once

#include <cstdint>
#include <string>

namespace velmo {
namespace tovu {
namespace rtc {

class FirstFrameTracker;

// The video source type of frames from remote users.
constexpr int kRemoteVideoSourceType = 9;

// Everything the event needs, owned by value: the task that emits it may run
// after the rendering has reused the frame's configuration.
struct FirstFrameEvent {
  bool remote = false;
  int source = 0;           // local: the configuration's source type
  std::string channelId;    // remote: the configuration's channel
  uint32_t localUid = 0;    // remote: the uid given when that channel was joined
  uint32_t remoteUid = 0;   // remote: the configuration's uid
  int width = 0;
  int height = 0;
  int elapsed = 0;          // milliseconds
};

// Remote frames count from the join of their channel; local frames from the
// join of the channel they name, else from the start of their preview; 0
// when nothing is tracked. `channelId` is read up to its NUL, at most
// `channelIdCapacity` bytes.
FirstFrameEvent makeFirstFrameEvent(const FirstFrameTracker& tracker, int type, uint32_t uid, const char* channelId,
                                    size_t channelIdCapacity, int width, int height);

// A 64-bit difference of clock readings as the events' 32-bit milliseconds:
// never negative, and saturating rather than wrapping.
int elapsedToInt(int64_t elapsedMs);

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
