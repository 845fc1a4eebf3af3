// What a C host does with players, through the exported functions only, on
// a plain and on a debug API engine: create media and music players, drive
// each by its id, open a media source whose data the host supplies, listen
// to every player event, and destroy the players again. Then every error
// answer of the player, manager and cache manager APIs, in one table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "players_test_support.h"
#include "velmo_tovu.h"
#include "velmo_tovu_debug.h"

namespace players_test {
namespace {

// One event as the host callback saw it: its name, its parsed data, whether a reply buffer came
// with it, and the length of each attached buffer, in order.
struct HostEvent {
  std::string name;
  json payload;
  bool hadReply = false;
  std::vector<uint32_t> lengths;
};

// onHostEvent appends to the list and the test thread takes from it, so both go through this
// mutex.
std::mutex g_mutex;
std::vector<HostEvent> g_events;

// The host's C callback: records the event and answers the data provider's
// questions through the reply buffer.
void onHostEvent(EventParam* param) {
  // The event is copied and parsed before the lock is taken. Only the push onto the shared list is
  // guarded.
  HostEvent e;
  e.name = param->event;
  e.payload = parse(std::string(param->data, param->data_size));
  // This is true only when the engine handed over a result buffer to answer into. The test below
  // expects that for the data provider's read and seek.
  e.hadReply = param->result != nullptr;
  for (uint32_t i = 0; i < param->buffer_count; ++i) e.lengths.push_back(param->length[i]);
  // Only a read request is answered. Its first buffer is filled with 'x' up to its stated length,
  // and the reply reports that many bytes read: a length of 10 gives {"result":10}. Other events
  // that bring a reply buffer, such as the seek, get their reply buffer back untouched.
  if (param->result && e.name == "MediaPlayerCustomDataProvider_onReadData_6e75338") {
    std::memset(param->buffer[0], 'x', param->length[0]);
    std::strcpy(param->result, ("{\"result\":" + std::to_string(param->length[0]) + "}").c_str());
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  g_events.push_back(std::move(e));
}

// Swaps the whole list out under the lock. The caller gets every event since the last take, and
// the shared list starts empty again.
std::vector<HostEvent> takeEvents() {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<HostEvent> out;
  out.swap(g_events);
  return out;
}

// Builds the payload an event is expected to carry: the given text with "playerId" set to the
// player's id, overwriting any id already in the text.
json withPlayer(const char* payload, int playerId) {
  json out = parse(payload);
  out["playerId"] = playerId;
  return out;
}

// What one exported call gave back: the return code of CallTovuApi and the parsed result text.
struct Answer {
  int code;
  json result;
};

// Each PlayersCApi test runs once per kind. The kind also decides how trigger reaches the fake
// SDK.
enum class EngineKind { Plain, Debug };

// Goes through the exported C functions only. Each test gets a fresh engine and one C event
// handler that forwards everything to onHostEvent.
class PlayersCApi : public ::testing::TestWithParam<EngineKind> {
 protected:
  void SetUp() override {
    // Drops events left by an earlier test, so every count below starts from zero.
    takeEvents();
    engine_ = GetParam() == EngineKind::Plain ? CreateTovuApiEngine(nullptr) : CreateDebugApiEngine();
    ASSERT_NE(engine_, nullptr);
    // handler_ is the opaque handle that tests pass as the single buffer when they name a handler
    // for a registration or an open.
    CEventHandler c{&onHostEvent};
    handler_ = CreateTovuEventHandler(&c);
    ASSERT_NE(handler_, nullptr);
  }
  // Each engine is destroyed by the function that matches how SetUp made it, and then the handler
  // goes.
  void TearDown() override {
    if (GetParam() == EngineKind::Plain) {
      DestroyTovuApiEngine(engine_);
    } else {
      DestroyDebugApiEngine(engine_);
    }
    DestroyTovuEventHandler(handler_);
  }

  // Empty params are sent as a null pointer with size 0. A handler, when given, becomes the one
  // entry of the buffer array. The result buffer starts as an empty string, so a call that writes
  // nothing leaves "".
  Answer call(const char* api, const std::string& params, void* handler = nullptr) {
    char buffer[TOVU_RESULT_BUFFER_SIZE];
    buffer[0] = '\0';
    // The buffer array lives in this frame, so it outlasts the CallTovuApi call that reads it.
    void* buffers[1] = {handler};
    ApiParam p{};
    p.api_name = api;
    p.params = params.empty() ? nullptr : params.c_str();
    p.params_size = static_cast<uint32_t>(params.size());
    p.result = buffer;
    if (handler) {
      p.buffer = buffers;
      p.buffer_count = 1;
    }
    // The code is taken first, and the text is parsed only after the call has filled the buffer.
    Answer a{CallTovuApi(engine_, &p), json()};
    a.result = parse(buffer);
    return a;
  }
  // Returns -1 when the answer lacks "result"; the check above already fails in that case.
  int createPlayer(const char* api) {
    const Answer a = call(api, "{}");
    EXPECT_EQ(a.code, 0) << api;
    EXPECT_TRUE(a.result.contains("result")) << a.result.dump();
    return a.result.value("result", -1);
  }
  // Appends extra members after the id, so named(7, "\"mode\":1") gives {"playerId":7,"mode":1}.
  static std::string named(int playerId, const std::string& more = "") {
    return "{\"playerId\":" + std::to_string(playerId) + (more.empty() ? "" : "," + more) + "}";
  }

  // Fires a callback on what the fake SDK holds.
  int trigger(const char* event, const std::string& data) {
    // On the debug engine the event goes straight through that engine. On the plain engine the
    // SDK's handle is first fetched with RtcEngine_getNativeHandle. The tests expect
    // TOVU_ERR_NOT_AVAILABLE from this once no observer or provider of a live player is left to
    // take the event.
    EventParam p{};
    p.event = event;
    p.data = data.c_str();
    p.data_size = static_cast<uint32_t>(data.size());
    if (GetParam() == EngineKind::Debug) return TriggerEventWithFakeApiEngine(engine_, &p);
    const Answer native = call("RtcEngine_getNativeHandle", "{}");
    // The handle arrives as an integer and is read as uint64_t, then narrowed through uintptr_t. A
    // missing "result" therefore gives a null pointer.
    void* sdk = reinterpret_cast<void*>(static_cast<uintptr_t>(native.result.value("result", uint64_t{0})));
    return TriggerEventWithFakeRtcEngine(sdk, &p);
  }

  // Opaque engine handle made in SetUp; it stays null if creation failed.
  void* engine_ = nullptr;
  void* handler_ = nullptr;
};

// A trigger text and the payload its event must carry (besides "playerId").
struct PlayerEventCase {
  // event serves as both the name fired by trigger and the name expected at the host. text is the
  // data the trigger carries.
  const char* event;
  const char* text;
  const char* payload;  // null: only the name and "playerId" are checked
};

// Covers the source observer, audio frame, video frame and spectrum events. Entries with a null
// payload are compared by name and id only, not by their full data.
const PlayerEventCase kSourceEvents[] = {
    {"MediaPlayerSourceObserver_onPlayerSourceStateChanged_7fb38f1", R"({"state":2,"reason":1})",
     R"({"state":2,"reason":1})"},
    {"MediaPlayerSourceObserver_onPositionChanged_303b92e", R"({"positionMs":5000000000,"timestampMs":7})",
     R"({"positionMs":5000000000,"timestampMs":7})"},
    {"MediaPlayerSourceObserver_onPlayerEvent_50f16fa", R"({"eventCode":3,"elapsedTime":9,"message":"hi"})",
     R"({"eventCode":3,"elapsedTime":9,"message":"hi"})"},
    {"MediaPlayerSourceObserver_onMetaData_469a01b", R"({"length":4})", nullptr},
    {"MediaPlayerSourceObserver_onPlayBufferUpdated_f631116", R"({"playCachedBuffer":44})",
     R"({"playCachedBuffer":44})"},
    {"MediaPlayerSourceObserver_onPreloadEvent_a1e3596", R"({"src":"s","event":1})", R"({"src":"s","event":1})"},
    {"MediaPlayerSourceObserver_onCompleted", "{}", "{}"},
    {"MediaPlayerSourceObserver_onVelmoCDNTokenWillExpire", "{}", "{}"},
    {"MediaPlayerSourceObserver_onPlayerSrcInfoChanged_54f3e5a",
     R"({"from":{"bitrateInKbps":1,"name":"a"},"to":{"bitrateInKbps":2,"name":"b"}})",
     R"({"from":{"bitrateInKbps":1,"name":"a"},"to":{"bitrateInKbps":2,"name":"b"}})"},
    {"MediaPlayerSourceObserver_onPlayerInfoUpdated_0e902a8",
     R"({"info":{"internalPlayerUuid":"u","deviceId":"d","videoHeight":1,"videoWidth":2,"audioSampleRate":3,"audioChannels":4,"audioBitsPerSample":5}})",
     R"({"info":{"internalPlayerUuid":"u","deviceId":"d","videoHeight":1,"videoWidth":2,"audioSampleRate":3,"audioChannels":4,"audioBitsPerSample":5}})"},
    {"MediaPlayerSourceObserver_onPlayerCacheStats_0145940", R"({"stats":{"fileSize":1,"cacheSize":2,"downloadSize":3}})",
     R"({"stats":{"fileSize":1,"cacheSize":2,"downloadSize":3}})"},
    {"MediaPlayerSourceObserver_onPlayerPlaybackStats_ffa466f",
     R"({"stats":{"videoFps":1,"videoBitrateInKbps":2,"audioBitrateInKbps":3,"totalBitrateInKbps":4}})",
     R"({"stats":{"videoFps":1,"videoBitrateInKbps":2,"audioBitrateInKbps":3,"totalBitrateInKbps":4}})"},
    {"MediaPlayerSourceObserver_onAudioVolumeIndication_46f8ab7", R"({"volume":50})", R"({"volume":50})"},
    {"AudioPcmFrameSink_onFrame_95f515a",
     R"({"frame":{"samples_per_channel_":480,"num_channels_":2,"sample_rate_hz_":48000}})", nullptr},
    {"MediaPlayerVideoFrameObserver_onFrame", "{}", nullptr},
    {"AudioSpectrumObserver_onLocalAudioSpectrum_5822fed", "{}", nullptr},
    {"AudioSpectrumObserver_onRemoteAudioSpectrum_8ea2cde", "{}", nullptr},
};

TEST_P(PlayersCApi, CreateDriveListenAndDestroy) {
  const int first = createPlayer("RtcEngine_createMediaPlayer");
  const int second = createPlayer("RtcEngine_createMediaPlayer");
  const int music = createPlayer("MusicContentCenter_createMusicPlayer");
  // Ids are positive and differ across media and music players, so one id space routes both kinds.
  EXPECT_GT(first, 0);
  EXPECT_NE(first, second);
  EXPECT_NE(music, first);
  EXPECT_NE(music, second);

  // Each call reaches the player its id names.
  for (int id : {first, second, music}) {
    // Every player, music included, answers the common MediaPlayer calls with the fake's defaults:
    // zero results, position 0 and an empty source.
    Answer a = call("MediaPlayer_getMediaPlayerId", named(id));
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.result, json({{"result", id}}));
    a = call("MediaPlayer_play", named(id));
    EXPECT_EQ(a.result, parse(R"({"result":0})"));
    a = call("MediaPlayer_seek_f631116", named(id, R"("newPos":1500)"));
    EXPECT_EQ(a.result, parse(R"({"result":0})"));
    a = call("MediaPlayer_getPlayPosition_b12f121", named(id));
    EXPECT_EQ(a.result, parse(R"({"result":0,"pos":0})"));
    a = call("MediaPlayer_getPlaySrc", named(id));
    EXPECT_EQ(a.result, parse(R"({"result":""})"));
  }
  Answer a = call("MusicPlayer_open_303b92e", named(music, R"("songCode":8589934592,"startPos":0)"));
  // MusicPlayer calls are served for a music id only; the error table below shows a media id
  // refused.
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.result, parse(R"({"result":0})"));
  a = call("MusicPlayer_setPlayMode_748bee0", named(music, R"("mode":1)"));
  EXPECT_EQ(a.result, parse(R"({"result":0})"));

