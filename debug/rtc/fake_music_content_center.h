// The fake music content centre.
#pragma once

#include <atomic>

#include "fake_handler_slot.h"
#include "gen/fake_default_interfaces.h"

namespace velmo {
namespace rtc {

// One per fake engine, owned by it. Numbers its music players from 1 with a
// counter of its own and keeps no reference to them. The request-id
// operations fill their slot in the default class.
class FakeIMusicContentCenter : public DefaultIMusicContentCenter {
 public:
  int initialize(const MusicContentCenterConfiguration& configuration) override;
  int registerEventHandler(IMusicContentCenterEventHandler* eventHandler) override;
  int unregisterEventHandler() override;
  RefPtr<IMusicPlayer> createMusicPlayer() override;
  int getInternalSongCode(int64_t songCode, const char* jsonOption, int64_t& internalSongCode) override;

  virtual IMusicContentCenterEventHandler* getIMusicContentCenterEventHandler() const { return eventHandler_.load(); }

 private:
  std::atomic<int> musicPlayerCount_{0};
  FakeHandlerSlot<IMusicContentCenterEventHandler> eventHandler_;
};

}  // namespace rtc
}  // namespace velmo
