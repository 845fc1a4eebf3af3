// The fake sub-objects: what they keep, what they answer and how long the
// objects they hand out live.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fake_rtc_engine.h"
#include "fake_rtc_engine_factory.h"

namespace {

using namespace velmo::rtc;

// Makes a distinct, non-null, 64-byte-aligned pointer from a small number, such as 3 giving
// address 192, so that a test can tell registered objects apart; this file only compares these
// pointers and never calls through them.
template <typename T>
T* fakeHandler(uintptr_t n) {
  return reinterpret_cast<T*>(n * 64);
}

// Each of the four observer slots starts null, a registration answers 0 and the getter hands back
// exactly that pointer, and registering nullptr clears the slot again.
TEST(FakeMediaEngine, ObserversStartNullAndNullUnregisters) {
  FakeIMediaEngine engine;
  EXPECT_EQ(engine.getIAudioFrameObserver(), nullptr);
  EXPECT_EQ(engine.getIVideoFrameObserver(), nullptr);
  EXPECT_EQ(engine.getIVideoEncodedFrameObserver(), nullptr);
  EXPECT_EQ(engine.getIFaceInfoObserver(), nullptr);

  EXPECT_EQ(engine.registerAudioFrameObserver(fakeHandler<IAudioFrameObserver>(1)), 0);
  EXPECT_EQ(engine.registerVideoFrameObserver(fakeHandler<IVideoFrameObserver>(2)), 0);
  EXPECT_EQ(engine.registerVideoEncodedFrameObserver(fakeHandler<IVideoEncodedFrameObserver>(3)), 0);
  EXPECT_EQ(engine.registerFaceInfoObserver(fakeHandler<IFaceInfoObserver>(4)), 0);
  EXPECT_EQ(engine.getIAudioFrameObserver(), fakeHandler<IAudioFrameObserver>(1));
  EXPECT_EQ(engine.getIVideoFrameObserver(), fakeHandler<IVideoFrameObserver>(2));
  EXPECT_EQ(engine.getIVideoEncodedFrameObserver(), fakeHandler<IVideoEncodedFrameObserver>(3));
  EXPECT_EQ(engine.getIFaceInfoObserver(), fakeHandler<IFaceInfoObserver>(4));

  engine.registerAudioFrameObserver(nullptr);
  engine.registerVideoFrameObserver(nullptr);
  engine.registerVideoEncodedFrameObserver(nullptr);
  engine.registerFaceInfoObserver(nullptr);
  EXPECT_EQ(engine.getIAudioFrameObserver(), nullptr);
  EXPECT_EQ(engine.getIVideoFrameObserver(), nullptr);
  EXPECT_EQ(engine.getIVideoEncodedFrameObserver(), nullptr);
  EXPECT_EQ(engine.getIFaceInfoObserver(), nullptr);
}

// A custom audio track always gets id 1, while pulling a frame and adding a renderer answer 0
// without touching any observer slot.
TEST(FakeMediaEngine, AnswersOneTrackAndZeroElsewhere) {
  FakeIMediaEngine engine;
  EXPECT_EQ(engine.createCustomAudioTrack(0, CustomAudioTrackConfig()), 1u);
  EXPECT_EQ(engine.pullAudioFrame(nullptr), 0);
  EXPECT_EQ(engine.addVideoFrameRenderer(fakeHandler<IVideoFrameObserver>(1)), 0);
  EXPECT_EQ(engine.getIVideoFrameObserver(), nullptr);  // a renderer is not kept
  // release is called on an engine held on the stack, so the test relies on it not freeing the
  // object.
  engine.release();
}

TEST(FakeMediaPlayer, KeepsWhatIsRegisteredUntilUnregistered) {
  // The id passed to the constructor is what getMediaPlayerId answers; the version and source
  // getters answer empty strings rather than null, since EXPECT_STREQ would fail on null.
  RefPtr<FakeIMediaPlayer> player(new FakeIMediaPlayer(7));
  EXPECT_EQ(player->getMediaPlayerId(), 7);
  EXPECT_STREQ(player->getPlayerSdkVersion(), "");
  EXPECT_STREQ(player->getPlaySrc(), "");

  // Opening with a media source keeps that source's provider as the player's data provider.
  MediaSource source;
  source.provider = fakeHandler<IMediaPlayerCustomDataProvider>(1);
  EXPECT_EQ(player->openWithMediaSource(source), 0);
  EXPECT_EQ(player->getIMediaPlayerCustomDataProvider(), fakeHandler<IMediaPlayerCustomDataProvider>(1));

  EXPECT_EQ(player->registerPlayerSourceObserver(fakeHandler<IMediaPlayerSourceObserver>(2)), 0);
  EXPECT_EQ(player->getIMediaPlayerSourceObserver(), fakeHandler<IMediaPlayerSourceObserver>(2));
  // Unregistering a different pointer (9, not 2) still clears the slot, because the fake does not
  // compare the argument with what it holds.
  EXPECT_EQ(player->unregisterPlayerSourceObserver(fakeHandler<IMediaPlayerSourceObserver>(9)), 0);
  EXPECT_EQ(player->getIMediaPlayerSourceObserver(), nullptr);

  // The extra argument (1) changes nothing that can be seen, a later registration without it
  // replaces the first, and unregistering nullptr clears the slot.
  EXPECT_EQ(player->registerAudioFrameObserver(fakeHandler<IAudioPcmFrameSink>(3), 1), 0);
  EXPECT_EQ(player->getIAudioFrameObserver(), fakeHandler<IAudioPcmFrameSink>(3));
  EXPECT_EQ(player->registerAudioFrameObserver(fakeHandler<IAudioPcmFrameSink>(4)), 0);
  EXPECT_EQ(player->getIAudioFrameObserver(), fakeHandler<IAudioPcmFrameSink>(4));
  EXPECT_EQ(player->unregisterAudioFrameObserver(nullptr), 0);
  EXPECT_EQ(player->getIAudioFrameObserver(), nullptr);

  EXPECT_EQ(player->registerVideoFrameObserver(fakeHandler<IMediaPlayerVideoFrameObserver>(5)), 0);
  EXPECT_EQ(player->getIVideoFrameObserver(), fakeHandler<IMediaPlayerVideoFrameObserver>(5));
  EXPECT_EQ(player->unregisterVideoFrameObserver(nullptr), 0);
  EXPECT_EQ(player->getIVideoFrameObserver(), nullptr);

  // The interval of 100 is accepted but cannot be read back; only the observer pointer is kept.
  EXPECT_EQ(player->registerMediaPlayerAudioSpectrumObserver(fakeHandler<IAudioSpectrumObserver>(6), 100), 0);
  EXPECT_EQ(player->getIAudioSpectrumObserver(), fakeHandler<IAudioSpectrumObserver>(6));
  EXPECT_EQ(player->unregisterMediaPlayerAudioSpectrumObserver(nullptr), 0);
  EXPECT_EQ(player->getIAudioSpectrumObserver(), nullptr);
}

// Counting as a RefPtr relies on it: the Release that drops the last
// reference frees the object; one without a reference frees nothing.
TEST(FakeRefCounting, LastReleaseFreesAndStrayReleasesAreIgnored) {
  // Created without a RefPtr, so the count starts at zero and HasReferences is false.
  FakeIMediaPlayer* player = new FakeIMediaPlayer(1);
  EXPECT_FALSE(player->HasReferences());
  EXPECT_EQ(player->Release(), 0);  // no reference yet: ignored, still alive
  player->AddRef();
  player->AddRef();
  EXPECT_TRUE(player->HasReferences());
  // With two AddRefs the count is 2, and Release answers the remaining count, here 1, while the
  // object stays usable.
  EXPECT_EQ(player->Release(), 1);
  EXPECT_TRUE(player->HasReferences());
  EXPECT_EQ(player->getMediaPlayerId(), 1);
  // The last Release answers 0 and frees the player, so nothing may touch player after this line.
  EXPECT_EQ(player->Release(), 0);  // freed; the sanitizer build checks both ways
}

// initialize takes its handler from the configuration, a later registration replaces it, and
// unregisterEventHandler clears it without needing an argument.
TEST(FakeMusicContentCenter, HandlerFromInitializeAndRegistration) {
  FakeIMusicContentCenter centre;
  EXPECT_EQ(centre.getIMusicContentCenterEventHandler(), nullptr);
  MusicContentCenterConfiguration configuration;
  configuration.eventHandler = fakeHandler<IMusicContentCenterEventHandler>(1);
  EXPECT_EQ(centre.initialize(configuration), 0);
  EXPECT_EQ(centre.getIMusicContentCenterEventHandler(), fakeHandler<IMusicContentCenterEventHandler>(1));
  EXPECT_EQ(centre.registerEventHandler(fakeHandler<IMusicContentCenterEventHandler>(2)), 0);
  EXPECT_EQ(centre.getIMusicContentCenterEventHandler(), fakeHandler<IMusicContentCenterEventHandler>(2));
  EXPECT_EQ(centre.unregisterEventHandler(), 0);
  EXPECT_EQ(centre.getIMusicContentCenterEventHandler(), nullptr);
  centre.release();
}

// Media players and music players draw their ids from one engine counter: the media player gets 1
// and the music players get 2 and 3.
TEST(FakeMusicContentCenter, PlayersOfBothKindsShareTheEnginesNumbers) {
  FakeIRtcEngine engine;
  RefPtr<IMediaPlayer> mediaPlayer = engine.createMediaPlayer();
  RefPtr<IMusicPlayer> first = engine.clientObjects()->musicContentCenter.createMusicPlayer();
  RefPtr<IMusicPlayer> second = engine.clientObjects()->musicContentCenter.createMusicPlayer();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(mediaPlayer->getMediaPlayerId(), 1);
  EXPECT_EQ(first->getMediaPlayerId(), 2);
  EXPECT_EQ(second->getMediaPlayerId(), 3);
  EXPECT_STREQ(first->getPlaySrc(), "");
  EXPECT_STREQ(first->getPlayerSdkVersion(), "");
  // The music-player calls (open with song code 5 at position 0, play mode, source observer) all
  // answer 0.
  EXPECT_EQ(first->open(int64_t{5}, int64_t{0}), 0);
  EXPECT_EQ(first->setPlayMode(1), 0);
  EXPECT_EQ(first->registerPlayerSourceObserver(fakeHandler<IMediaPlayerSourceObserver>(1)), 0);
  EXPECT_EQ(engine.clientObjects()->musicContentCenter.destroyMusicPlayer(first), 0);
  // Only the engine's own players are reachable for triggers.
  EXPECT_EQ(engine.getFirstMediaPlayer(), mediaPlayer.get());
  // Destroying player 2 frees no number, so the counter goes on from 3 to 4 and ids are never
  // reused.
  EXPECT_EQ(engine.createMediaPlayer()->getMediaPlayerId(), 4);
}

// Every request call takes requestId by reference; the first fills the empty slot with a holder
// whose text is "123".
TEST(FakeMusicContentCenter, RequestIdsAndSongCodes) {
  FakeIMusicContentCenter centre;
  IStringHolder* requestId = nullptr;
  EXPECT_EQ(centre.getMusicCharts(requestId), 0);
  IStringHolder* first = requestId;
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->c_str(), "123");
  EXPECT_EQ(centre.searchMusic(requestId, "song", 1, 10, nullptr), 0);
  EXPECT_EQ(centre.getMusicCollectionByMusicChartId(requestId, 1, 1, 10, nullptr), 0);
  EXPECT_EQ(centre.preload(requestId, int64_t{5}), 0);
  EXPECT_EQ(centre.getLyric(requestId, 5, 0), 0);
  EXPECT_EQ(centre.getSongSimpleInfo(requestId, 5), 0);
  // The holder left in requestId after the last call is released here, once.
  ASSERT_NE(requestId, nullptr);
  requestId->release();

