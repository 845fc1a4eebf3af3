// The fake SDK engine on its own: its fixed answers, what it keeps of the
// handlers and observers it is given, and what it hands out.
#include "fake_rtc_engine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "model/media_string_holder_json.h"

namespace {

using namespace velmo::rtc;

// Handlers are only stored, never called: any distinct addresses will do.
template <typename T>
T* fakeHandler(uintptr_t n) {
  return reinterpret_cast<T*>(n * 64);
}

class FakeEngineTest : public ::testing::Test {
 protected:
  std::unique_ptr<FakeIRtcEngine> engine_{new FakeIRtcEngine()};
};

// ---------------------------------------------------------------------------
// queryInterface

struct QueryCase {
  const char* name;
  int id;
  bool yields;  // false: the out-parameter stays as the caller set it
};

const QueryCase kQueryCases[] = {
    {"AudioDeviceManager", 1, true},  {"VideoDeviceManager", 2, true}, {"ParameterStore", 3, true},
    {"MediaEngine", 4, true},         {"LocalSpatialAudioEngine", 11, true},
    {"MusicContentCenter", 15, true}, {"H265Transcoder", 16, true},    {"Unnamed5", 5, false},
    {"Unnamed12", 12, false},         {"Unnamed17", 17, false},        {"Zero", 0, false},
};

class QueryInterfaceTest : public FakeEngineTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(QueryInterfaceTest, WritesTheSubObjectOrNothingAndAnswersZero) {
  const QueryCase& c = GetParam();
  int sentinel = 0;
  void* out = &sentinel;
  EXPECT_EQ(engine_->queryInterface(static_cast<InterfaceId>(c.id), &out), 0);
  if (!c.yields) {
    EXPECT_EQ(out, &sentinel);
    return;
  }
  ASSERT_NE(out, nullptr);
  ASSERT_NE(out, &sentinel);
  void* again = nullptr;
  engine_->queryInterface(static_cast<InterfaceId>(c.id), &again);
  EXPECT_EQ(again, out);
}

INSTANTIATE_TEST_SUITE_P(Ids, QueryInterfaceTest, ::testing::ValuesIn(kQueryCases),
                         [](const ::testing::TestParamInfo<QueryCase>& info) { return std::string(info.param.name); });

TEST_F(FakeEngineTest, QueryAnswersTheObjectsTheTriggerCentreReads) {
  std::shared_ptr<FakeClientObjects> objects = engine_->findClientObjects();
  ASSERT_NE(objects, nullptr);
  void* out = nullptr;
  engine_->queryInterface(MediaEngine, &out);
  EXPECT_EQ(out, static_cast<velmo::media::IMediaEngine*>(&objects->mediaEngine));
  engine_->queryInterface(MusicContentCenter, &out);
  EXPECT_EQ(out, static_cast<IMusicContentCenter*>(&objects->musicContentCenter));
  engine_->queryInterface(H265Transcoder, &out);
  EXPECT_EQ(out, static_cast<IH265Transcoder*>(objects->transcoder.get()));
  EXPECT_EQ(engine_->createMediaRecorder(RecorderStreamInfo()).get(), objects->recorder.get());
}

TEST_F(FakeEngineTest, QueriedObjectsHaveTheirInterfaces) {
  void* out = nullptr;
  engine_->queryInterface(AudioDeviceManager, &out);
  IAudioDeviceCollection* devices = static_cast<IAudioDeviceManager*>(out)->enumeratePlaybackDevices();
  ASSERT_NE(devices, nullptr);
  EXPECT_EQ(devices->getCount(), 0);
  devices->release();
  engine_->queryInterface(VideoDeviceManager, &out);
  IVideoDeviceCollection* cameras = static_cast<IVideoDeviceManager*>(out)->enumerateVideoDevices();
  ASSERT_NE(cameras, nullptr);
  EXPECT_EQ(cameras->getCount(), 0);
  cameras->release();
  engine_->queryInterface(ParameterStore, &out);
  IStringHolder* value = nullptr;
  EXPECT_EQ(static_cast<IParameterStore*>(out)->op13("k", value), 0);
  ASSERT_NE(value, nullptr);
  value->release();
  engine_->queryInterface(LocalSpatialAudioEngine, &out);
  EXPECT_EQ(static_cast<ILocalSpatialAudioEngine*>(out)->setMaxAudioRecvCount(3), 0);
  EXPECT_EQ(engine_->queryInterface(MediaEngine, nullptr), 0);
}

// ---------------------------------------------------------------------------
// Fixed answers

TEST_F(FakeEngineTest, FixedAnswers) {
  int build = 77;
  EXPECT_STREQ(engine_->getVersion(&build), "v1");
  EXPECT_EQ(build, 77);
  EXPECT_STREQ(engine_->getErrorDescription(-7), "fatal");
  EXPECT_STREQ(engine_->getErrorDescription(0), "fatal");
  EXPECT_EQ(engine_->createCustomVideoTrack(), 1u);
  EXPECT_EQ(engine_->createCustomEncodedVideoTrack(SenderOptions()), 1u);
  EXPECT_EQ(engine_->getConnectionState(), 1);
  EXPECT_EQ(engine_->getConnectionStateEx(RtcConnection()), 1);
  EXPECT_EQ(engine_->getNtpWallTimeInMs(), 1u);
  EXPECT_TRUE(engine_->isFeatureAvailableOnDevice(3));
  EXPECT_EQ(engine_->getScreenCaptureSources(Size(), Size(), true), nullptr);
  EXPECT_EQ(engine_->getCurrentMonotonicTimeInMs(), 0);
  EXPECT_EQ(engine_->enableVideo(), 0);
  EXPECT_EQ(engine_->joinChannel("token", "channel", "info", 7u), 0);
  EXPECT_EQ(engine_->writeLog(2, "%s %d", "x", 1), 0);
}

// Operations that the fake does not list leave their out-parameters alone.
TEST_F(FakeEngineTest, DefaultOperationsWriteNoOutParameter) {
  int volume = 42;
  EXPECT_EQ(engine_->getAudioMixingPlayoutVolume(), 0);
  void* out = nullptr;
  engine_->queryInterface(AudioDeviceManager, &out);
  EXPECT_EQ(static_cast<IAudioDeviceManager*>(out)->getPlaybackDeviceVolume(&volume), 0);
  EXPECT_EQ(volume, 42);
  char id[16] = "preset";
  EXPECT_EQ(static_cast<IAudioDeviceManager*>(out)->getPlaybackDevice(id), 0);
  EXPECT_STREQ(id, "preset");
  RefPtr<IMediaPlayer> player = engine_->createMediaPlayer();
  int64_t duration = 9;
  EXPECT_EQ(player->getDuration(duration), 0);
  EXPECT_EQ(duration, 9);
  bool muted = true;
  EXPECT_EQ(player->getMute(muted), 0);
  EXPECT_TRUE(muted);
}

// ---------------------------------------------------------------------------
// Handlers and observers

// Registrations add, as the SDK's do: the newest handler is the one reached,
// and taking it out leaves the one before.
TEST_F(FakeEngineTest, EngineEventHandlersAreAddedByInitializeAndRegistration) {
  EXPECT_EQ(engine_->getIRtcEngineEventHandler(), nullptr);
  RtcEngineContext context;
  context.eventHandler = fakeHandler<IRtcEngineEventHandler>(1);
  EXPECT_EQ(engine_->initialize(context), 0);
  EXPECT_EQ(engine_->getIRtcEngineEventHandler(), fakeHandler<IRtcEngineEventHandler>(1));
  EXPECT_FALSE(engine_->registerEventHandler(fakeHandler<IRtcEngineEventHandler>(2)));
  EXPECT_EQ(engine_->getIRtcEngineEventHandler(), fakeHandler<IRtcEngineEventHandler>(2));
  // Registered again, a handler becomes the newest; it is listed once.
  engine_->registerEventHandler(fakeHandler<IRtcEngineEventHandler>(1));
  EXPECT_EQ(engine_->getIRtcEngineEventHandler(), fakeHandler<IRtcEngineEventHandler>(1));
  engine_->unregisterEventHandler(fakeHandler<IRtcEngineEventHandler>(1));
  EXPECT_EQ(engine_->getIRtcEngineEventHandler(), fakeHandler<IRtcEngineEventHandler>(2));
  // Neither a handler nobody registered nor a context without one takes any out.
  EXPECT_FALSE(engine_->unregisterEventHandler(fakeHandler<IRtcEngineEventHandler>(3)));
  context.eventHandler = nullptr;
  engine_->initialize(context);
  EXPECT_EQ(engine_->getIRtcEngineEventHandler(), fakeHandler<IRtcEngineEventHandler>(2));
  engine_->unregisterEventHandler(fakeHandler<IRtcEngineEventHandler>(2));
  EXPECT_EQ(engine_->getIRtcEngineEventHandler(), nullptr);
}

TEST_F(FakeEngineTest, ObserversAreStoredAndCleared) {
  EXPECT_EQ(engine_->registerAudioEncodedFrameObserver(AudioEncodedFrameObserverConfig(),
                                                       fakeHandler<IAudioEncodedFrameObserver>(1)),
            0);
  EXPECT_EQ(engine_->getIAudioEncodedFrameObserver(), fakeHandler<IAudioEncodedFrameObserver>(1));

  EXPECT_EQ(engine_->registerAudioEncodedFrameObserver(AudioEncodedFrameObserverConfig(), nullptr), 0);
  EXPECT_EQ(engine_->getIAudioEncodedFrameObserver(), nullptr);

  // Spectrum and metadata observers are added and taken back by name: one
  // that names another observer takes nothing back.
  EXPECT_EQ(engine_->registerAudioSpectrumObserver(fakeHandler<IAudioSpectrumObserver>(2)), 0);
  EXPECT_EQ(engine_->getIAudioSpectrumObserver(), fakeHandler<IAudioSpectrumObserver>(2));
  EXPECT_EQ(engine_->unregisterAudioSpectrumObserver(fakeHandler<IAudioSpectrumObserver>(9)), 0);
  EXPECT_EQ(engine_->getIAudioSpectrumObserver(), fakeHandler<IAudioSpectrumObserver>(2));
  EXPECT_EQ(engine_->unregisterAudioSpectrumObserver(fakeHandler<IAudioSpectrumObserver>(2)), 0);
  EXPECT_EQ(engine_->getIAudioSpectrumObserver(), nullptr);

  EXPECT_EQ(engine_->registerMediaMetadataObserver(fakeHandler<IMetadataObserver>(3), 0), 0);
  EXPECT_EQ(engine_->getIMetadataObserver(), fakeHandler<IMetadataObserver>(3));
  EXPECT_EQ(engine_->unregisterMediaMetadataObserver(fakeHandler<IMetadataObserver>(9), 5), 0);
  EXPECT_EQ(engine_->getIMetadataObserver(), fakeHandler<IMetadataObserver>(3));
  EXPECT_EQ(engine_->unregisterMediaMetadataObserver(fakeHandler<IMetadataObserver>(3), 0), 0);
  EXPECT_EQ(engine_->getIMetadataObserver(), nullptr);

  EXPECT_EQ(engine_->startDirectCdnStreaming(fakeHandler<IDirectCdnStreamingEventHandler>(4), "rtmp://x",
                                             DirectCdnStreamingMediaOptions()),
            0);
  EXPECT_EQ(engine_->getDirectCdnStreamingEventHandler(), fakeHandler<IDirectCdnStreamingEventHandler>(4));
}

// ---------------------------------------------------------------------------
// Players, recorder, string holders

TEST_F(FakeEngineTest, MediaPlayersAreNumberedAndTheNewestIsReachable) {
  EXPECT_EQ(engine_->getFirstMediaPlayer(), nullptr);
  RefPtr<IMediaPlayer> first = engine_->createMediaPlayer();
  RefPtr<IMediaPlayer> second = engine_->createMediaPlayer();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->getMediaPlayerId(), 1);
  EXPECT_EQ(second->getMediaPlayerId(), 2);
  EXPECT_EQ(engine_->getFirstMediaPlayer(), second.get());
  EXPECT_EQ(engine_->destroyMediaPlayer(second), 0);
  EXPECT_EQ(engine_->getFirstMediaPlayer(), second.get());
  EXPECT_EQ(engine_->createMediaPlayer()->getMediaPlayerId(), 3);
}

