// The player manager and the per-player wrapper over a scripted fake engine:
// routing, creation and destruction, observer registration, the data
// provider, and what happens to the bridges when a player goes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "impl/IMediaPlayerManager.h"
#include "impl/retired_bridges.h"
#include "players_test_support.h"
#include "scripted_engine.h"
#include "test_deferred_calls.h"

namespace players_test {
namespace {

using velmo::tovu::rtc::DeferredSdkCalls;
using velmo::tovu::rtc::IMediaPlayerManager;

class PlayerManagerTest : public ::testing::Test {
 protected:
  void TearDown() override { manager_.reset(); }

  int call(const std::string& api, const std::string& params = "") {
    result_ = json();
    json p = params.empty() ? json() : parse(params);
    return manager_->CallApi(api.c_str(), p, result_);
  }
  int create() {
    EXPECT_EQ(call("RtcEngine_createMediaPlayer"), 0);
    return result_.value("result", 0);
  }
  static std::string withHandler(int playerId, const void* handler, const std::string& extra = "") {
    std::string text = "{\"playerId\":" + std::to_string(playerId) + ",\"event\":" + std::to_string(address(handler));
    if (!extra.empty()) text += "," + extra;
    return text + "}";
  }

  ScriptedEngine engine_;
  // What handlers leave to the SDK runs here; a test drains it to see it done.
  std::shared_ptr<DeferredSdkCalls> later_{std::make_shared<DeferredSdkCalls>()};
  std::shared_ptr<IMediaPlayerManager> manager_{new IMediaPlayerManager(&engine_, *later_)};
  json result_;
};

TEST_F(PlayerManagerTest, RoutesByThePlayersOwnId) {
  const int first = create();
  const int second = create();
  EXPECT_EQ(first, 101);
  EXPECT_EQ(second, 102);
  EXPECT_EQ(call("MediaPlayer_getMediaPlayerId", "{\"playerId\":102}"), 0);
  EXPECT_EQ(result_, parse(R"({"result":102})"));
  EXPECT_EQ(call("MediaPlayer_getMediaPlayerId", "{\"playerId\":101.7}"), 0);
  EXPECT_EQ(result_, parse(R"({"result":101})"));
  // Whatever creation is given, a "playerId" included, is ignored.
  EXPECT_EQ(call("RtcEngine_createMediaPlayer", "{\"playerId\":101}"), 0);
  EXPECT_EQ(result_, parse(R"({"result":103})"));
}

// The answers that only an SDK can cause: no engine, no player, a failed
// query, a refusal. "$ID" stands for a media player made before the call.
struct ScriptedError {
  const char* name;
  std::function<void(ScriptedEngine&)> script;
  bool withEngine;
  bool music;  // "$ID" is a music player
  const char* api;
  const char* params;
  int code;
  const char* result;
};

const ScriptedError kScriptedErrors[] = {
    {"CreateWithoutEngine", nullptr, false, false, "RtcEngine_createMediaPlayer", "{}", TOVU_ERR_NOT_AVAILABLE, "null"},
    {"CreateMusicWithoutEngine", nullptr, false, false, "MusicContentCenter_createMusicPlayer", "{}",
     TOVU_ERR_NOT_AVAILABLE, "null"},
    {"NoPlayerMade", [](ScriptedEngine& e) { e.createNothing = true; }, true, false, "RtcEngine_createMediaPlayer", "{}", 0,
     R"({"result":-1})"},
    {"CentreQueryFails", [](ScriptedEngine& e) { e.centreQueryAnswer = 3; }, true, false,
     "MusicContentCenter_createMusicPlayer", "{}", 0, R"({"result":3})"},
    {"DestroyRefused", [](ScriptedEngine& e) { e.destroyAnswer = 5; }, true, false, "RtcEngine_destroyMediaPlayer_328a49b",
     R"({"playerId":$ID})", 0, R"({"result":5})"},
    {"RegisterRefused", [](ScriptedEngine& e) { e.last->registerAnswer = 8; }, true, false,
     "MediaPlayer_registerPlayerSourceObserver_15621d7", R"({"playerId":$ID,"event":4096})", 0, R"({"result":8})"},
    {"MusicDestroyQueryFails", [](ScriptedEngine& e) { e.centreQueryAnswer = 4; }, true, true,
     "MusicContentCenter_destroyMusicPlayer_876d086", R"({"playerId":$ID})", 0, R"({"result":4})"},
};

class ScriptedErrorAnswers : public ::testing::TestWithParam<ScriptedError> {};

TEST_P(ScriptedErrorAnswers, CodeAndResult) {
  const ScriptedError& c = GetParam();
  ScriptedEngine engine;
  IMediaPlayerManager manager(c.withEngine ? &engine : nullptr, tovu_test::testLater());
  int id = 0;
  if (c.withEngine) {
    json created;
    ASSERT_EQ(manager.CallApi(c.music ? "MusicContentCenter_createMusicPlayer" : "RtcEngine_createMediaPlayer",
                              json(), created),
              0);
    id = created.value("result", 0);
  }
  if (c.script) c.script(engine);
  std::string params = c.params;
  const size_t at = params.find("$ID");
  if (at != std::string::npos) params.replace(at, 3, std::to_string(id));
  json result;
  EXPECT_EQ(manager.CallApi(c.api, parse(params), result), c.code);
  EXPECT_EQ(result, parse(c.result));
}

INSTANTIATE_TEST_SUITE_P(Errors, ScriptedErrorAnswers, ::testing::ValuesIn(kScriptedErrors),
                         [](const ::testing::TestParamInfo<ScriptedError>& info) { return info.param.name; });

TEST_F(PlayerManagerTest, FailedCentreQueryIsAskedAgain) {
  engine_.centreQueryAnswer = 3;
  EXPECT_EQ(call("MusicContentCenter_createMusicPlayer"), 0);
  EXPECT_EQ(result_, parse(R"({"result":3})"));
  engine_.centreQueryAnswer = 0;
  EXPECT_EQ(call("MusicContentCenter_createMusicPlayer"), 0);
  EXPECT_EQ(result_, parse(R"({"result":1})"));
  EXPECT_EQ(engine_.centreQueries, 2);
  EXPECT_EQ(call("MusicContentCenter_createMusicPlayer"), 0);
  EXPECT_EQ(engine_.centreQueries, 2);
}

TEST_F(PlayerManagerTest, RefusedDestroyStillRemovesThePlayer) {
  const int id = create();
  engine_.destroyAnswer = 5;
  EXPECT_EQ(call("RtcEngine_destroyMediaPlayer_328a49b", "{\"playerId\":" + std::to_string(id) + "}"), 0);
  EXPECT_EQ(result_, parse(R"({"result":5})"));
  // The wrapper kept its player and handed it to the engine once more as it went.
  EXPECT_EQ(engine_.destroyCalls, 2);
  EXPECT_EQ(call("MediaPlayer_play", "{\"playerId\":" + std::to_string(id) + "}"), 0);
  EXPECT_EQ(result_, parse(R"({"result":-2})"));
}

TEST_F(PlayerManagerTest, SameIdReplacesAndDestroysTheOlderPlayer) {
  engine_.fixedId = 7;
  create();
  IMediaPlayer* older = engine_.last.get();
  create();
  EXPECT_EQ(engine_.destroyCalls, 1);
  EXPECT_EQ(engine_.lastDestroyed, older);
}

TEST_F(PlayerManagerTest, MusicAndMediaPlayersNeverShareAnId) {
  velmo::rtc::FakeIRtcEngine plain;
  manager_.reset(new IMediaPlayerManager(&plain, *later_));
  const int media = create();
  ASSERT_EQ(call("MusicContentCenter_createMusicPlayer"), 0);
  const int music = result_.value("result", 0);
  EXPECT_NE(media, music);
  EXPECT_EQ(call("MediaPlayer_play", "{\"playerId\":" + std::to_string(media) + "}"), 0);
  EXPECT_EQ(result_, parse(R"({"result":0})"));
  EXPECT_EQ(call("MusicPlayer_open_303b92e", "{\"playerId\":" + std::to_string(music) + R"(,"songCode":5,"startPos":0})"), 0);
  EXPECT_EQ(call("MusicPlayer_open_303b92e", "{\"playerId\":" + std::to_string(media) + R"(,"songCode":5,"startPos":0})"),
            TOVU_ERR_INVALID_PARAMS);
  manager_.reset();  // before the engine it was built on
}

// A handler that calls the player, and then destroys it, from inside an event
// that the player raised during a call of the same thread.
TEST_F(PlayerManagerTest, HandlerMayCallAndDestroyThePlayerFromInsideItsEvent) {
  const int id = create();
  const std::string named = "{\"playerId\":" + std::to_string(id) + "}";
  RecordingHandler handler;
  ASSERT_EQ(call("MediaPlayer_registerPlayerSourceObserver_15621d7", withHandler(id, &handler)), 0);
  ScriptedPlayer* player = engine_.last.get();
  player->onPlay = [player] {
    if (auto* observer = player->getIMediaPlayerSourceObserver()) observer->onCompleted();
  };
  json nestedId;
  json nestedDestroy;
  handler.onEventHook = [&](const ReceivedEvent&) {
    json p = parse(named);
    manager_->CallApi("MediaPlayer_getMediaPlayerId", p, nestedId);
    manager_->CallApi("RtcEngine_destroyMediaPlayer_328a49b", p, nestedDestroy);
  };
  EXPECT_EQ(call("MediaPlayer_play", named), 0);
  EXPECT_EQ(result_, parse(R"({"result":0})"));
  ASSERT_EQ(handler.events.size(), 1u);
  EXPECT_EQ(nestedId, json({{"result", id}}));
  EXPECT_EQ(nestedDestroy, parse(R"({"result":0})"));
  EXPECT_EQ(call("MediaPlayer_play", named), 0);
  EXPECT_EQ(result_, parse(R"({"result":-2})"));
  // The SDK's side of a destroy made inside a handler follows on the queue:
  // detached before the player went.
  later_->drain();
  EXPECT_EQ(engine_.destroyCalls, 1);
  EXPECT_EQ(player->getIMediaPlayerSourceObserver(), nullptr);
}

TEST_F(PlayerManagerTest, BridgeLeavesWithItsLastHandler) {
  const int id = create();
  ScriptedPlayer* player = engine_.last.get();
  RecordingHandler first;
  RecordingHandler second;
  RecordingHandler stranger;
  const char* reg = "MediaPlayer_registerPlayerSourceObserver_15621d7";
  const char* unreg = "MediaPlayer_unregisterPlayerSourceObserver_15621d7";
  ASSERT_EQ(call(reg, withHandler(id, &first)), 0);
  ASSERT_EQ(call(reg, withHandler(id, &second)), 0);
  EXPECT_EQ(result_, parse(R"({"result":0})"));
  EXPECT_EQ(player->registerCalls, 1);

  // Neither a stranger nor the first handler leaving silences the second.
  ASSERT_EQ(call(unreg, withHandler(id, &stranger)), 0);
  EXPECT_EQ(result_, parse(R"({"result":0})"));
  ASSERT_EQ(call(unreg, withHandler(id, &first)), 0);
  EXPECT_EQ(player->unregisterCalls, 0);
  player->getIMediaPlayerSourceObserver()->onCompleted();
  EXPECT_TRUE(first.events.empty());
  ASSERT_EQ(second.events.size(), 1u);
  EXPECT_EQ(second.last().data, "{\"playerId\":" + std::to_string(id) + "}");

  // A refused detach keeps the bridge attached and the handler listed.
  player->unregisterAnswer = 9;
  ASSERT_EQ(call(unreg, withHandler(id, &second)), 0);
  EXPECT_EQ(result_, parse(R"({"result":9})"));
  ASSERT_NE(player->getIMediaPlayerSourceObserver(), nullptr);
  player->getIMediaPlayerSourceObserver()->onCompleted();
  EXPECT_EQ(second.events.size(), 2u);

  player->unregisterAnswer = 0;
  ASSERT_EQ(call(unreg, withHandler(id, &second)), 0);
  EXPECT_EQ(result_, parse(R"({"result":0})"));
  EXPECT_EQ(player->getIMediaPlayerSourceObserver(), nullptr);
}

TEST_F(PlayerManagerTest, ExtraKeyIsCheckedAfterTheHandlerJoins) {
  const int id = create();
  ScriptedPlayer* player = engine_.last.get();
  RecordingHandler early;
  RecordingHandler late;
  EXPECT_EQ(call("MediaPlayer_registerAudioFrameObserver_a5b510b", withHandler(id, &early)), TOVU_ERR_INVALID_PARAMS);
  EXPECT_TRUE(result_.is_null());
  EXPECT_EQ(player->getIAudioFrameObserver(), nullptr);
  ASSERT_EQ(call("MediaPlayer_registerAudioFrameObserver_89ab9b5", withHandler(id, &late)), 0);
  velmo::rtc::AudioPcmFrame frame;
  player->getIAudioFrameObserver()->onFrame(&frame);
  EXPECT_EQ(early.events.size(), 1u);
  EXPECT_EQ(late.events.size(), 1u);
}

// The extra value reaches the SDK with the registration that attaches the
// bridge; later registrations of an attached bridge only add their handler.
TEST_F(PlayerManagerTest, ExtraValuesGoWithTheAttachingRegistration) {
  const int id = create();
  ScriptedPlayer* player = engine_.last.get();
  RecordingHandler first;
  RecordingHandler second;
  ASSERT_EQ(call("MediaPlayer_registerAudioFrameObserver_a5b510b", withHandler(id, &first, "\"mode\":2")), 0);
  ASSERT_EQ(call("MediaPlayer_registerAudioFrameObserver_a5b510b", withHandler(id, &second, "\"mode\":5")), 0);
  EXPECT_EQ(player->modes, std::vector<int>({2}));
  ASSERT_EQ(call("MediaPlayer_registerMediaPlayerAudioSpectrumObserver_226bb48",
                 withHandler(id, &first, "\"intervalInMS\":250")),
            0);
  EXPECT_EQ(player->intervals, std::vector<int>({250}));
}

TEST_F(PlayerManagerTest, MediaSourceGetsTheWrappersProvider) {
  const int id = create();
  ScriptedPlayer* player = engine_.last.get();
  RecordingHandler handler(R"({"result":24})");
  ASSERT_EQ(call("MediaPlayer_openWithMediaSource_3c11499", withHandler(id, &handler, R"("source":{"url":"a.mp4"})")), 0);
  EXPECT_EQ(result_, parse(R"({"result":0})"));
  EXPECT_TRUE(player->lastAutoPlay);
  EXPECT_EQ(player->lastUrl, "a.mp4");
  velmo::rtc::IMediaPlayerCustomDataProvider* provider = player->getIMediaPlayerCustomDataProvider();
  ASSERT_NE(provider, nullptr);
  unsigned char buffer[32];
  EXPECT_EQ(provider->onReadData(buffer, 32), 24);
  EXPECT_EQ(handler.last().payload()["playerId"], id);

  // Closing removes the handler only; the player keeps the provider.
  ASSERT_EQ(call("MediaPlayer_unOpenWithMediaSource", withHandler(id, &handler)), 0);
  EXPECT_EQ(result_, parse(R"({"result":0})"));
  EXPECT_EQ(provider->onReadData(buffer, 32), 0);
  EXPECT_EQ(handler.events.size(), 1u);

  // Without a handler the provider decoded from the source stays.
  const std::string own = R"("source":{"url":"b.mp4","provider":12345})";
  ASSERT_EQ(call("MediaPlayer_openWithMediaSource_3c11499", "{\"playerId\":" + std::to_string(id) + "," + own + "}"),
            0);
  EXPECT_EQ(address(player->getIMediaPlayerCustomDataProvider()), 12345u);
}

// Once a player is gone, the SDK may still call what it was given: the
// attached bridges are detached first, and what cannot be detached (the data
// provider, a bridge whose detach is refused) outlives the wrapper without
// handlers. The sanitizer build checks that nothing freed is reached.
TEST_F(PlayerManagerTest, NothingFreedIsReachableAfterThePlayerGoes) {
  const int id = create();
  RefPtr<ScriptedPlayer> player = engine_.last;
  RecordingHandler handler;
  ASSERT_EQ(call("MediaPlayer_openWithMediaSource_3c11499", withHandler(id, &handler, R"("source":{})")), 0);
  ASSERT_EQ(call("MediaPlayer_registerPlayerSourceObserver_15621d7", withHandler(id, &handler)), 0);
  ASSERT_EQ(call("MediaPlayer_registerAudioFrameObserver_89ab9b5", withHandler(id, &handler)), 0);
  ASSERT_EQ(call("MediaPlayer_registerVideoFrameObserver_833bd8d", withHandler(id, &handler)), 0);
  ASSERT_EQ(call("MediaPlayer_registerMediaPlayerAudioSpectrumObserver_226bb48",
                 withHandler(id, &handler, "\"intervalInMS\":10")),
            0);
  player->unregisterAnswer = 4;
  engine_.destroyAnswer = 6;
  ASSERT_EQ(call("RtcEngine_destroyMediaPlayer_328a49b", "{\"playerId\":" + std::to_string(id) + "}"), 0);
  EXPECT_EQ(result_, parse(R"({"result":6})"));

  EXPECT_EQ(player->getIAudioFrameObserver(), nullptr);
  EXPECT_EQ(player->getIVideoFrameObserver(), nullptr);
  EXPECT_EQ(player->getIAudioSpectrumObserver(), nullptr);
  // Still held by the player, and still answering, to nobody.
  ASSERT_NE(player->getIMediaPlayerSourceObserver(), nullptr);
  ASSERT_NE(player->getIMediaPlayerCustomDataProvider(), nullptr);
  handler.events.clear();
  player->getIMediaPlayerSourceObserver()->onCompleted();
  unsigned char buffer[8];
  EXPECT_EQ(player->getIMediaPlayerCustomDataProvider()->onReadData(buffer, 8), 0);
  EXPECT_TRUE(handler.events.empty());
}

// The data provider of an opened media source goes with a player that the
// SDK destroyed, which calls it no more; only a player whose destroy the SDK
// refused keeps it, and the bridges still attached to it, alive.
TEST_F(PlayerManagerTest, ProviderGoesWithTheDestroyedPlayerAndStaysWithARefusedOne) {
  struct Case {
    int destroyAnswer;
    bool registerSource;
    size_t kept;
  };
  for (const Case& c : {Case{0, false, 0}, Case{0, true, 0}, Case{6, false, 1}, Case{6, true, 2}}) {
    SCOPED_TRACE(testing::Message() << "destroy answer " << c.destroyAnswer << ", source " << c.registerSource);
    const int id = create();
    RefPtr<ScriptedPlayer> player = engine_.last;
    RecordingHandler handler;
    ASSERT_EQ(call("MediaPlayer_openWithMediaSource_3c11499", withHandler(id, &handler, R"("source":{})")), 0);
    if (c.registerSource) {
      ASSERT_EQ(call("MediaPlayer_registerPlayerSourceObserver_15621d7", withHandler(id, &handler)), 0);
      player->unregisterAnswer = 4;
    }
    engine_.destroyAnswer = c.destroyAnswer;
    const size_t before = velmo::tovu::rtc::retiredBridgeCount();
    ASSERT_EQ(call("RtcEngine_destroyMediaPlayer_328a49b", "{\"playerId\":" + std::to_string(id) + "}"), 0);
    EXPECT_EQ(velmo::tovu::rtc::retiredBridgeCount() - before, c.kept);
    EXPECT_EQ(player->getIMediaPlayerCustomDataProvider() != nullptr, c.destroyAnswer != 0);
  }
}

// Hosts call from any thread: players made, driven, listened to and
// destroyed on several threads at once, while one long-lived player is
// called and raises events all along. (A callback that the SDK has started
// before a detach returns is the SDK's to finish first; the fake cannot
// model that, so events go to the player that stays.)
TEST_F(PlayerManagerTest, PlayersOfSeveralThreads) {
  velmo::rtc::FakeIRtcEngine plain;
  manager_.reset(new IMediaPlayerManager(&plain, *later_));
  RecordingHandler listener;
  json result;
  ASSERT_EQ(manager_->CallApi("RtcEngine_createMediaPlayer", json(), result), 0);
  const json stays = {{"playerId", result.value("result", 0)}, {"event", address(&listener)}};
  RefPtr<FakeIMediaPlayer> staying = plain.holdFirstMediaPlayer();
  ASSERT_EQ(manager_->CallApi("MediaPlayer_registerPlayerSourceObserver_15621d7", stays, result), 0);

  std::atomic<int> delivered{0};
  listener.onEventHook = [&](const ReceivedEvent&) { delivered.fetch_add(1); };
  std::atomic<bool> hostsDone{false};
  bool reachedAfterHosts = false;
  // Delivers to the staying player while the hosts churn, and goes on until
  // one event has reached it after they are done. The limit turns a lost
  // observer into a failure below rather than a hang.
  std::thread events([&] {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int deliveredWhenHostsWereDone = -1;
    while (std::chrono::steady_clock::now() < limit) {
      if (deliveredWhenHostsWereDone < 0 && hostsDone.load()) deliveredWhenHostsWereDone = delivered.load();
      if (deliveredWhenHostsWereDone >= 0 && delivered.load() > deliveredWhenHostsWereDone) {
        reachedAfterHosts = true;
        break;
      }
      if (auto* observer = staying->getIMediaPlayerSourceObserver()) observer->onCompleted();
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> hosts;
  for (int t = 0; t < 4; ++t) {
    hosts.emplace_back([&] {
      RecordingHandler handler;
      for (int i = 0; i < 50; ++i) {
        json answer;
        ASSERT_EQ(manager_->CallApi("RtcEngine_createMediaPlayer", json(), answer), 0);
        const json named = {{"playerId", answer.value("result", 0)}, {"event", address(&handler)}};
        EXPECT_EQ(manager_->CallApi("MediaPlayer_registerPlayerSourceObserver_15621d7", named, answer), 0);
        answer = json();
        EXPECT_EQ(manager_->CallApi("MediaPlayer_play", named, answer), 0);
        EXPECT_EQ(answer, parse(R"({"result":0})"));
        json position;
        EXPECT_EQ(manager_->CallApi("MediaPlayer_getPlayPosition_b12f121", stays, position), 0);
        answer = json();
        EXPECT_EQ(manager_->CallApi("RtcEngine_destroyMediaPlayer_328a49b", named, answer), 0);
        EXPECT_EQ(answer, parse(R"({"result":0})"));
      }
    });
  }
  for (std::thread& host : hosts) host.join();
  hostsDone.store(true);
  events.join();
  EXPECT_TRUE(reachedAfterHosts) << "no event reached the staying player in 60 s after the hosts were done";
  EXPECT_FALSE(listener.take().empty());
  manager_.reset();
}

TEST_F(PlayerManagerTest, ManagerDestroysWhatItStillHolds) {
  create();
  create();
  manager_.reset();
  EXPECT_EQ(engine_.destroyCalls, 2);
}

}  // namespace
}  // namespace players_test