  // Any song code maps to internal code 10, checked for zero, a negative value and 2^40 =
  // 1099511627776; the preset 99 shows the output is actually written.
  for (int64_t code : {int64_t{0}, int64_t{-3}, int64_t{1} << 40}) {
    int64_t internal = 99;
    EXPECT_EQ(centre.getInternalSongCode(code, nullptr, internal), 0);
    EXPECT_EQ(internal, 10);
  }
  // A null cache array is accepted and the count is left as given, so 4 stays 4.
  int32_t count = 4;
  EXPECT_EQ(centre.getCaches(nullptr, &count), 0);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(centre.preload(int64_t{5}, "{}"), 0);
}

// As with the player, unregistering a pointer other than the one held (2, not 1) still clears the
// slot; triggering a transcode answers 0.
TEST(FakeTranscoder, StoresAndClearsItsObserver) {
  RefPtr<FakeIH265Transcoder> transcoder(new FakeIH265Transcoder());
  EXPECT_EQ(transcoder->getIH265TranscoderObserver(), nullptr);
  EXPECT_EQ(transcoder->registerTranscoderObserver(fakeHandler<IH265TranscoderObserver>(1)), 0);
  EXPECT_EQ(transcoder->getIH265TranscoderObserver(), fakeHandler<IH265TranscoderObserver>(1));
  EXPECT_EQ(transcoder->unregisterTranscoderObserver(fakeHandler<IH265TranscoderObserver>(2)), 0);
  EXPECT_EQ(transcoder->getIH265TranscoderObserver(), nullptr);
  EXPECT_EQ(transcoder->triggerTranscode("t", "c", 1u), 0);
}

