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

int FakeIMediaPlayer::unregisterPlayerSourceObserver(IMediaPlayerSourceObserver*) {
  sourceObserver_.store(nullptr);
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

int FakeIMediaPlayer::unregisterAudioFrameObserver(IAudioPcmFrameSink*) {
  audioFrameObserver_.store(nullptr);
  return 0;
}

int FakeIMediaPlayer::registerVideoFrameObserver(IMediaPlayerVideoFrameObserver* observer) {
  videoFrameObserver_.store(observer);
  return 0;
}

int FakeIMediaPlayer::unregisterVideoFrameObserver(IMediaPlayerVideoFrameObserver*) {
  videoFrameObserver_.store(nullptr);
  return 0;
}

int FakeIMediaPlayer::registerMediaPlayerAudioSpectrumObserver(IAudioSpectrumObserver* observer, int) {
  audioSpectrumObserver_.store(observer);
  return 0;
}

int FakeIMediaPlayer::unregisterMediaPlayerAudioSpectrumObserver(IAudioSpectrumObserver*) {
  audioSpectrumObserver_.store(nullptr);
  return 0;
}

}  // namespace rtc
}  // namespace velmo
