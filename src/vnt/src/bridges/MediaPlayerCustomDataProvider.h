// The data provider of one media player: the player asks the caller's
// handlers to read media data into its buffer and to seek, and takes their
// answer from the reply buffer. Every event names the player in "playerId".
#pragma once

#include "gen/MediaPlayerCustomDataProviderGen.h"

namespace velmo {
namespace tovu {
namespace rtc {

class MediaPlayerCustomDataProvider : public MediaPlayerCustomDataProviderGen {
 public:
  explicit MediaPlayerCustomDataProvider(int playerId)
      : MediaPlayerCustomDataProviderGen(false), player_id_(playerId) {}

  // The bytes a handler put into `buffer`: "result" of the reply, else 0.
  int onReadData(unsigned char* buffer, int bufferSize) override;
  // The new position: "result" of the reply, else 0.
  int64_t onSeek(int64_t offset, int whence) override;
  void appendExtraParams(json& event) override;

  int playerId() const { return player_id_; }

 private:
  const int player_id_;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