// The engine keeps only the newest player; an older one lives exactly as long
// as its holders, and the newest one outlives the engine for its holders.
TEST(FakeEnginePlayerLifetime, PlayersLiveWhileReferenced) {
  std::unique_ptr<FakeIRtcEngine> engine(new FakeIRtcEngine());
  RefPtr<IMediaPlayer> older = engine->createMediaPlayer();
  RefPtr<IMediaPlayer> newest = engine->createMediaPlayer();
  EXPECT_TRUE(older->HasReferences());
  engine.reset();
  EXPECT_EQ(newest->getMediaPlayerId(), 2);
  EXPECT_EQ(older->getMediaPlayerId(), 1);
  // The last holders let go here; the leak checker of the sanitizer build
  // reports any player left behind.
}

// The trigger centre reads the newest player on its own thread while a test
// may be creating the next one; each player created here has no holder but
// the engine, so a reader that takes its reference too late touches a freed
// player (the sanitizer build reports it).
TEST_F(FakeEngineTest, TheNewestPlayerCanBeHeldWhileOthersAreCreated) {
  constexpr int kPlayers = 2000;
  std::thread creator([this] {
    for (int i = 0; i < kPlayers; ++i) engine_->createMediaPlayer();
  });
  int lastSeen = 0;
  bool ordered = true;
  while (lastSeen < kPlayers) {
    RefPtr<FakeIMediaPlayer> player = engine_->holdFirstMediaPlayer();
    if (!player) continue;
    const int id = player->getMediaPlayerId();
    ordered = ordered && id >= lastSeen;
    lastSeen = id;
  }
  creator.join();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(engine_->holdFirstMediaPlayer().get(), engine_->getFirstMediaPlayer());
}

