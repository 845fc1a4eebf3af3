#include "fake_media_players.h"

namespace velmo {
namespace rtc {

template <typename T>
int FakeIMediaPlayer::keep(FakeHandlerSlot<T>& slot, T* observer, bool awaitReplaced) {
  slot.store(observer, awaitReplaced);
  if (!destroyed_.load()) return 0;
  slot.remove(observer);
  return kDestroyedAnswer;
}

// The provider of the source opened before stops being read in the player's
// own time: nothing waits for its deliveries (the library keeps every
// provider it gave alive while the player lives, and an open may be made from
// inside any handler).
int FakeIMediaPlayer::openWithMediaSource(const MediaSource& source) {
  IMediaPlayerCustomDataProvider* replaced = customDataProvider_.load();
  if (replaced && replaced != source.provider) {
    std::lock_guard<std::mutex> lock(replacedMutex_);
    replacedProviders_.push_back(replaced);
  }
  return keep(customDataProvider_, source.provider, false);
}

int FakeIMediaPlayer::registerPlayerSourceObserver(IMediaPlayerSourceObserver* observer) {
  return keep(sourceObserver_, observer);
}

int FakeIMediaPlayer::unregisterPlayerSourceObserver(IMediaPlayerSourceObserver* observer) {
  sourceObserver_.remove(observer);
  return 0;
}

int FakeIMediaPlayer::registerAudioFrameObserver(IAudioPcmFrameSink* observer, int) {
  return keep(audioFrameObserver_, observer);
}

int FakeIMediaPlayer::registerAudioFrameObserver(IAudioPcmFrameSink* observer) {
  return keep(audioFrameObserver_, observer);
}

int FakeIMediaPlayer::unregisterAudioFrameObserver(IAudioPcmFrameSink* observer) {
  audioFrameObserver_.remove(observer);
  return 0;
}

int FakeIMediaPlayer::registerVideoFrameObserver(IMediaPlayerVideoFrameObserver* observer) {
  return keep(videoFrameObserver_, observer);
}

int FakeIMediaPlayer::unregisterVideoFrameObserver(IMediaPlayerVideoFrameObserver* observer) {
  videoFrameObserver_.remove(observer);
  return 0;
}

int FakeIMediaPlayer::registerMediaPlayerAudioSpectrumObserver(IAudioSpectrumObserver* observer, int) {
  return keep(audioSpectrumObserver_, observer);
}

int FakeIMediaPlayer::unregisterMediaPlayerAudioSpectrumObserver(IAudioSpectrumObserver* observer) {
  audioSpectrumObserver_.remove(observer);
  return 0;
}

void FakeIMediaPlayer::takeClient(uint64_t client, std::vector<const void*>& taken) {
  sourceObserver_.takeClient(client, taken);
  audioFrameObserver_.takeClient(client, taken);
  videoFrameObserver_.takeClient(client, taken);
  audioSpectrumObserver_.takeClient(client, taken);
  customDataProvider_.takeClient(client, taken);
}

// A destroyed player calls nothing any more, the providers of the sources
// it was given before included: their deliveries are waited for too.
void FakeIMediaPlayer::detachAll() {
  destroyed_ = true;
  sourceObserver_.clear();
  audioFrameObserver_.clear();
  videoFrameObserver_.clear();
  audioSpectrumObserver_.clear();
  customDataProvider_.clear();
  std::vector<const void*> replaced;
  {
    std::lock_guard<std::mutex> lock(replacedMutex_);
    replaced.swap(replacedProviders_);
  }
  if (!replaced.empty()) awaitFakeHandlerUsesElsewhere(replaced);
}

}  // namespace rtc
}  // namespace velmo
