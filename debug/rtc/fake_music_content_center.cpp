/*
 * Implements the fake music content centre: initialize and registerEventHandler store into the
 * same handler slot, and unregisterEventHandler stores null.
 */
#include "fake_music_content_center.h"

#include "fake_media_players.h"

namespace velmo {
namespace rtc {

int FakeIMusicContentCenter::initialize(const MusicContentCenterConfiguration& configuration) {
  eventHandler_.store(configuration.eventHandler);
  return 0;
}

int FakeIMusicContentCenter::registerEventHandler(IMusicContentCenterEventHandler* eventHandler) {
  eventHandler_.store(eventHandler);
  return 0;
}

int FakeIMusicContentCenter::unregisterEventHandler() {
  eventHandler_.store(nullptr);
  return 0;
}

RefPtr<IMusicPlayer> FakeIMusicContentCenter::createMusicPlayer() {
  // fetch_add returns the old count, so with a fresh counter the first player gets 1 and the next
  // 2; a counter shared with the engine continues its numbering.
  const int id = playerIds_->fetch_add(1) + 1;
  return RefPtr<IMusicPlayer>(new FakeIMusicPlayer(id));
}

int FakeIMusicContentCenter::getInternalSongCode(int64_t, const char*, int64_t& internalSongCode) {
  internalSongCode = 10;
  return 0;
}

}  // namespace rtc
}  // namespace velmo