  // The fake SDK fires the events of the media player made last.
  a = call("MediaPlayer_openWithMediaSource_3c11499", named(second, R"("source":{"url":"clip.mp4"})"), handler_);
  // Opening with a handler routes the data provider's reads and seeks to that handler. The fake
  // SDK fires on the media player made last, which is second.
  ASSERT_EQ(a.code, 0);
  EXPECT_EQ(a.result, parse(R"({"result":0})"));
  // The read asks for 10 bytes. onHostEvent fills them and answers 10, and the event carries one
  // buffer of length 10, as checked below.
  ASSERT_EQ(trigger("MediaPlayerCustomDataProvider_onReadData_6e75338", R"({"bufferSize":10})"), 0);
  ASSERT_EQ(trigger("MediaPlayerCustomDataProvider_onSeek_624d569", R"({"offset":5,"whence":0})"), 0);
  std::vector<HostEvent> events = takeEvents();
  // One host event per trigger, so there are exactly two.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "MediaPlayerCustomDataProvider_onReadData_6e75338");
  EXPECT_TRUE(events[0].hadReply);
  EXPECT_EQ(events[0].payload["playerId"], second);
  EXPECT_EQ(events[0].payload["bufferSize"], 10);
  EXPECT_EQ(events[0].lengths, std::vector<uint32_t>({10}));
  EXPECT_EQ(events[1].name, "MediaPlayerCustomDataProvider_onSeek_624d569");
  // The seek also came with a reply buffer, which onHostEvent leaves as it got it.
  EXPECT_TRUE(events[1].hadReply);
  EXPECT_EQ(events[1].payload, withPlayer(R"({"offset":5,"whence":0})", second));

