#include "fake_media_players.h"

namespace velmo {
namespace rtc {

int FakeIMediaPlayer::openWithMediaSource(const MediaSource& source) {
  customDataProvider_.store(source.provider);
  return 0;
}

int FakeIMediaPlayer::registerPlayerSourceObserver(IMediaPlayerSourceObserver* observer) {
  sourceObserver_.store(observer);
  return 0;
}

int FakeIMediaPlayer::unregisterPlayerSourceObserver(IMediaPlayerSourceObserver* observer) {
  sourceObserver_.remove(observer);
  return 0;
}

int FakeIMediaPlayer::registerAudioFrameObserver(IAudioPcmFrameSink* observer, int) {
  audioFrameObserver_.store(observer);
  return 0;
}

int FakeIMediaPlayer::registerAudioFrameObserver(IAudioPcmFrameSink* observer) {
  audioFrameObserver_.store(observer);
  return 0;
}

int FakeIMediaPlayer::unregisterAudioFrameObserver(IAudioPcmFrameSink* observer) {
  audioFrameObserver_.remove(observer);
  return 0;
}

int FakeIMediaPlayer::registerVideoFrameObserver(IMediaPlayerVideoFrameObserver* observer) {
  videoFrameObserver_.store(observer);
  return 0;
}

int FakeIMediaPlayer::unregisterVideoFrameObserver(IMediaPlayerVideoFrameObserver* observer) {
  videoFrameObserver_.remove(observer);
  return 0;
}

int FakeIMediaPlayer::registerMediaPlayerAudioSpectrumObserver(IAudioSpectrumObserver* observer, int) {
  audioSpectrumObserver_.store(observer);
  return 0;
}

int FakeIMediaPlayer::unregisterMediaPlayerAudioSpectrumObserver(IAudioSpectrumObserver* observer) {
  audioSpectrumObserver_.remove(observer);
  return 0;
}

void FakeIMediaPlayer::detachAll() {
  sourceObserver_.clear();
  audioFrameObserver_.clear();
  videoFrameObserver_.clear();
  audioSpectrumObserver_.clear();
  customDataProvider_.clear();
}

}  // namespace rtc
}  // namespace velmo
