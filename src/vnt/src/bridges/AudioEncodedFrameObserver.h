// The encoded-audio bridge of the engine: each encoded frame becomes one
// event with the frame's bytes as raw buffer.
#pragma once

#include "gen/AudioEncodedFrameObserverGen.h"

namespace velmo {
namespace tovu {
namespace rtc {

class AudioEncodedFrameObserver : public AudioEncodedFrameObserverGen {
 public:
  AudioEncodedFrameObserver() : AudioEncodedFrameObserverGen(false) {}

  void onRecordAudioEncodedFrame(const uint8_t* frameBuffer, int length,
                                 const ::velmo::rtc::AudioEncodedFrameInfo& audioEncodedFrameInfo) override;
  void onPlaybackAudioEncodedFrame(const uint8_t* frameBuffer, int length,
                                   const ::velmo::rtc::AudioEncodedFrameInfo& audioEncodedFrameInfo) override;
  void onMixedAudioEncodedFrame(const uint8_t* frameBuffer, int length,
                                const ::velmo::rtc::AudioEncodedFrameInfo& audioEncodedFrameInfo) override;

 private:
  void emitFrame(const char* name, const uint8_t* frameBuffer, int length,
                 const ::velmo::rtc::AudioEncodedFrameInfo& info);
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
