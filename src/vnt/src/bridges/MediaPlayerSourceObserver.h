// The source observer of one media player: playback state, position, player
// events, metadata and statistics. Every event names the player in "playerId".
#pragma once

#include "gen/MediaPlayerSourceObserverGen.h"

namespace velmo {
namespace tovu {
namespace rtc {

class MediaPlayerSourceObserver : public MediaPlayerSourceObserverGen {
 public:
  explicit MediaPlayerSourceObserver(int playerId) : MediaPlayerSourceObserverGen(false), player_id_(playerId) {}

  void onMetaData(const void* data, int length) override;
  void appendExtraParams(json& event) override;

  int playerId() const { return player_id_; }

 private:
  const int player_id_;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
