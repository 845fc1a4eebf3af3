// The fake music content centre.
#pragma once

#include <atomic>

#include "fake_handler_slot.h"
#include "gen/fake_default_interfaces.h"

namespace velmo {
namespace rtc {

// One per fake engine, owned by it, and keeps no reference to its music
// players. Player ids are unique per engine whatever made the player, so the
// centre of an engine numbers its music players from the engine's own player
// counter (`playerIds`, which outlives the centre); a centre built alone
// counts from 1 by itself. The request-id operations fill their slot in the
// default class.
class FakeIMusicContentCenter : public DefaultIMusicContentCenter {
 public:
  explicit FakeIMusicContentCenter(std::atomic<int>* playerIds = nullptr)
      : playerIds_(playerIds ? playerIds : &musicPlayerCount_) {}

  int initialize(const MusicContentCenterConfiguration& configuration) override;
  int registerEventHandler(IMusicContentCenterEventHandler* eventHandler) override;
  int unregisterEventHandler() override;
  RefPtr<IMusicPlayer> createMusicPlayer() override;
  int getInternalSongCode(int64_t songCode, const char* jsonOption, int64_t& internalSongCode) override;

  virtual IMusicContentCenterEventHandler* getIMusicContentCenterEventHandler() const { return eventHandler_.load(); }

 private:
  std::atomic<int> musicPlayerCount_{0};
  std::atomic<int>* const playerIds_;
  FakeHandlerSlot<IMusicContentCenterEventHandler> eventHandler_;
};

}  // namespace rtc
}  // namespace velmo
