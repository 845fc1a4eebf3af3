// The fake media player and music player.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "fake_handler_slot.h"
#include "fake_ref_counted.h"
#include "gen/fake_default_interfaces.h"

namespace velmo {
namespace rtc {

// Made by the fake engine's createMediaPlayer. Keeps what is registered with
// it (never owned) in slots whose removals wait for deliveries in progress on
// other threads (see fake_handler_slot.h): the trigger centre calls them from
// whatever thread fires an event. Per client like every slot, which changes
// nothing here: a player is used by the engine that created it. Counted: it
// lives while a RefPtr holds it.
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

  // Takes every observer and the data provider out, waiting for deliveries
  // through them on other threads: the engine's destroyMediaPlayer, after
  // which the SDK calls none of them again, and takes none any more (a
  // registration or a media source answers kDestroyedAnswer).
  void detachAll();
  static constexpr int kDestroyedAnswer = -1;
  // Takes what `client` registered out without waiting, adding each to
  // `taken`: the engine forgetting the client.
  void takeClient(uint64_t client, std::vector<const void*>& taken);

  virtual IMediaPlayerCustomDataProvider* getIMediaPlayerCustomDataProvider() const {
    return customDataProvider_.load();
  }
  virtual IMediaPlayerSourceObserver* getIMediaPlayerSourceObserver() const { return sourceObserver_.load(); }
  virtual IAudioPcmFrameSink* getIAudioFrameObserver() const { return audioFrameObserver_.load(); }
  virtual IMediaPlayerVideoFrameObserver* getIVideoFrameObserver() const { return videoFrameObserver_.load(); }
  virtual IAudioSpectrumObserver* getIAudioSpectrumObserver() const { return audioSpectrumObserver_.load(); }

  // The same, held for a delivery by the trigger centre.
  FakeHandlerUse<IMediaPlayerCustomDataProvider> useCustomDataProvider() const { return customDataProvider_.use(); }
  FakeHandlerUse<IMediaPlayerSourceObserver> useSourceObserver() const { return sourceObserver_.use(); }
  FakeHandlerUse<IAudioPcmFrameSink> useAudioFrameObserver() const { return audioFrameObserver_.use(); }
  FakeHandlerUse<IMediaPlayerVideoFrameObserver> useVideoFrameObserver() const { return videoFrameObserver_.use(); }
  FakeHandlerUse<IAudioSpectrumObserver> useAudioSpectrumObserver() const { return audioSpectrumObserver_.use(); }

 private:
  // Stores `observer`; one stored while the player is being destroyed is
  // taken out again (the destroy raises the flag before it clears).
  template <typename T>
  int keep(FakeHandlerSlot<T>& slot, T* observer, bool awaitReplaced = true);

  const int playerId_;
  std::atomic<bool> destroyed_{false};
  // The providers of sources opened before the current one, which the player
  // may still be reading from: its destroy waits for their deliveries too.
  std::mutex replacedMutex_;
  std::vector<const void*> replacedProviders_;
  FakeHandlerSlot<IMediaPlayerCustomDataProvider> customDataProvider_;
  FakeHandlerSlot<IMediaPlayerSourceObserver> sourceObserver_;
  FakeHandlerSlot<IAudioPcmFrameSink> audioFrameObserver_;
  FakeHandlerSlot<IMediaPlayerVideoFrameObserver> videoFrameObserver_;
  FakeHandlerSlot<IAudioSpectrumObserver> audioSpectrumObserver_;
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
