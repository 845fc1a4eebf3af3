// A player's id that the SDK gives out again, from the host's side through
// the exports: every call that ends a use by the id (an unregistration, the
// provider's removal, a destroy) returns, outside handlers, only once the
// destroys made by that id before are over, so that no handler set through
// the id still runs and the host may free it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

#include "c_api_fixture.h"
#include "players/scripted_engine.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace player_id_endings {

using players_test::ScriptedEngine;
using players_test::ScriptedPlayer;
using velmo::rtc::FakeIMediaPlayer;
using velmo::rtc::RefPtr;

// The id the SDK gives to every player it makes.
constexpr int kTheId = 1000;

// The answer of a call by an id that names no player.
inline const json kNoSuchPlayer{{"result", -2}};

// One use of a player by its id: how the host puts its handler on, how the
// SDK's thread reaches that handler through the player, and the call by the
// id that ends the use.
struct Use {
  const char* name;
  Answer (*put)(void* engine, int id, void* handler);
  void (*deliver)(FakeIMediaPlayer& player);
  const char* end;
  bool endNamesTheHandler;  // the ending call passes the handler
};

void PrintTo(const Use& use, std::ostream* os) { *os << use.name; }

Answer registerOn(void* engine, const char* api, const std::string& params, void* handler) {
  return HostFixture::callOn(engine, api, params, handler);
}

const Use kUses[] = {
    {"UnregisterSourceObserver",
     [](void* engine, int id, void* handler) { return registerOn(engine, kRegisterSource, player(id), handler); },
     [](FakeIMediaPlayer& p) {
       if (const auto use = p.useSourceObserver()) use.get()->onCompleted();
     },
     kUnregisterSource, true},
    {"UnregisterAudioFrameObserver",
     [](void* engine, int id, void* handler) {
       return registerOn(engine, "MediaPlayer_registerAudioFrameObserver_89ab9b5", player(id), handler);
     },
     [](FakeIMediaPlayer& p) {
       velmo::rtc::AudioPcmFrame frame;
       if (const auto use = p.useAudioFrameObserver()) use.get()->onFrame(&frame);
     },
     "MediaPlayer_unregisterAudioFrameObserver_89ab9b5", true},
    {"UnregisterVideoFrameObserver",
     [](void* engine, int id, void* handler) {
       return registerOn(engine, "MediaPlayer_registerVideoFrameObserver_833bd8d", player(id), handler);
     },
     [](FakeIMediaPlayer& p) {
       velmo::rtc::VideoFrame frame;
       if (const auto use = p.useVideoFrameObserver()) use.get()->onFrame(&frame);
     },
     "MediaPlayer_unregisterVideoFrameObserver_5165d4c", true},
    {"UnregisterAudioSpectrumObserver",
     [](void* engine, int id, void* handler) {
       return registerOn(engine, "MediaPlayer_registerMediaPlayerAudioSpectrumObserver_226bb48",
                         "{\"playerId\":" + std::to_string(id) + ",\"intervalInMS\":10}", handler);
     },
     [](FakeIMediaPlayer& p) {
       const velmo::rtc::AudioSpectrumData data;
       if (const auto use = p.useAudioSpectrumObserver()) use.get()->onLocalAudioSpectrum(data);
     },
     "MediaPlayer_unregisterMediaPlayerAudioSpectrumObserver_09064ce", true},
    {"TakeTheProvidersHandlerOff",
     [](void* engine, int id, void* handler) {
       return registerOn(engine, kOpenWithSource, playerSource(id, "clip.mp4"), handler);
     },
     [](FakeIMediaPlayer& p) {
       if (const auto use = p.useCustomDataProvider()) use.get()->onSeek(0, 0);
     },
     "MediaPlayer_unOpenWithMediaSource", true},
    {"Destroy",
     [](void* engine, int id, void* handler) { return registerOn(engine, kRegisterSource, player(id), handler); },
     [](FakeIMediaPlayer& p) {
       if (const auto use = p.useSourceObserver()) use.get()->onCompleted();
     },
     kDestroyPlayer, false},
};

// What the id names when the host ends its use by it.
enum class TheIdNames {
  kTheNextPlayer,  // the SDK gave it to the player the host made next
  kNothing,        // that call answers "result" -2
};

void PrintTo(TheIdNames names, std::ostream* os) {
  *os << (names == TheIdNames::kTheNextPlayer ? "the next player" : "nothing");
}

class PlayerIdGivenOutAgain : public ::testing::TestWithParam<std::tuple<Use, TheIdNames>> {
 protected:
  void TearDown() override {
    runWithin(30, [] { AwaitTovuApiEngineDestroys(); });
  }
};

// Handler X, put on player P1 by its id, runs on the SDK's thread and
// destroys P1 by its id (inside a handler: at once), then works on. The
// player's destroy at the SDK waits for X's delivery. The host makes the
// next player, which the SDK gives the same id, and puts handler Y on it
// (or makes none: the id names nothing), then, outside handlers, ends X's
// use by the id. That call returns only once X has returned: the destroy
// made by the id before is over, and the host may free X.
TEST_P(PlayerIdGivenOutAgain, TheCallThatEndsAUseWaitsForTheHandlerThroughTheEarlierPlayer) {
  const Use use = std::get<0>(GetParam());
  const TheIdNames names = std::get<1>(GetParam());
  runWithin(60, [use, names] {
    auto* sdk = new ScriptedEngine();
    sdk->fixedId = kTheId;
    void* engine = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(createPlayer(engine), kTheId);
    const RefPtr<ScriptedPlayer> first = sdk->last;
    HostHandler x;
    HostHandler y;
    ASSERT_EQ(use.put(engine, kTheId, x.address()).result, kZero);

    Answer destroyedInside{};
    const Lingered out = hostCallWhileAHandlerLingers(
        HostCall::kWaitsForTheHandler, x,
        [&] { destroyedInside = HostFixture::callOn(engine, kDestroyPlayer, player(kTheId)); },
        [&] { use.deliver(*first); },
        [&] {
          if (names == TheIdNames::kTheNextPlayer) {
            EXPECT_EQ(createPlayer(engine), kTheId);
            EXPECT_EQ(use.put(engine, kTheId, y.address()).result, kZero);
          }
          return HostFixture::callOn(engine, use.end, player(kTheId), use.endNamesTheHandler ? x.address() : nullptr);
        });
    EXPECT_EQ(destroyedInside.result, kZero);
    EXPECT_EQ(out.answer.code, TOVU_OK);
    EXPECT_EQ(out.answer.result, names == TheIdNames::kTheNextPlayer ? kZero : kNoSuchPlayer);
    EXPECT_TRUE(out.handlerEndedFirst) << use.end
                                       << " returned while X still ran through the player the id named before";
    x.freed = true;
    use.deliver(*first);
    EXPECT_EQ(x.lateCalls.load(), 0) << "X was called through the destroyed player";
    EXPECT_EQ(y.calls.load(), 0);
    DestroyTovuApiEngine(engine);
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(PlayerIdEndings, PlayerIdGivenOutAgain,
                         ::testing::Combine(::testing::ValuesIn(kUses),
                                            ::testing::Values(TheIdNames::kTheNextPlayer, TheIdNames::kNothing)),
                         [](const ::testing::TestParamInfo<std::tuple<Use, TheIdNames>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == TheIdNames::kTheNextPlayer ? "OnTheNextPlayer"
                                                                                        : "ByAnIdThatNamesNothing");
                         });

}  // namespace player_id_endings
}  // namespace tovu_media_objects_test
