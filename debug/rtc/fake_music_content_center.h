// The fake music content centre.
#pragma once

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "fake_handler_slot.h"
#include "gen/fake_default_interfaces.h"

namespace velmo {
namespace rtc {

// One per client of a fake engine, owned by the client's objects (see
// fake_client_objects.h); its `release` does nothing. Keeps its event handler
// as the other observer slots do (see fake_handler_slot.h), and no reference
// to its music players. Player ids are unique per engine whatever made the
// player, so the centre of an engine numbers its music players from the
// engine's own player counter (`playerIds`, which it shares: a trigger may
// hold the centre after the engine went); a centre built alone counts from 1
// by itself. The request-id operations fill their slot in the default class.
class FakeIMusicContentCenter : public DefaultIMusicContentCenter {
 public:
  explicit FakeIMusicContentCenter(std::shared_ptr<std::atomic<int>> playerIds = nullptr)
      : playerIds_(playerIds ? std::move(playerIds) : std::make_shared<std::atomic<int>>(0)) {}

  int initialize(const MusicContentCenterConfiguration& configuration) override;
  int registerEventHandler(IMusicContentCenterEventHandler* eventHandler) override;
  int unregisterEventHandler() override;
  RefPtr<IMusicPlayer> createMusicPlayer() override;
  int getInternalSongCode(int64_t songCode, const char* jsonOption, int64_t& internalSongCode) override;

  virtual IMusicContentCenterEventHandler* getIMusicContentCenterEventHandler() const { return eventHandler_.load(); }
  // The same, held for a delivery by the trigger centre.
  FakeHandlerUse<IMusicContentCenterEventHandler> useIMusicContentCenterEventHandler() const {
    return eventHandler_.use();
  }
  // Takes the event handler out without waiting, adding it to `taken`.
  void takeObservers(std::vector<const void*>& taken) { eventHandler_.takeAll(taken); }

 private:
  const std::shared_ptr<std::atomic<int>> playerIds_;
  FakeHandlerSlot<IMusicContentCenterEventHandler> eventHandler_;
};

}  // namespace rtc
}  // namespace velmo
