// The fake media player and music player.
#pragma once

#include <atomic>

#include "fake_ref_counted.h"
#include "gen/fake_default_interfaces.h"

namespace velmo {
namespace rtc {

// Made by the fake engine's createMediaPlayer. Keeps what is registered with
// it (never owned; atomics because the trigger centre reads them from the
// thread that fires an event). Counted: it lives while a RefPtr holds it.
class FakeIMediaPlayer : public FakeRefCounted<DefaultIMediaPlayer> {
 public:
  explicit FakeIMediaPlayer(int playerId) : playerId_(playerId) {}

  int getMediaPlayerId() override { return playerId_; }
  int openWithMediaSource(const MediaSource& source) override;
  int registerPlayerSourceObserver(IMediaPlayerSourceObserver* observer) override;
  int unregisterPlayerSourceObserver(IMediaPlayerSourceObserver* observer) override;
  int registerAudioFrameObserver(IAudioPcmFrameSink* observer, int mode) override;
  int registerAudioFrameObserver(IAudioPcmFrameSink* observer) override;
  int unregisterAudioFrameObserver(IAudioPcmFrameSink* observer) override;
  int registerVideoFrameObserver(IMediaPlayerVideoFrameObserver* observer) override;
  int unregisterVideoFrameObserver(IMediaPlayerVideoFrameObserver* observer) override;
  int registerMediaPlayerAudioSpectrumObserver(IAudioSpectrumObserver* observer, int intervalInMS) override;
  int unregisterMediaPlayerAudioSpectrumObserver(IAudioSpectrumObserver* observer) override;
  const char* getPlayerSdkVersion() override { return ""; }
  const char* getPlaySrc() override { return ""; }

  virtual IMediaPlayerCustomDataProvider* getIMediaPlayerCustomDataProvider() const {
    return customDataProvider_.load();
  }
  virtual IMediaPlayerSourceObserver* getIMediaPlayerSourceObserver() const { return sourceObserver_.load(); }
  virtual IAudioPcmFrameSink* getIAudioFrameObserver() const { return audioFrameObserver_.load(); }
  virtual IMediaPlayerVideoFrameObserver* getIVideoFrameObserver() const { return videoFrameObserver_.load(); }
  virtual IAudioSpectrumObserver* getIAudioSpectrumObserver() const { return audioSpectrumObserver_.load(); }

 private:
  const int playerId_;
  std::atomic<IMediaPlayerCustomDataProvider*> customDataProvider_{nullptr};
  std::atomic<IMediaPlayerSourceObserver*> sourceObserver_{nullptr};
  std::atomic<IAudioPcmFrameSink*> audioFrameObserver_{nullptr};
  std::atomic<IMediaPlayerVideoFrameObserver*> videoFrameObserver_{nullptr};
  std::atomic<IAudioSpectrumObserver*> audioSpectrumObserver_{nullptr};
};

// Made by the fake music content centre's createMusicPlayer. Answers its id
// and empty texts; every other operation, the registrations included,
// answers 0 and keeps nothing. Counted like the media player.
class FakeIMusicPlayer : public FakeRefCounted<DefaultIMusicPlayer> {
 public:
  explicit FakeIMusicPlayer(int playerId) : playerId_(playerId) {}

  int getMediaPlayerId() override { return playerId_; }
  const char* getPlayerSdkVersion() override { return ""; }
  const char* getPlaySrc() override { return ""; }

 private:
  const int playerId_;
};

}  // namespace rtc
}  // namespace velmo