  // Each registration is paired with its extra parameter. Only the spectrum observer needs one:
  // the error table shows it refused without "intervalInMS".
  const char* registrations[][2] = {
      {"MediaPlayer_registerPlayerSourceObserver_15621d7", ""},
      {"MediaPlayer_registerAudioFrameObserver_89ab9b5", ""},
      {"MediaPlayer_registerVideoFrameObserver_833bd8d", ""},
      {"MediaPlayer_registerMediaPlayerAudioSpectrumObserver_226bb48", R"("intervalInMS":10)"},
  };
  for (const auto& r : registrations) {
    a = call(r[0], named(second, r[1]), handler_);
    EXPECT_EQ(a.code, 0) << r[0];
    EXPECT_EQ(a.result, parse(R"({"result":0})")) << r[0];
  }
  // Every listed event reaches the host exactly once, with second's id added to its data. Events
  // are taken after each trigger, so the order of the table does not matter.
  for (const PlayerEventCase& c : kSourceEvents) {
    SCOPED_TRACE(c.event);
    trigger(c.event, c.text);
    events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, c.event);
    EXPECT_EQ(events[0].payload["playerId"], second);
    if (c.payload) {
      EXPECT_EQ(events[0].payload, withPlayer(c.payload, second));
    }
  }

  const char* unregistrations[] = {
      "MediaPlayer_unregisterPlayerSourceObserver_15621d7", "MediaPlayer_unregisterAudioFrameObserver_89ab9b5",
      "MediaPlayer_unregisterVideoFrameObserver_5165d4c",
      "MediaPlayer_unregisterMediaPlayerAudioSpectrumObserver_09064ce"};
  // Each unregistration names the same handler that registered, which takes it off that observer.
  for (const char* api : unregistrations) {
    a = call(api, named(second), handler_);
    EXPECT_EQ(a.code, 0) << api;
    EXPECT_EQ(a.result, parse(R"({"result":0})")) << api;
  }
  a = call("MediaPlayer_unOpenWithMediaSource", named(second), handler_);
  EXPECT_EQ(a.result, parse(R"({"result":0})"));
  // With every observer detached and the source closed, no trigger, a provider read included,
  // produces a host event.
  for (const PlayerEventCase& c : kSourceEvents) trigger(c.event, c.text);
  trigger("MediaPlayerCustomDataProvider_onReadData_6e75338", "{}");
  EXPECT_TRUE(takeEvents().empty());

