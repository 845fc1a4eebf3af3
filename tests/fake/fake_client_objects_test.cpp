// Each client of the fake engine has a media engine, a recorder, a
// transcoder and a music content centre of its own, where two debug engines
// would otherwise share one; client 0 has one set shared by everything made
// without a client. Forgetting a client drops its objects and what it
// registered, and leaves the other clients' alone.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>

#include "bridges/AudioEncodedFrameObserver.h"
#include "bridges/AudioSpectrumObserver.h"
#include "bridges/DirectCdnStreamingEventHandler.h"
#include "bridges/MetadataObserver.h"
#include "bridges/RtcEngineEventHandler.h"
#include "bridges/media_audio_frame_observer.h"
#include "fake_rtc_engine.h"
#include "fake_test_support.h"
#include "gen/H265TranscoderObserver.h"
#include "gen/MediaPlayerSourceObserverGen.h"
#include "gen/MediaRecorderObserverGen.h"
#include "gen/MusicContentCenterEventHandlerGen.h"
#include "tovu_call.h"
#include "tovu_json.h"
#include "velmo_tovu.h"
#include "velmo_tovu_debug.h"

namespace fake_client_objects_test {
namespace {

using namespace velmo::rtc;
namespace bridge = velmo::tovu::rtc;

// What `client` is answered: its media engine, centre, transcoder and recorder.
std::array<void*, 4> objectsSeenBy(FakeIRtcEngine& engine, uint64_t client) {
  FakeClientScope scope(client);
  std::array<void*, 4> seen{};
  engine.queryInterface(MediaEngine, &seen[0]);
  engine.queryInterface(MusicContentCenter, &seen[1]);
  engine.queryInterface(H265Transcoder, &seen[2]);
  seen[3] = engine.createMediaRecorder(RecorderStreamInfo()).get();
  return seen;
}

TEST(FakeClientObjects, EachClientHasItsOwnAndClientZeroOneSharedSet) {
  FakeIRtcEngine engine;
  const uint64_t a = newFakeClient();
  const uint64_t b = newFakeClient();
  const std::array<void*, 4> zero = objectsSeenBy(engine, 0);
  const std::array<void*, 4> ofA = objectsSeenBy(engine, a);
  const std::array<void*, 4> ofB = objectsSeenBy(engine, b);
  const char* kinds[] = {"media engine", "music content centre", "transcoder", "recorder"};
  for (size_t i = 0; i < zero.size(); ++i) {
    SCOPED_TRACE(kinds[i]);
    EXPECT_NE(zero[i], nullptr);
    EXPECT_NE(ofA[i], nullptr);
    EXPECT_NE(ofA[i], ofB[i]);
    EXPECT_NE(ofA[i], zero[i]);
    EXPECT_NE(ofB[i], zero[i]);
  }
  // Asked again, each client gets the same set.
  EXPECT_EQ(objectsSeenBy(engine, 0), zero);
  EXPECT_EQ(objectsSeenBy(engine, a), ofA);
}

// Counts the events it hears.
class Hook : public velmo::tovu::TovuEventHandler {
 public:
  void onEvent(EventParam*) override { calls.fetch_add(1); }
  std::atomic<int> calls{0};
};

// One client's bridges on every slot of the engine kept per client and of
// its own objects, and on its newest player. (The engine's audio encoded frame
// slot holds one observer for all clients.)
struct ClientBridges {
  explicit ClientBridges(uint64_t id) : client(id) {
    for (velmo::tovu::EventHandlerList* list : std::initializer_list<velmo::tovu::EventHandlerList*>{
             &engineHandler, &metadata, &spectrum, &cdn, &source, &audio, &recorder, &transcoder, &music}) {
      list->addEventHandler(&hook);
    }
  }
  void attach(FakeIRtcEngine& engine) {
    FakeClientScope scope(client);
    engine.registerEventHandler(&engineHandler);
    engine.registerMediaMetadataObserver(&metadata, 0);
    engine.registerAudioSpectrumObserver(&spectrum);
    engine.startDirectCdnStreaming(&cdn, "url", DirectCdnStreamingMediaOptions());
    engine.createMediaPlayer()->registerPlayerSourceObserver(&source);
    std::shared_ptr<FakeClientObjects> objects = engine.clientObjects();
    objects->mediaEngine.registerAudioFrameObserver(&audio);
    objects->recorder->setMediaRecorderObserver(&recorder);
    objects->transcoder->registerTranscoderObserver(&transcoder);
    objects->musicContentCenter.registerEventHandler(&music);
  }