// Collections belong to the caller: each enumeration makes a new one, and
// its release frees it (the sanitizer build would report a leak otherwise).
TEST(FakeDeviceManagers, EveryEnumerationMakesANewEmptyCollection) {
  // Every enumeration allocates a new, empty collection (so a and b differ), and the caller must
  // release each one.
  RefPtr<FakeIAudioDeviceManager> audio(new FakeIAudioDeviceManager());
  IAudioDeviceCollection* a = audio->enumeratePlaybackDevices();
  IAudioDeviceCollection* b = audio->enumeratePlaybackDevices();
  IAudioDeviceCollection* c = audio->enumerateRecordingDevices();
  ASSERT_TRUE(a && b && c);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->getCount(), 0);
  EXPECT_EQ(b->getCount(), 0);
  EXPECT_EQ(c->getCount(), 0);
  // getDefaultDevice answers 0 but writes nothing, so the preset "n" survives the call.
  char name[16] = "n", type[16] = "t", id[16] = "i";
  EXPECT_EQ(a->getDefaultDevice(name, type, id), 0);
  EXPECT_STREQ(name, "n");
  a->release();
  b->release();
  c->release();

  FakeIVideoDeviceManager video;
  IVideoDeviceCollection* d = video.enumerateVideoDevices();
  IVideoDeviceCollection* e = video.enumerateVideoDevices();
  ASSERT_TRUE(d && e);
  EXPECT_NE(d, e);
  EXPECT_EQ(d->getCount(), 0);
  d->release();
  e->release();
  // release does not end a stack-held manager: enumeration still works afterwards and still hands
  // out collections that the caller owns.
  video.release();  // the engine's to end, not the caller's
  IVideoDeviceCollection* after = video.enumerateVideoDevices();
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->getCount(), 0);
  after->release();
}

