// Every removal from a fake slot waits, as a real SDK's does, for a delivery
// that another thread is making through the observer taken out; one made from
// inside that delivery returns at once. The library frees a bridge as soon as
// such a removal (or the destruction of its object, or the going of its
// client) has returned. A registration of an engine event handler adds one
// and waits for nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fake_rtc_engine.h"
#include "fake_test_support.h"
#include "bridges/AudioEncodedFrameObserver.h"
#include "bridges/AudioPcmFrameSink.h"
#include "bridges/AudioSpectrumObserver.h"
#include "bridges/DirectCdnStreamingEventHandler.h"
#include "bridges/MediaPlayerCustomDataProvider.h"
#include "bridges/MediaPlayerVideoFrameObserver.h"
#include "bridges/MetadataObserver.h"
#include "bridges/RtcEngineEventHandler.h"
#include "bridges/media_audio_frame_observer.h"
#include "bridges/media_face_info_observer.h"
#include "bridges/media_video_encoded_frame_observer.h"
#include "bridges/media_video_frame_observer.h"
#include "gen/H265TranscoderObserver.h"
#include "gen/MediaPlayerSourceObserverGen.h"
#include "gen/MediaRecorderObserverGen.h"
#include "gen/MusicContentCenterEventHandlerGen.h"
#include "velmo_tovu.h"

namespace fake_waits_test {
namespace {

using namespace velmo::rtc;
namespace bridge = velmo::tovu::rtc;

// Counts the events it hears and runs `call` on each.
class Hook : public velmo::tovu::TovuEventHandler {
 public:
  void onEvent(EventParam*) override {
    calls.fetch_add(1);
    call();
  }
  std::function<void()> call = [] {};
  std::atomic<int> calls{0};
};

// One of the library's bridges per kind of observer.
struct Bridges {
  bridge::MediaPlayerSourceObserverGen source;
  bridge::MediaPlayerCustomDataProvider provider{1};
  bridge::AudioPcmFrameSink pcm{1};
  bridge::MediaPlayerVideoFrameObserver playerVideo{1};
  bridge::AudioSpectrumObserver spectrum{0};
  bridge::MediaRecorderObserverGen recorder;
  bridge::MediaRecorderObserverGen spareRecorder;  // hears nothing
  bridge::AudioFrameObserver audio;
  bridge::VideoFrameObserver video;
  bridge::VideoEncodedFrameObserver videoEncoded;
  bridge::FaceInfoObserver face;
  bridge::H265TranscoderObserver transcoder;
  bridge::MusicContentCenterEventHandlerGen music;
  bridge::RtcEngineEventHandler engine;
  bridge::MetadataObserver metadata{nullptr};
  bridge::AudioEncodedFrameObserver encoded;
  bridge::DirectCdnStreamingEventHandler cdn;

  std::vector<velmo::tovu::EventHandlerList*> hearing() {
    return {&source, &provider, &pcm,  &playerVideo, &spectrum, &recorder, &audio,    &video, &videoEncoded,
            &face,   &transcoder, &music, &engine,     &metadata, &encoded,  &cdn};
  }
};

class WaitingRemoval;

struct RemovalCase {
  const char* name;
  const char* event;
  void (*attach)(WaitingRemoval&);
  void (*detach)(WaitingRemoval&);
};

void PrintTo(const RemovalCase& c, std::ostream* os) { *os << c.name; }

// Everything runs as one client of the engine, on whichever thread.
class WaitingRemoval : public ::testing::TestWithParam<RemovalCase> {
 public:
  void SetUp() override {
    FakeClientScope scope(client);
    player = engine.createMediaPlayer();
    recorder = engine.createMediaRecorder(RecorderStreamInfo());
    objects = engine.clientObjects();
    for (velmo::tovu::EventHandlerList* list : bridges.hearing()) list->addEventHandler(&hook);
  }

  void attach() {
    FakeClientScope scope(client);
    GetParam().attach(*this);
  }
  void detach() {
    FakeClientScope scope(client);
    GetParam().detach(*this);
  }
  void fire() {
    FakeClientScope scope(client);
    fake_test::fireOn(engine, GetParam().event);
  }