  // Destroyed players are no longer served, and what the SDK still holds of
  // them reaches no freed bridge.
  a = call("MusicContentCenter_destroyMusicPlayer_876d086", named(music));
  // The music player goes through the music centre, and the two media players go through the
  // engine.
  EXPECT_EQ(a.result, parse(R"({"result":0})"));
  for (int id : {first, second}) {
    a = call("RtcEngine_destroyMediaPlayer_328a49b", named(id));
    EXPECT_EQ(a.result, parse(R"({"result":0})"));
  }
  // Every destroyed id answers with code 0 and result -2, the same answer as an id never made
  // (UnknownId below).
  for (int id : {first, second, music}) {
    a = call("MediaPlayer_play", named(id));
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.result, parse(R"({"result":-2})"));
  }
  // The destroyed player keeps neither its observers nor its provider.
  EXPECT_EQ(trigger("MediaPlayerCustomDataProvider_onReadData_6e75338", "{}"), TOVU_ERR_NOT_AVAILABLE);
  // Both triggers find nothing left to deliver to, so each returns TOVU_ERR_NOT_AVAILABLE.
  EXPECT_EQ(trigger("MediaPlayerSourceObserver_onCompleted", "{}"), TOVU_ERR_NOT_AVAILABLE);
  EXPECT_TRUE(takeEvents().empty());
}

