// The spectrum bridge, one per source: the engine's (player id 0) and one per
// media player. Every event carries the player id.
#pragma once

#include "gen/AudioSpectrumObserverGen.h"

namespace velmo {
namespace tovu {
namespace rtc {

class AudioSpectrumObserver : public AudioSpectrumObserverGen {
 public:
  explicit AudioSpectrumObserver(int playerId) : AudioSpectrumObserverGen(false), player_id_(playerId) {}

  bool onLocalAudioSpectrum(const ::velmo::rtc::AudioSpectrumData& data) override;
  bool onRemoteAudioSpectrum(const ::velmo::rtc::UserAudioSpectrumInfo* spectrums, uint32_t spectrumNumber) override;

  int playerId() const { return player_id_; }

 private:
  const int player_id_;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
