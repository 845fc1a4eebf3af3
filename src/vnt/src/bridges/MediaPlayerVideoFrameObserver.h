// The video frame observer of one media player: its decoded frames, with the
// Y, U and V planes as raw buffers and the player in "playerId". The two
// queries of the generated layer name no player.
#pragma once

#include "gen/MediaPlayerVideoFrameObserverGen.h"

namespace velmo {
namespace tovu {
namespace rtc {

class MediaPlayerVideoFrameObserver : public MediaPlayerVideoFrameObserverGen {
 public:
  explicit MediaPlayerVideoFrameObserver(int playerId)
      : MediaPlayerVideoFrameObserverGen(false), player_id_(playerId) {}

  void onFrame(const ::velmo::rtc::VideoFrame* frame) override;

  int playerId() const { return player_id_; }

 private:
  const int player_id_;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