// The recording volume starts at 0 and keeps what is set, and a null out-pointer is accepted; the
// playback volume is discarded, and its getter leaves the caller's 31 untouched.
TEST(FakeDeviceManagers, RecordingVolumeIsKeptPlaybackVolumeIsNot) {
  RefPtr<FakeIAudioDeviceManager> audio(new FakeIAudioDeviceManager());
  int volume = -1;
  EXPECT_EQ(audio->getRecordingDeviceVolume(&volume), 0);
  EXPECT_EQ(volume, 0);
  EXPECT_EQ(audio->setRecordingDeviceVolume(55), 0);
  EXPECT_EQ(audio->getRecordingDeviceVolume(&volume), 0);
  EXPECT_EQ(volume, 55);
  EXPECT_EQ(audio->getRecordingDeviceVolume(nullptr), 0);
  EXPECT_EQ(audio->setPlaybackDeviceVolume(80), 0);
  int playback = 31;
  EXPECT_EQ(audio->getPlaybackDeviceVolume(&playback), 0);
  EXPECT_EQ(playback, 31);
  // release does not free the manager; the RefPtr still owns it, so the next call is valid.
  audio->release();  // how a wrapper gives it back: the object stays
  EXPECT_EQ(audio->getRecordingDeviceVolume(&volume), 0);
}

// op13 puts a holder in an empty slot, and the later string operations reuse that slot, which ends
// up reading "123"; it is freed once.
TEST(FakeParameterStore, StringOperationsFillTheirSlot) {
  RefPtr<FakeIParameterStore> store(new FakeIParameterStore());
  IStringHolder* slot = nullptr;
  EXPECT_EQ(store->op13("k", slot), 0);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(store->op14("k", slot), 0);
  EXPECT_EQ(store->op15("k", "args", slot), 0);
  EXPECT_EQ(store->op17("k", slot), 0);
  EXPECT_STREQ(slot->c_str(), "123");
  slot->release();
  EXPECT_EQ(store->op02("k", "v"), 0);
  store->op01();
}

// Every call gives back the same non-null manager, so the test must not free it; the setters
// answer 0 even for 2^33 = 8589934592 bytes, getCacheDir leaves the buffer unchanged, and every
// count and size answers 0.
TEST(FakeCacheManager, OneStaticObjectAnsweringZero) {
  IMediaPlayerCacheManager* manager = getMediaPlayerCacheManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(getMediaPlayerCacheManager(), manager);
  EXPECT_EQ(manager->setCacheDir("/tmp"), 0);
  EXPECT_EQ(manager->setMaxCacheFileSize(int64_t{1} << 33), 0);
  char path[32] = "untouched";
  EXPECT_EQ(manager->getCacheDir(path, static_cast<int>(sizeof path)), 0);
  EXPECT_STREQ(path, "untouched");
  EXPECT_EQ(manager->getMaxCacheFileCount(), 0);
  EXPECT_EQ(manager->getMaxCacheFileSize(), 0);
  EXPECT_EQ(manager->getCacheFileCount(), 0);
}

}  // namespace
