// The PCM sink of one media player: its decoded audio frames, with the
// samples as one raw buffer and the player in "playerId".
#pragma once

#include <cstdint>

#include "gen/AudioPcmFrameSinkGen.h"

namespace velmo {
namespace tovu {
namespace rtc {

class AudioPcmFrameSink : public AudioPcmFrameSinkGen {
 public:
  explicit AudioPcmFrameSink(int playerId) : AudioPcmFrameSinkGen(false), player_id_(playerId) {}

  void onFrame(::velmo::rtc::AudioPcmFrame* frame) override;

  int playerId() const { return player_id_; }

  // Bytes of the frame's samples that handlers may read: samples per channel
  // x channels x 2, never more than the frame's own array holds.
  static uint32_t sampleBytes(const ::velmo::rtc::AudioPcmFrame& frame);

 private:
  const int player_id_;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