TEST_F(FakeEngineTest, RecorderIsTheSameObjectEveryTime) {
  RefPtr<IMediaRecorder> a = engine_->createMediaRecorder(RecorderStreamInfo());
  RefPtr<IMediaRecorder> b = engine_->createMediaRecorder(RecorderStreamInfo());
  ASSERT_TRUE(a);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(engine_->destroyMediaRecorder(a), 0);
  EXPECT_EQ(b->setMediaRecorderObserver(fakeHandler<IMediaRecorderObserver>(5)), 0);
  EXPECT_EQ(engine_->clientObjects()->recorder->getIMediaRecorderObserver(), fakeHandler<IMediaRecorderObserver>(5));
}

TEST_F(FakeEngineTest, StringReturningOperationsFillTheSlot) {
  IStringHolder* slot = nullptr;
  EXPECT_EQ(engine_->getCallId(slot), 0);
  ASSERT_NE(slot, nullptr);
  EXPECT_FALSE(slot->empty());
  EXPECT_STREQ(slot->c_str(), "123");
  EXPECT_STREQ(slot->data(), "123");
  EXPECT_EQ(slot->length(), 3u);
  EXPECT_EQ(slot->clone(), nullptr);
  velmo::tovu::json text;
  writeStringHolderText(text, slot);
  EXPECT_EQ(text, "123");
  // Refilling a slot releases the holder it replaces: the sanitizer build
  // reports a leak otherwise, and the slot owner's release frees the last.
  EXPECT_EQ(engine_->uploadLogFile(slot), 0);
  EXPECT_EQ(engine_->getCallIdEx(slot, RtcConnection()), 0);
  ASSERT_NE(slot, nullptr);
  StringHolderPtr owner(slot);
  EXPECT_STREQ(owner->c_str(), "123");
}

}  // namespace
