// A fake engine whose players and answers a test can script: player ids,
// refusals, a missing music content centre, and player operations that raise
// an event on the calling thread as a real SDK may.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "fake_rtc_engine.h"
#include "sdk/gen/velmo_event_interfaces.h"
#include "sdk/gen/velmo_records.h"

namespace players_test {

using velmo::rtc::FakeIMediaPlayer;
using velmo::rtc::IMediaPlayer;
using velmo::rtc::RefPtr;

class ScriptedPlayer : public FakeIMediaPlayer {
 public:
  explicit ScriptedPlayer(int id) : FakeIMediaPlayer(id) {}

  int play() override {
    if (onPlay) onPlay();
    return 0;
  }
  int unregisterPlayerSourceObserver(velmo::rtc::IMediaPlayerSourceObserver* observer) override {
    ++unregisterCalls;
    if (unregisterAnswer != 0) return unregisterAnswer;
    return FakeIMediaPlayer::unregisterPlayerSourceObserver(observer);
  }
  int registerPlayerSourceObserver(velmo::rtc::IMediaPlayerSourceObserver* observer) override {
    ++registerCalls;
    if (registerAnswer != 0) return registerAnswer;
    return FakeIMediaPlayer::registerPlayerSourceObserver(observer);
  }
  int registerAudioFrameObserver(velmo::rtc::IAudioPcmFrameSink* observer, int mode) override {
    modes.push_back(mode);
    return FakeIMediaPlayer::registerAudioFrameObserver(observer, mode);
  }
  int registerMediaPlayerAudioSpectrumObserver(velmo::rtc::IAudioSpectrumObserver* observer, int interval) override {
    intervals.push_back(interval);
    return FakeIMediaPlayer::registerMediaPlayerAudioSpectrumObserver(observer, interval);
  }
  int openWithMediaSource(const velmo::rtc::MediaSource& source) override {
    lastAutoPlay = source.autoPlay;
    lastUrl = source.url ? source.url : "";
    return FakeIMediaPlayer::openWithMediaSource(source);
  }

  std::function<void()> onPlay;
  int registerAnswer = 0;
  int unregisterAnswer = 0;
  int unregisterCalls = 0;
  int registerCalls = 0;
  std::vector<int> modes;
  std::vector<int> intervals;
  bool lastAutoPlay = false;
  std::string lastUrl;
};

class ScriptedEngine : public velmo::rtc::FakeIRtcEngine {
 public:
  RefPtr<IMediaPlayer> createMediaPlayer() override {
    if (createNothing) return RefPtr<IMediaPlayer>();
    const int id = fixedId != 0 ? fixedId : ++ids_;
    RefPtr<ScriptedPlayer> player(new ScriptedPlayer(id));
    last = player;
    return RefPtr<IMediaPlayer>(player);
  }
  int destroyMediaPlayer(RefPtr<IMediaPlayer> player) override {
    ++destroyCalls;
    lastDestroyed = player.get();
    // As the SDK does: a destroyed player calls none of its observers again.
    if (destroyAnswer == 0) FakeIRtcEngine::destroyMediaPlayer(player);
    return destroyAnswer;
  }
  int queryInterface(velmo::rtc::InterfaceId iid, void** inter) override {
    if (iid == velmo::rtc::MusicContentCenter) {
      ++centreQueries;
      if (centreQueryAnswer != 0) return centreQueryAnswer;
    }
    return FakeIRtcEngine::queryInterface(iid, inter);
  }

  bool createNothing = false;
  int fixedId = 0;
  int destroyAnswer = 0;
  int destroyCalls = 0;
  int centreQueryAnswer = 0;
  int centreQueries = 0;
  IMediaPlayer* lastDestroyed = nullptr;
  RefPtr<ScriptedPlayer> last;

 private:
  // Far from the music content centre's numbers, which count from 1.
  int ids_ = 100;
};

}  // namespace players_test
