// The media objects' removals wait, as a real SDK's do, for a delivery that
// another thread is making through the observer taken out; one made from
// inside that delivery returns at once. The library frees a bridge as soon as
// such a removal (or the destruction of its object) has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "event_triggers/trigger_dispense_center.h"
#include "fake_rtc_engine.h"
#include "sdk/gen/velmo_event_interfaces.h"
#include "velmo_tovu.h"

namespace fake_waits_test {
namespace {

using namespace velmo::rtc;

// Holds a delivery until the test lets it go.
class Gate {
 public:
  void enter() {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void awaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

// One object for every kind under test: each fired callback runs `call`.
class Observer : public IMediaPlayerSourceObserver,
                 public IMediaPlayerCustomDataProvider,
                 public IMediaRecorderObserver,
                 public IFaceInfoObserver {
 public:
  std::function<void()> call = [] {};

  void onCompleted() override { call(); }
  int64_t onSeek(int64_t, int) override {
    call();
    return 0;
  }
  void onRecorderStateChanged(const char*, uint32_t, int, int) override { call(); }
  bool onFaceInfo(const char*) override {
    call();
    return true;
  }

  void onPlayerSourceStateChanged(int, int) override {}
  void onPositionChanged(int64_t, int64_t) override {}
  void onPlayerEvent(int, int64_t, const char*) override {}
  void onMetaData(const void*, int) override {}
  void onPlayBufferUpdated(int64_t) override {}
  void onPreloadEvent(const char*, int) override {}
  void onVelmoCDNTokenWillExpire() override {}
  void onPlayerSrcInfoChanged(const SrcInfo&, const SrcInfo&) override {}
  void onPlayerInfoUpdated(const PlayerUpdatedInfo&) override {}
  void onAudioVolumeIndication(int) override {}
  int onReadData(unsigned char*, int) override { return 0; }
  void onRecorderInfoUpdated(const char*, uint32_t, const RecorderInfo&) override {}
};

class WaitingRemoval;

struct RemovalCase {
  const char* name;
  const char* event;
  void (*attach)(WaitingRemoval&);
  void (*detach)(WaitingRemoval&);
};

void PrintTo(const RemovalCase& c, std::ostream* os) { *os << c.name; }

class WaitingRemoval : public ::testing::TestWithParam<RemovalCase> {
 public:
  int fire() {
    EventParam param{};
    param.event = GetParam().event;
    param.data = "{}";
    param.data_size = 2;
    return TriggerDispenseCenterTriggerEvent(&engine, &param);
  }

  FakeIRtcEngine engine;
  RefPtr<IMediaPlayer> player = engine.createMediaPlayer();
  RefPtr<IMediaRecorder> recorder = engine.createMediaRecorder(RecorderStreamInfo());
  Observer observer;
};

const RemovalCase kRemovals[] = {
    {"PlayerSourceObserverUnregistered", "MediaPlayerSourceObserver_onCompleted",
     [](WaitingRemoval& t) { t.player->registerPlayerSourceObserver(&t.observer); },
     [](WaitingRemoval& t) { t.player->unregisterPlayerSourceObserver(&t.observer); }},
    {"DataProviderOfADestroyedPlayer", "MediaPlayerCustomDataProvider_onSeek_624d569",
     [](WaitingRemoval& t) {
       MediaSource source;
       source.provider = &t.observer;
       t.player->openWithMediaSource(source);
     },
     [](WaitingRemoval& t) { t.engine.destroyMediaPlayer(t.player); }},
    {"RecorderObserverOfADestroyedRecorder", "MediaRecorderObserver_onRecorderStateChanged_c38849f",
     [](WaitingRemoval& t) { t.recorder->setMediaRecorderObserver(&t.observer); },
     [](WaitingRemoval& t) { t.engine.destroyMediaRecorder(t.recorder); }},
    {"MediaEngineFaceInfoObserverUnset", "FaceInfoObserver_onFaceInfo_3a2037f",
     [](WaitingRemoval& t) { t.engine.mediaEngine_->registerFaceInfoObserver(&t.observer); },
     [](WaitingRemoval& t) { t.engine.mediaEngine_->registerFaceInfoObserver(nullptr); }},
};

TEST_P(WaitingRemoval, ReturnsOnlyOnceTheDeliveryOnAnotherThreadHasReturned) {
  const RemovalCase& c = GetParam();
  c.attach(*this);
  Gate gate;
  observer.call = [&] { gate.enter(); };
  int answer = -1;
  std::thread delivering([&] { answer = fire(); });
  gate.awaitEntered();

  std::atomic<bool> removed{false};
  std::thread removing([&] {
    c.detach(*this);
    removed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(removed.load());
  gate.open();
  removing.join();
  EXPECT_TRUE(removed.load());
  delivering.join();
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(fire(), TOVU_ERR_NOT_AVAILABLE);
}

// Waiting there would wait for itself: the test would never end.
TEST_P(WaitingRemoval, FromInsideTheDeliveryReturnsAtOnce) {
  const RemovalCase& c = GetParam();
  c.attach(*this);
  int calls = 0;
  observer.call = [&] {
    ++calls;
    c.detach(*this);
  };
  EXPECT_EQ(fire(), 0);
  EXPECT_EQ(fire(), TOVU_ERR_NOT_AVAILABLE);
  EXPECT_EQ(calls, 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, WaitingRemoval, ::testing::ValuesIn(kRemovals),
                         [](const ::testing::TestParamInfo<RemovalCase>& info) {
                           return std::string(info.param.name);
                         });

template <typename T>
T* unusedAddress(uintptr_t n) {
  return reinterpret_cast<T*>(n * 64);
}

// The library frees what it gave a player once the SDK has destroyed it: a
// destroyed fake player keeps none of it, so no trigger reaches it.
TEST(FakeDestroyedPlayer, KeepsNoObserverAndNoProvider) {
  FakeIRtcEngine engine;
  RefPtr<IMediaPlayer> player = engine.createMediaPlayer();
  player->registerPlayerSourceObserver(unusedAddress<IMediaPlayerSourceObserver>(1));
  player->registerAudioFrameObserver(unusedAddress<IAudioPcmFrameSink>(2));
  player->registerVideoFrameObserver(unusedAddress<IMediaPlayerVideoFrameObserver>(3));
  player->registerMediaPlayerAudioSpectrumObserver(unusedAddress<IAudioSpectrumObserver>(4), 10);
  MediaSource source;
  source.provider = unusedAddress<IMediaPlayerCustomDataProvider>(5);
  player->openWithMediaSource(source);

  EXPECT_EQ(engine.destroyMediaPlayer(player), 0);
  auto* fake = static_cast<FakeIMediaPlayer*>(player.get());
  // Checked before any trigger: a kept address would be called.
  ASSERT_EQ(fake->getIMediaPlayerSourceObserver(), nullptr);
  ASSERT_EQ(fake->getIAudioFrameObserver(), nullptr);
  ASSERT_EQ(fake->getIVideoFrameObserver(), nullptr);
  ASSERT_EQ(fake->getIAudioSpectrumObserver(), nullptr);
  ASSERT_EQ(fake->getIMediaPlayerCustomDataProvider(), nullptr);
  // Still the engine's newest player, so the triggers reach it.
  ASSERT_EQ(engine.getFirstMediaPlayer(), fake);
  for (const char* event : {"MediaPlayerSourceObserver_onCompleted", "AudioPcmFrameSink_onFrame_95f515a",
                            "MediaPlayerVideoFrameObserver_onFrame", "MediaPlayerCustomDataProvider_onSeek_624d569"}) {
    EventParam param{};
    param.event = event;
    param.data = "{}";
    param.data_size = 2;
    EXPECT_EQ(TriggerDispenseCenterTriggerEvent(&engine, &param), TOVU_ERR_NOT_AVAILABLE) << event;
  }
}

}  // namespace
}  // namespace fake_waits_test
