// The bridge handed to the SDK when the caller starts direct CDN streaming.
// In application type 2 its events reach the handlers from a task of their
// own while the SDK's thread waits.
#pragma once

#include "gen/DirectCdnStreamingEventHandlerGen.h"

namespace velmo {
namespace tovu {
namespace rtc {

class DirectCdnStreamingEventHandler : public DirectCdnStreamingEventHandlerGen {
 public:
  DirectCdnStreamingEventHandler() : DirectCdnStreamingEventHandlerGen(false) {}

  void onDirectCdnStreamingStateChanged(int state, int reason, const char* message) override;
  void onDirectCdnStreamingStats(const ::velmo::rtc::DirectCdnStreamingStats& stats) override;

 private:
  void deliver(const char* name, const json& event);
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