// A handler that destroys the player its event names, from inside that
// event, on each of the player's observers, with a second handler listed
// after it: the delivery ends cleanly and the second handler, whose player
// is gone, hears nothing more.
class DestroyingHandler : public velmo::tovu::TovuEventHandler {
 public:
  // Called with the "playerId" from the event's data; an event without one is only counted.
  std::function<void(int playerId)> destroy;
  int calls = 0;
  void onEvent(EventParam* p) override {
    // The count goes up before the destroy, so calls records this delivery even when it ends the
    // player.
    ++calls;
    const json data = parse(std::string(p->data, p->data_size));
    if (destroy && data.contains("playerId")) destroy(data["playerId"].get<int>());
  }
};

TEST_P(PlayersCApi, HandlerDestroysItsPlayerFromInsideEachObserver) {
  struct Kind {
    const char* registration;
    const char* extra;
    const char* event;
    const char* text;
  };
  const Kind kinds[] = {
      {"MediaPlayer_registerPlayerSourceObserver_15621d7", "", "MediaPlayerSourceObserver_onCompleted", "{}"},
      {"MediaPlayer_registerAudioFrameObserver_89ab9b5", "", "AudioPcmFrameSink_onFrame_95f515a",
       R"({"frame":{"samples_per_channel_":480,"num_channels_":2}})"},
      {"MediaPlayer_registerVideoFrameObserver_833bd8d", "", "MediaPlayerVideoFrameObserver_onFrame", "{}"},
      {"MediaPlayer_registerMediaPlayerAudioSpectrumObserver_226bb48", R"("intervalInMS":10)",
       "AudioSpectrumObserver_onLocalAudioSpectrum_5822fed", "{}"},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.event);
    // Each round makes its own player, because each round destroys it.
    const int id = createPlayer("RtcEngine_createMediaPlayer");
    // The value stays at -100 if the destroy was never reached.
    int destroyCode = -100;
    json destroyResult;
    DestroyingHandler destroyer;
    destroyer.destroy = [&](int playerId) {
      const Answer a = call("RtcEngine_destroyMediaPlayer_328a49b", named(playerId));
      destroyCode = a.code;
      destroyResult = a.result;
    };
    DestroyingHandler after;
    ASSERT_EQ(call(k.registration, named(id, k.extra), &destroyer).code, 0);
    // The destroyer is listed first and "after" second, so the destroy happens before "after"
    // would be reached.
    ASSERT_EQ(call(k.registration, named(id, k.extra), &after).code, 0);
    // This round's player is the media player made last, so the fake fires on it.
    trigger(k.event, k.text);
    EXPECT_EQ(destroyer.calls, 1);
    EXPECT_EQ(destroyCode, 0);
    EXPECT_EQ(destroyResult, parse(R"({"result":0})"));
    // The player went during this same delivery, so the second handler is never called.
    EXPECT_EQ(after.calls, 0);
    EXPECT_EQ(call("MediaPlayer_play", named(id)).result, parse(R"({"result":-2})"));
  }
  // Clears anything the shared callback recorded, so no later test sees it.
  takeEvents();
}

