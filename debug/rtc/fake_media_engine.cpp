/*
 * Implements the fake media engine: each registration stores its observer in its own slot, where a
 * null clears it, and answers 0. takeObservers moves all four slots' observers into `taken`
 * without waiting, and createCustomAudioTrack answers 1 whatever it is given.
 */
#include "fake_media_engine.h"

namespace velmo {
namespace rtc {

int FakeIMediaEngine::registerAudioFrameObserver(IAudioFrameObserver* observer) {
  audioFrameObserver_.store(observer);
  return 0;
}

int FakeIMediaEngine::registerVideoFrameObserver(IVideoFrameObserver* observer) {
  videoFrameObserver_.store(observer);
  return 0;
}

int FakeIMediaEngine::registerVideoEncodedFrameObserver(IVideoEncodedFrameObserver* observer) {
  videoEncodedFrameObserver_.store(observer);
  return 0;
}

int FakeIMediaEngine::registerFaceInfoObserver(IFaceInfoObserver* observer) {
  faceInfoObserver_.store(observer);
  return 0;
}

void FakeIMediaEngine::takeObservers(std::vector<const void*>& taken) {
  audioFrameObserver_.takeAll(taken);
  videoFrameObserver_.takeAll(taken);
  videoEncodedFrameObserver_.takeAll(taken);
  faceInfoObserver_.takeAll(taken);
}

uint32_t FakeIMediaEngine::createCustomAudioTrack(int, const CustomAudioTrackConfig&) { return 1; }

}  // namespace rtc
}  // namespace velmo
