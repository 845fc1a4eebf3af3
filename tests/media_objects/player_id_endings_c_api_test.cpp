// A player's id that the SDK gives out again, from the host's side through
// the exports: every call that ends a use by the id (an unregistration, the
// provider's removal, a destroy) returns, outside handlers, only once the
// destroys made by that id before are over, so that no handler set through
// the id still runs and the host may free it. This holds for one lingering
// handler and for several host threads making players, using them and
// ending their uses at once while the SDK's threads deliver.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "c_api_fixture.h"
#include "host_rounds.h"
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

// Handler X, put on player P1 by its id, runs on the SDK's thread and
// destroys P1 by its id (inside a handler: at once), then works on. The
// player's destroy at the SDK waits for X's delivery. The host makes the
// next player, which the SDK gives the same id, and puts handler Y on it
// (or makes none: the id names nothing), then, outside handlers, ends X's
// use by the id. That call returns only once X has returned: the destroy
// made by the id before is over, and the host may free X.
void endAUseWhileItsHandlerLingers(const Use& use, TheIdNames names) {
  SCOPED_TRACE(::testing::PrintToString(names));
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
  EXPECT_TRUE(out.handlerEndedFirst) << use.end << " returned while X still ran through the player the id named before";
  x.freed = true;
  use.deliver(*first);
  EXPECT_EQ(x.lateCalls.load(), 0) << "X was called through the destroyed player";
  EXPECT_EQ(y.calls.load(), 0);
  DestroyTovuApiEngine(engine);
  delete sdk;
}

class PlayerIdGivenOutAgain : public NoDestroyLeft, public ::testing::WithParamInterface<Use> {};

// Both ends of the id, the next player's and none, side by side on engines
// of their own: their handlers linger through one chance together.
TEST_P(PlayerIdGivenOutAgain, TheCallThatEndsAUseWaitsForTheHandlerThroughTheEarlierPlayer) {
  const Use use = GetParam();
  runWithin(60, [use] {
    std::thread nothing([use] { endAUseWhileItsHandlerLingers(use, TheIdNames::kNothing); });
    endAUseWhileItsHandlerLingers(use, TheIdNames::kTheNextPlayer);
    nothing.join();
  });
}

INSTANTIATE_TEST_SUITE_P(PlayerIdEndings, PlayerIdGivenOutAgain, ::testing::ValuesIn(kUses),
                         [](const ::testing::TestParamInfo<Use>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// One player id given out again and again, on several host threads at once

// A host's SDK engine that gives every player the same id, and keeps the
// players it made so that its own threads deliver their events, as a real
// SDK's do, also to a player the library is destroying.
class OneIdEngine : public velmo::rtc::FakeIRtcEngine {
 public:
  RefPtr<velmo::rtc::IMediaPlayer> createMediaPlayer() override {
    RefPtr<FakeIMediaPlayer> made(new FakeIMediaPlayer(kTheId));
    std::lock_guard<std::mutex> lock(mutex_);
    players_.push_back(made);
    if (players_.size() > 8) players_.erase(players_.begin());
    return RefPtr<velmo::rtc::IMediaPlayer>(made);
  }

  // Delivers the source's and the data provider's events to every player
  // kept.
  void deliverToAll() {
    std::vector<RefPtr<FakeIMediaPlayer>> players;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      players = players_;
    }
    for (const auto& p : players) {
      if (const auto use = p->useSourceObserver()) use.get()->onCompleted();
      if (const auto use = p->useCustomDataProvider()) use.get()->onSeek(0, 0);
    }
  }

  void forgetPlayers() {
    std::lock_guard<std::mutex> lock(mutex_);
    players_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<RefPtr<FakeIMediaPlayer>> players_;
};

// A use of kUses by its name.
const Use& useNamed(const char* name) {
  for (const Use& use : kUses) {
    if (std::strcmp(use.name, name) == 0) return use;
  }
  ADD_FAILURE() << "no use named " << name;
  return kUses[0];
}

// The provider's handler of a source opened by the id, whose use the
// player's destroy ends.
const Use kOpenThenDestroy = {
    "OpenThenDestroy",
    [](void* engine, int id, void* handler) {
      return registerOn(engine, kOpenWithSource, playerSource(id, "clip.mp4"), handler);
    },
    [](FakeIMediaPlayer& p) {
      if (const auto use = p.useCustomDataProvider()) use.get()->onSeek(0, 0);
    },
    kDestroyPlayer, false};

class PlayerIdGivenOutAgainOnSeveralThreads : public NoDestroyLeft {};

// Three host threads, each round: make a player (the SDK gives it the id
// of every other player, so a player made while another holds the id
// replaces it, whose destroy begins), put a handler of the round on it by
// the id, and end that use by the id (an unregistration, the provider's
// removal, a destroy and, every other time, a second destroy); the host
// marks the handler freed as soon as that call has returned. Every fourth
// handler destroys the player by the id from inside its first call and
// then works on a little. Two SDK threads deliver to every player the SDK
// made all the while. No handler is called once marked freed.
TEST_F(PlayerIdGivenOutAgainOnSeveralThreads, EveryUseEndsBeforeTheCallReturns) {
  runWithin(120, [] {
    const Use* const uses[] = {&useNamed("UnregisterSourceObserver"), &useNamed("TakeTheProvidersHandlerOff"),
                               &useNamed("Destroy"), &kOpenThenDestroy};
    auto* sdk = new OneIdEngine();
    void* engine = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_NE(engine, nullptr);
    RoundHandlers handlers;
    const auto end = Clock::now() + kChanceToShow;
    auto host = [&](int t) {
      for (int i = 0; i < 300 && (i < 40 || Clock::now() < end); ++i) {
        const Use& use = *uses[(i + t) % 4];
        HostHandler* h = handlers.make();
        if ((i + t) % 4 == 3) {
          h->body = [engine, h, &handlers](EventParam*) {
            if (h->calls.load() != 1) return;
            HostFixture::callOn(engine, kDestroyPlayer, player(kTheId));
            handlers.linger(std::chrono::milliseconds(2));
          };
        }
        if (createPlayer(engine) != kTheId) continue;
        use.put(engine, kTheId, h->address());
        HostFixture::callOn(engine, use.end, player(kTheId), use.endNamesTheHandler ? h->address() : nullptr);
        if (std::strcmp(use.end, kDestroyPlayer) == 0 && i % 2 == 0) {
          HostFixture::callOn(engine, kDestroyPlayer, player(kTheId));
        }
        h->freed = true;
      }
    };
    roundsBesideSdkThreads(3, host, 2, [sdk] { sdk->deliverToAll(); });
    handlers.stopLingering();
    EXPECT_EQ(handlers.lateCalls(), 0)
        << "handlers were called after the call that ended their use by the id had returned";
    DestroyTovuApiEngine(engine);
    sdk->forgetPlayers();
    delete sdk;
  });
}

}  // namespace player_id_endings
}  // namespace tovu_media_objects_test