INSTANTIATE_TEST_SUITE_P(Engines, PlayersCApi, ::testing::Values(EngineKind::Plain, EngineKind::Debug),
                         [](const ::testing::TestParamInfo<EngineKind>& info) {
                           // Test names end in Plain or Debug.
                           return info.param == EngineKind::Plain ? std::string("Plain") : std::string("Debug");
                         });

// Every error answer. "$MEDIA" and "$MUSIC" stand for the ids of a live
// media player and a live music player, "$UNKNOWN" for an id no live player
// has.
struct ErrorCase {
  // name becomes the suffix of the test's name when the suite is instantiated below.
  const char* name;
  const char* api;
  const char* params;  // null: no parameters at all
  int code;
  const char* result;  // the result text the caller gets
};

// A missing, textual, boolean or null id is refused with TOVU_ERR_INVALID_PARAMS and the text
// "null". A well-formed unknown id is answered with code 0 and result -2, even under an unknown
// name. A live id with an unknown name gives TOVU_ERR_NOT_REGISTERED. Unlisted handlers unregister
// with result 0. getCacheDir accepts lengths from 0 through 65536.
const ErrorCase kErrors[] = {
    {"NoParameters", "MediaPlayer_play", nullptr, TOVU_ERR_INVALID_PARAMS, "null"},
    {"IdAsText", "MediaPlayer_play", R"({"playerId":"$MEDIA"})", TOVU_ERR_INVALID_PARAMS, "null"},
    {"IdAsBoolean", "MediaPlayer_play", R"({"playerId":true})", TOVU_ERR_INVALID_PARAMS, "null"},
    {"IdNull", "MediaPlayer_play", R"({"playerId":null})", TOVU_ERR_INVALID_PARAMS, "null"},
    {"UnknownId", "MediaPlayer_play", R"({"playerId":$UNKNOWN})", 0, R"({"result":-2})"},
    {"UnknownNameLiveId", "MediaPlayer_noSuchApi", R"({"playerId":$MEDIA})", TOVU_ERR_NOT_REGISTERED, "null"},
    {"UnknownNameNoId", "MediaPlayer_noSuchApi", "{}", TOVU_ERR_INVALID_PARAMS, "null"},
    {"UnknownNameUnknownId", "MediaPlayer_noSuchApi", R"({"playerId":$UNKNOWN})", 0, R"({"result":-2})"},
    {"MusicPlayerPrefixNeedsId", "MusicPlayer_open_303b92e", R"({"songCode":1,"startPos":0})",
     TOVU_ERR_INVALID_PARAMS, "null"},
    {"DestroyNoId", "RtcEngine_destroyMediaPlayer_328a49b", "{}", TOVU_ERR_INVALID_PARAMS, "null"},
    {"DestroyIdAsText", "RtcEngine_destroyMediaPlayer_328a49b", R"({"playerId":"1"})", TOVU_ERR_INVALID_PARAMS,
     "null"},
    {"DestroyUnknownId", "RtcEngine_destroyMediaPlayer_328a49b", R"({"playerId":$UNKNOWN})", 0, R"({"result":-2})"},
    {"DestroyMusicNoId", "MusicContentCenter_destroyMusicPlayer_876d086", nullptr, TOVU_ERR_INVALID_PARAMS, "null"},
    {"DestroyMusicUnknownId", "MusicContentCenter_destroyMusicPlayer_876d086", R"({"playerId":$UNKNOWN})", 0,
     R"({"result":-2})"},
    {"DestroyMediaAsMusic", "MusicContentCenter_destroyMusicPlayer_876d086", R"({"playerId":$MEDIA})", 0,
     R"({"result":-2})"},
    {"MusicOpenOnMediaPlayer", "MusicPlayer_open_303b92e", R"({"playerId":$MEDIA,"songCode":1,"startPos":0})",
     TOVU_ERR_INVALID_PARAMS, "null"},
    {"MusicModeOnMediaPlayer", "MusicPlayer_setPlayMode_748bee0", R"({"playerId":$MEDIA,"mode":1})",
     TOVU_ERR_INVALID_PARAMS, "null"},
    {"MusicOpenWithoutSongCode", "MusicPlayer_open_303b92e", R"({"playerId":$MUSIC,"startPos":0})",
     TOVU_ERR_INVALID_PARAMS, "null"},
    {"MusicModeAsText", "MusicPlayer_setPlayMode_748bee0", R"({"playerId":$MUSIC,"mode":"1"})",
     TOVU_ERR_INVALID_PARAMS, "null"},
    {"Initialize", "MediaPlayer_initialize_1972bc2", R"({"playerId":$MEDIA})", TOVU_ERR_NOT_SUPPORTED, "null"},
    {"SeekWithoutPosition", "MediaPlayer_seek_f631116", R"({"playerId":$MEDIA})", TOVU_ERR_INVALID_PARAMS, "null"},
    {"SyncPtsAsNumber", "MediaPlayer_switchSrc_7a174df", R"({"playerId":$MEDIA,"src":"a","syncPts":1})",
     TOVU_ERR_INVALID_PARAMS, "null"},
    {"OpenWithoutSource", "MediaPlayer_openWithMediaSource_3c11499", R"({"playerId":$MEDIA})",
     TOVU_ERR_INVALID_PARAMS, "null"},
    {"OpenSourceNotObject", "MediaPlayer_openWithMediaSource_3c11499", R"({"playerId":$MEDIA,"source":"a"})",
     TOVU_ERR_INVALID_PARAMS, "null"},
    {"UnOpenWithoutHandler", "MediaPlayer_unOpenWithMediaSource", R"({"playerId":$MEDIA})", TOVU_ERR_INVALID_PARAMS,
     "null"},
    {"UnOpenUnknownHandler", "MediaPlayer_unOpenWithMediaSource", R"({"playerId":$MEDIA,"event":4096})", 0,
     R"({"result":0})"},
    {"RegisterWithoutHandler", "MediaPlayer_registerPlayerSourceObserver_15621d7", R"({"playerId":$MEDIA})",
     TOVU_ERR_INVALID_PARAMS, "null"},
    {"UnregisterWithoutHandler", "MediaPlayer_unregisterVideoFrameObserver_5165d4c", R"({"playerId":$MEDIA})",
     TOVU_ERR_INVALID_PARAMS, "null"},
    {"UnregisterUnknownHandler", "MediaPlayer_unregisterPlayerSourceObserver_15621d7",
     R"({"playerId":$MEDIA,"event":4096})", 0, R"({"result":0})"},
    {"PcmModeMissing", "MediaPlayer_registerAudioFrameObserver_a5b510b", R"({"playerId":$MEDIA,"event":4096})",
     TOVU_ERR_INVALID_PARAMS, "null"},
    {"SpectrumIntervalMissing", "MediaPlayer_registerMediaPlayerAudioSpectrumObserver_226bb48",
     R"({"playerId":$MEDIA,"event":4096})", TOVU_ERR_INVALID_PARAMS, "null"},
    {"PlayerSourcePrefix", "MediaPlayerSource_open", R"({"playerId":$MEDIA})", TOVU_ERR_NOT_SUPPORTED, ""},
    {"CacheDirLength16", "MediaPlayerCacheManager_getCacheDir_c9551e8", R"({"length":16})", 0,
     R"({"path":"","result":0})"},
    {"CacheDirLength0", "MediaPlayerCacheManager_getCacheDir_c9551e8", R"({"length":0})", 0,
     R"({"path":"","result":0})"},
    {"CacheDirNegative", "MediaPlayerCacheManager_getCacheDir_c9551e8", R"({"length":-1})", TOVU_ERR_INVALID_PARAMS,
     "null"},
    // The path buffer is sized by the caller: 64 KiB at most.
    {"CacheDirAtTheBound", "MediaPlayerCacheManager_getCacheDir_c9551e8", R"({"length":65536})", 0,
     R"({"path":"","result":0})"},
    {"CacheDirPastTheBound", "MediaPlayerCacheManager_getCacheDir_c9551e8", R"({"length":65537})",
     TOVU_ERR_INVALID_PARAMS, "null"},
    {"CacheDirInt32Max", "MediaPlayerCacheManager_getCacheDir_c9551e8", R"({"length":2147483647})",
     TOVU_ERR_INVALID_PARAMS, "null"},
    {"CacheDirLengthAsText", "MediaPlayerCacheManager_getCacheDir_c9551e8", R"({"length":"16"})",
     TOVU_ERR_INVALID_PARAMS, "null"},
    {"CacheDirNoLength", "MediaPlayerCacheManager_getCacheDir_c9551e8", nullptr, TOVU_ERR_INVALID_PARAMS, "null"},
    {"CacheSetDirWithoutPath", "MediaPlayerCacheManager_setCacheDir_3a2037f", "{}", TOVU_ERR_INVALID_PARAMS, "null"},
    {"CacheEnableAsNumber", "MediaPlayerCacheManager_enableAutoRemoveCache_5039d15", R"({"enable":1})",
     TOVU_ERR_INVALID_PARAMS, "null"},
    {"CacheUnknownName", "MediaPlayerCacheManager_noSuchApi", "{}", TOVU_ERR_NOT_REGISTERED, "null"},
};