  FakeIRtcEngine engine;
  const uint64_t client = newFakeClient();
  RefPtr<IMediaPlayer> player;
  RefPtr<IMediaRecorder> recorder;
  std::shared_ptr<FakeClientObjects> objects;
  Bridges bridges;
  Hook hook;
};

const RemovalCase kRemovals[] = {
    // A player's observers.
    {"PlayerSourceObserverUnregistered", "MediaPlayerSourceObserver_onCompleted",
     [](WaitingRemoval& t) { t.player->registerPlayerSourceObserver(&t.bridges.source); },
     [](WaitingRemoval& t) { t.player->unregisterPlayerSourceObserver(&t.bridges.source); }},
    {"DataProviderOfADestroyedPlayer", "MediaPlayerCustomDataProvider_onSeek_624d569",
     [](WaitingRemoval& t) {
       MediaSource source;
       source.provider = &t.bridges.provider;
       t.player->openWithMediaSource(source);
     },
     [](WaitingRemoval& t) { t.engine.destroyMediaPlayer(t.player); }},
    {"PlayerPcmSinkUnregistered", "AudioPcmFrameSink_onFrame_95f515a",
     [](WaitingRemoval& t) { t.player->registerAudioFrameObserver(&t.bridges.pcm); },
     [](WaitingRemoval& t) { t.player->unregisterAudioFrameObserver(&t.bridges.pcm); }},
    {"PlayerVideoObserverUnregistered", "MediaPlayerVideoFrameObserver_onFrame",
     [](WaitingRemoval& t) { t.player->registerVideoFrameObserver(&t.bridges.playerVideo); },
     [](WaitingRemoval& t) { t.player->unregisterVideoFrameObserver(&t.bridges.playerVideo); }},
    {"PlayerSpectrumObserverUnregistered", "AudioSpectrumObserver_onLocalAudioSpectrum_5822fed",
     [](WaitingRemoval& t) { t.player->registerMediaPlayerAudioSpectrumObserver(&t.bridges.spectrum, 10); },
     [](WaitingRemoval& t) { t.player->unregisterMediaPlayerAudioSpectrumObserver(&t.bridges.spectrum); }},
    // The client's own objects.
    {"RecorderObserverOfADestroyedRecorder", "MediaRecorderObserver_onRecorderStateChanged_c38849f",
     [](WaitingRemoval& t) { t.recorder->setMediaRecorderObserver(&t.bridges.recorder); },
     [](WaitingRemoval& t) { t.engine.destroyMediaRecorder(t.recorder); }},
    {"RecorderObserverReplaced", "MediaRecorderObserver_onRecorderStateChanged_c38849f",
     [](WaitingRemoval& t) { t.recorder->setMediaRecorderObserver(&t.bridges.recorder); },
     [](WaitingRemoval& t) { t.recorder->setMediaRecorderObserver(&t.bridges.spareRecorder); }},
    {"MediaEngineAudioFrameObserverUnset", "AudioFrameObserver_onRecordAudioFrame_4c8de15",
     [](WaitingRemoval& t) { t.objects->mediaEngine.registerAudioFrameObserver(&t.bridges.audio); },
     [](WaitingRemoval& t) { t.objects->mediaEngine.registerAudioFrameObserver(nullptr); }},
    {"MediaEngineVideoFrameObserverUnset", "VideoFrameObserver_onCaptureVideoFrame_1673590",
     [](WaitingRemoval& t) { t.objects->mediaEngine.registerVideoFrameObserver(&t.bridges.video); },
     [](WaitingRemoval& t) { t.objects->mediaEngine.registerVideoFrameObserver(nullptr); }},
    {"MediaEngineVideoEncodedFrameObserverUnset", "VideoEncodedFrameObserver_onEncodedVideoFrameReceived_6922697",
     [](WaitingRemoval& t) { t.objects->mediaEngine.registerVideoEncodedFrameObserver(&t.bridges.videoEncoded); },
     [](WaitingRemoval& t) { t.objects->mediaEngine.registerVideoEncodedFrameObserver(nullptr); }},
    {"MediaEngineFaceInfoObserverUnset", "FaceInfoObserver_onFaceInfo_3a2037f",
     [](WaitingRemoval& t) { t.objects->mediaEngine.registerFaceInfoObserver(&t.bridges.face); },
     [](WaitingRemoval& t) { t.objects->mediaEngine.registerFaceInfoObserver(nullptr); }},
    {"TranscoderObserverUnregistered", "H265TranscoderObserver_onQueryChannel_31ba3df",
     [](WaitingRemoval& t) { t.objects->transcoder->registerTranscoderObserver(&t.bridges.transcoder); },
     [](WaitingRemoval& t) { t.objects->transcoder->unregisterTranscoderObserver(&t.bridges.transcoder); }},
    {"MusicContentCentreHandlerUnregistered", "MusicContentCenterEventHandler_onPreLoadEvent_20170bc",
     [](WaitingRemoval& t) { t.objects->musicContentCenter.registerEventHandler(&t.bridges.music); },
     [](WaitingRemoval& t) { t.objects->musicContentCenter.unregisterEventHandler(); }},
    // The engine's own slots.
    {"EngineEventHandlerUnregistered", "RtcEngineEventHandler_onConnectionLost",
     [](WaitingRemoval& t) { t.engine.registerEventHandler(&t.bridges.engine); },
     [](WaitingRemoval& t) { t.engine.unregisterEventHandler(&t.bridges.engine); }},
    {"MetadataObserverUnregistered", "MetadataObserver_onMetadataReceived_cb7661d",
     [](WaitingRemoval& t) { t.engine.registerMediaMetadataObserver(&t.bridges.metadata, 0); },
     [](WaitingRemoval& t) { t.engine.unregisterMediaMetadataObserver(&t.bridges.metadata, 0); }},
    {"EngineSpectrumObserverUnregistered", "AudioSpectrumObserver_onLocalAudioSpectrum_5822fed",
     [](WaitingRemoval& t) { t.engine.registerAudioSpectrumObserver(&t.bridges.spectrum); },
     [](WaitingRemoval& t) { t.engine.unregisterAudioSpectrumObserver(&t.bridges.spectrum); }},
    {"AudioEncodedFrameObserverUnset", "AudioEncodedFrameObserver_onMixedAudioEncodedFrame_d930ddc",
     [](WaitingRemoval& t) {
       t.engine.registerAudioEncodedFrameObserver(AudioEncodedFrameObserverConfig(), &t.bridges.encoded);
     },
     [](WaitingRemoval& t) { t.engine.registerAudioEncodedFrameObserver(AudioEncodedFrameObserverConfig(), nullptr); }},
    // (A streaming start that replaces the handler of the stream before
    // waits for nothing: that handler may be called on, as a data provider
    // may after another source was opened.)
    {"DirectCdnHandlerOfAForgottenClient", "DirectCdnStreamingEventHandler_onDirectCdnStreamingStateChanged_40f1fa3",
     [](WaitingRemoval& t) {
       t.engine.startDirectCdnStreaming(&t.bridges.cdn, "url", DirectCdnStreamingMediaOptions());
     },
     [](WaitingRemoval& t) { t.engine.forgetClient(t.client); }},
    // The client going: the engine's slots, its player and its own objects.
    {"EngineEventHandlerOfAForgottenClient", "RtcEngineEventHandler_onConnectionLost",
     [](WaitingRemoval& t) { t.engine.registerEventHandler(&t.bridges.engine); },
     [](WaitingRemoval& t) { t.engine.forgetClient(t.client); }},
    {"PlayerSourceObserverOfAForgottenClient", "MediaPlayerSourceObserver_onCompleted",
     [](WaitingRemoval& t) { t.player->registerPlayerSourceObserver(&t.bridges.source); },
     [](WaitingRemoval& t) { t.engine.forgetClient(t.client); }},
    {"MediaEngineObserverOfAForgottenClient", "AudioFrameObserver_onRecordAudioFrame_4c8de15",
     [](WaitingRemoval& t) { t.objects->mediaEngine.registerAudioFrameObserver(&t.bridges.audio); },
     [](WaitingRemoval& t) { t.engine.forgetClient(t.client); }},
};

TEST_P(WaitingRemoval, ReturnsOnlyOnceTheDeliveryOnAnotherThreadHasReturned) {
  fake_test::runWithin(30, [this] {
    attach();
    fake_test::Gate gate;
    hook.call = [&] { gate.enter(); };
    std::thread delivering([this] { fire(); });
    gate.awaitEntered();

    fake_test::Flag removed;
    std::thread removing([&] {
      detach();
      removed.raise();
    });
    // A removal that does not wait gets the chance to show here.
    EXPECT_FALSE(removed.raisedWithin(std::chrono::milliseconds(50)));
    gate.open();
    removing.join();
    delivering.join();
    hook.call = [] {};
    fire();
    EXPECT_EQ(hook.calls.load(), 1);
  });
}

// Waiting there would wait for itself: the test would not end.
TEST_P(WaitingRemoval, FromInsideTheDeliveryReturnsAtOnce) {
  fake_test::runWithin(30, [this] {
    attach();
    hook.call = [this] { detach(); };
    fire();
    hook.call = [] {};
    fire();
    EXPECT_EQ(hook.calls.load(), 1);
  });
}

INSTANTIATE_TEST_SUITE_P(Kinds, WaitingRemoval, ::testing::ValuesIn(kRemovals),
                         [](const ::testing::TestParamInfo<RemovalCase>& info) {
                           return std::string(info.param.name);
                         });

// A real SDK adds engine event handlers, and the library registers its
// engine bridge under a lock that a handler may need: a registration made
// while a delivery through another handler runs returns at once, and the
// newest handler is the one reached next.
TEST(FakeEngineEventHandlers, ARegistrationWaitsForNoDelivery) {
  fake_test::runWithin(30, [] {
    FakeIRtcEngine engine;
    bridge::RtcEngineEventHandler first, second;
    Hook firstHook, secondHook;
    first.addEventHandler(&firstHook);
    second.addEventHandler(&secondHook);
    engine.registerEventHandler(&first);
    fake_test::Gate gate;
    firstHook.call = [&] { gate.enter(); };
    auto fire = [&engine] { return fake_test::fireOn(engine, "RtcEngineEventHandler_onConnectionLost"); };
    std::thread delivering(fire);
    gate.awaitEntered();

    fake_test::Flag registered;
    std::thread registering([&] {
      engine.registerEventHandler(&second);
      registered.raise();
    });
    EXPECT_TRUE(registered.raisedWithin(std::chrono::seconds(20)));
    gate.open();
    registering.join();
    delivering.join();
    EXPECT_EQ(fire(), TOVU_OK);
    EXPECT_EQ(firstHook.calls.load(), 1);
    EXPECT_EQ(secondHook.calls.load(), 1);
    engine.unregisterEventHandler(&second);
    EXPECT_EQ(engine.getIRtcEngineEventHandler(), &first);
  });
}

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
    EXPECT_EQ(fake_test::fireOn(engine, event), TOVU_ERR_NOT_AVAILABLE) << event;
  }
}

}  // namespace
}  // namespace fake_waits_test