  const uint64_t client;
  bridge::RtcEngineEventHandler engineHandler;
  bridge::MetadataObserver metadata{nullptr};
  bridge::AudioSpectrumObserver spectrum{0};
  bridge::DirectCdnStreamingEventHandler cdn;
  bridge::MediaPlayerSourceObserverGen source;
  bridge::AudioFrameObserver audio;
  bridge::MediaRecorderObserverGen recorder;
  bridge::H265TranscoderObserver transcoder;
  bridge::MusicContentCenterEventHandlerGen music;
  Hook hook;
};

// One event per slot that ClientBridges fills.
const char* const kEvents[] = {
    "RtcEngineEventHandler_onConnectionLost",
    "MetadataObserver_onMetadataReceived_cb7661d",
    "AudioSpectrumObserver_onLocalAudioSpectrum_5822fed",
    "DirectCdnStreamingEventHandler_onDirectCdnStreamingStateChanged_40f1fa3",
    "MediaPlayerSourceObserver_onCompleted",
    "AudioFrameObserver_onRecordAudioFrame_4c8de15",
    "MediaRecorderObserver_onRecorderStateChanged_c38849f",
    "H265TranscoderObserver_onQueryChannel_31ba3df",
    "MusicContentCenterEventHandler_onPreLoadEvent_20170bc",
};

int fireAs(FakeIRtcEngine& engine, uint64_t client, const char* event) {
  FakeClientScope scope(client);
  return fake_test::fireOn(engine, event);
}

TEST(FakeClientObjects, AForgottenClientLeavesNothingBehindAndTheOthersKeepTheirs) {
  FakeIRtcEngine engine;
  ClientBridges gone(newFakeClient());
  ClientBridges staying(newFakeClient());
  gone.attach(engine);
  staying.attach(engine);
  for (const char* event : kEvents) EXPECT_EQ(fireAs(engine, gone.client, event), TOVU_OK) << event;
  ASSERT_EQ(gone.hook.calls.load(), static_cast<int>(std::size(kEvents)));

  engine.forgetClient(gone.client);
  {
    FakeClientScope scope(gone.client);
    EXPECT_EQ(engine.findClientObjects(), nullptr);
    EXPECT_EQ(engine.getFirstMediaPlayer(), nullptr);
    EXPECT_EQ(engine.getIRtcEngineEventHandler(), nullptr);
    EXPECT_EQ(engine.getIMetadataObserver(), nullptr);
    EXPECT_EQ(engine.getIAudioSpectrumObserver(), nullptr);
    EXPECT_EQ(engine.getDirectCdnStreamingEventHandler(), nullptr);
  }
  for (const char* event : kEvents) {
    EXPECT_EQ(fireAs(engine, gone.client, event), TOVU_ERR_NOT_AVAILABLE) << event;
    EXPECT_EQ(fireAs(engine, staying.client, event), TOVU_OK) << event;
  }
  EXPECT_EQ(gone.hook.calls.load(), static_cast<int>(std::size(kEvents)));
  EXPECT_EQ(staying.hook.calls.load(), static_cast<int>(std::size(kEvents)));
  // With no client, the engine's own slots answer the newest registration
  // left: the staying client's.
  EXPECT_EQ(engine.getIRtcEngineEventHandler(), &staying.engineHandler);
}

// ---------------------------------------------------------------------------
// Two debug engines on the fake engine, from the C surface

int g_heard[2];
void onFirst(EventParam*) { ++g_heard[0]; }
void onSecond(EventParam*) { ++g_heard[1]; }

std::string answerOf(void* engine, const char* api, const std::string& params, void* handler = nullptr) {
  const tovu_test::CallReply reply = tovu_test::callTovuApi(engine, api, params, handler);
  EXPECT_EQ(reply.code, TOVU_OK) << api;
  return reply.text;
}

std::string recorderOf(void* engine) {
  const velmo::tovu::json answer =
      velmo::tovu::json::parse(answerOf(engine, "RtcEngine_createMediaRecorder_f779617", R"({"info":{"channelId":"c"}})"));
  return velmo::tovu::json{{"nativeHandle", answer.value("result", std::string())}}.dump();
}

int fireThrough(void* engine) {
  EventParam param{};
  param.event = "MediaRecorderObserver_onRecorderStateChanged_c38849f";
  param.data = "{}";
  param.data_size = 2;
  return TriggerEventWithFakeApiEngine(engine, &param);
}

// Each debug engine's recorder is its own: one engine making its recorder
// again takes its own handler off, never the other engine's, and the fake
// calls no bridge the library has freed (the sanitizer build would tell).
TEST(FakeClientObjects, DebugEnginesRecordersAreTheirOwn) {
  g_heard[0] = g_heard[1] = 0;
  CEventHandler firstCallbacks{onFirst};
  CEventHandler secondCallbacks{onSecond};
  void* handlers[2] = {CreateTovuEventHandler(&firstCallbacks), CreateTovuEventHandler(&secondCallbacks)};
  void* engines[2] = {CreateDebugApiEngine(), CreateDebugApiEngine()};
  ASSERT_TRUE(engines[0] && engines[1]);
  for (int i = 0; i < 2; ++i) {
    answerOf(engines[i], "MediaRecorder_setMediaRecorderObserver_e1f7340", recorderOf(engines[i]), handlers[i]);
  }
  EXPECT_EQ(fireThrough(engines[0]), TOVU_OK);
  EXPECT_EQ(fireThrough(engines[1]), TOVU_OK);
  EXPECT_EQ(g_heard[0], 1);
  EXPECT_EQ(g_heard[1], 1);

  // Made again, the first engine's recorder has its handlers off.
  recorderOf(engines[0]);
  fireThrough(engines[0]);
  EXPECT_EQ(fireThrough(engines[1]), TOVU_OK);
  EXPECT_EQ(g_heard[0], 1);
  EXPECT_EQ(g_heard[1], 2);

  for (void* engine : engines) DestroyDebugApiEngine(engine);
  for (void* handler : handlers) DestroyTovuEventHandler(handler);
}

}  // namespace
}  // namespace fake_client_objects_test