// Replaces every occurrence, searching again from the start each time. This ends because the
// inserted digits never contain the '$' that starts each token.
std::string substitute(std::string text, const char* token, int value) {
  for (size_t at = text.find(token); at != std::string::npos; at = text.find(token)) {
    text.replace(at, std::strlen(token), std::to_string(value));
  }
  return text;
}

// Runs on the debug engine only. SetUp gives every case one live media player and one live music
// player.
class PlayerErrorAnswers : public ::testing::TestWithParam<ErrorCase> {
 protected:
  void SetUp() override {
    engine_ = CreateDebugApiEngine();
    ASSERT_NE(engine_, nullptr);
    media_ = create("RtcEngine_createMediaPlayer");
    music_ = create("MusicContentCenter_createMusicPlayer");
  }
  void TearDown() override { DestroyDebugApiEngine(engine_); }

  // Fills in the ids, sends the call, and copies the raw result text out. Cases compare that text
  // as a string, so "null" and "" stay distinct.
  int run(const char* api, const char* params, std::string& result) {
    char buffer[TOVU_RESULT_BUFFER_SIZE];
    buffer[0] = '\0';
    // Player ids only grow, across engines too: one well past both of this
    // fixture's names no live player.
    const int unknown = std::max(media_, music_) + 1000;
    // The tokens are filled in one after another, and each fill replaces all of that token's
    // occurrences.
    std::string text =
        params ? substitute(substitute(substitute(params, "$MEDIA", media_), "$MUSIC", music_), "$UNKNOWN", unknown)
               : "";
    ApiParam p{};
    p.api_name = api;
    p.params = params ? text.c_str() : nullptr;
    // When params is null the text is empty, so the size sent is 0 along with the null pointer.
    p.params_size = static_cast<uint32_t>(text.size());
    p.result = buffer;
    const int code = CallTovuApi(engine_, &p);
    // The buffer started as "", so a call that writes nothing yields "", as PlayerSourcePrefix
    // expects.
    result = buffer;
    return code;
  }
  // Returns -1 when the answer lacks "result", which also fails the check.
  int create(const char* api) {
    std::string result;
    EXPECT_EQ(run(api, "{}", result), 0);
    return parse(result).value("result", -1);
  }

  void* engine_ = nullptr;
  int media_ = 0;
  int music_ = 0;
};

// After every case both players still answer with their own ids. No refusal, and no destroy of an
// unknown or wrong-kind id, removes a live player.
TEST_P(PlayerErrorAnswers, CodeAndResult) {
  const ErrorCase& c = GetParam();
  std::string result;
  EXPECT_EQ(run(c.api, c.params, result), c.code);
  EXPECT_EQ(result, c.result);
  // A refusal leaves both players served.
  EXPECT_EQ(run("MediaPlayer_getMediaPlayerId", ("{\"playerId\":" + std::to_string(media_) + "}").c_str(), result), 0);
  EXPECT_EQ(parse(result), json({{"result", media_}}));
  EXPECT_EQ(run("MediaPlayer_getMediaPlayerId", ("{\"playerId\":" + std::to_string(music_) + "}").c_str(), result), 0);
  EXPECT_EQ(parse(result), json({{"result", music_}}));
}

// Each case's name from the table becomes its test's name.
INSTANTIATE_TEST_SUITE_P(Errors, PlayerErrorAnswers, ::testing::ValuesIn(kErrors),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

}  // namespace
}  // namespace players_test
