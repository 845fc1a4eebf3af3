// Teardown promises tried again from the host's side, through the exported
// functions only: the hand-over of the SDK engine's one audio encoded frame
// slot between engines of both kinds, a player's data provider that a later
// open replaced, and what a recorder creation waits for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "c_api_fixture.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace {

// ---------------------------------------------------------------------------
// The audio encoded frame slot handed over by a debug engine

// How the debug engine that holds the slot lets it go.
enum class Leaving { kDestroyed, kUnregistersThenDestroyed };

struct HandOver {
  const char* name;
  bool stayingIsDebug;  // the engine that keeps its handler registered
  Leaving leaving;
};

const HandOver kHandOvers[] = {
    {"ToAPlainEngineOnDestroy", false, Leaving::kDestroyed},
    {"ToAPlainEngineOnUnregister", false, Leaving::kUnregistersThenDestroyed},
    {"ToADebugEngineOnDestroy", true, Leaving::kDestroyed},
    {"ToADebugEngineOnUnregister", true, Leaving::kUnregistersThenDestroyed},
};

void PrintTo(const HandOver& c, std::ostream* os) { *os << c.name; }

class EncodedFrameSlotHandedOverByADebugEngine : public ::testing::TestWithParam<HandOver> {};

// An engine registers on the SDK engine's audio encoded frame slot, then a
// debug engine does (the newest registration holds the slot). The debug
// engine lets go of it: the slot goes to the first engine's handler, which
// is still registered and goes on hearing the slot's events after the debug
// engine has gone.
TEST_P(EncodedFrameSlotHandedOverByADebugEngine, TheStayingEngineKeepsHearing) {
  const HandOver& c = GetParam();
  runWithin(30, [&] {
    SdkEngineHold hold;
    void* staying = c.stayingIsDebug ? CreateDebugApiEngine() : CreateTovuApiEngine(nullptr);
    void* leaving = CreateDebugApiEngine();
    HostHandler stayingHandler;
    HostHandler leavingHandler;
    ASSERT_TRUE(registerEncoded(staying, stayingHandler));
    ASSERT_TRUE(registerEncoded(leaving, leavingHandler));
    if (c.leaving == Leaving::kUnregistersThenDestroyed) {
      EXPECT_EQ(HostFixture::callOn(leaving, kUnregisterEncoded, "{}", leavingHandler.address()).result, kZero);
    }
    DestroyDebugApiEngine(leaving);
    const int fired = c.stayingIsDebug ? fire(staying, kEncodedFrame) : fireOnSdk(hold.sdk(), kEncodedFrame);
    EXPECT_EQ(fired, TOVU_OK) << "the SDK engine holds no audio encoded frame observer";
    EXPECT_EQ(stayingHandler.calls.load(), 1) << "the handler still registered was silenced";
    if (c.stayingIsDebug) {
      DestroyDebugApiEngine(staying);
    } else {
      DestroyTovuApiEngine(staying);
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, EncodedFrameSlotHandedOverByADebugEngine, ::testing::ValuesIn(kHandOvers),
                         [](const ::testing::TestParamInfo<HandOver>& info) { return info.param.name; });

// The SDK engine keeps one audio encoded frame observer for all its API
// engines: a trigger of it through a debug engine reaches whichever
// registration holds the slot, the newest, here a plain engine's; the debug
// engine's handler, which it replaced, hears nothing.
TEST(EncodedFrameTriggeredThroughADebugEngine, ReachesTheNewestRegistrationOfTheSdkEngine) {
  runWithin(30, [] {
    SdkEngineHold hold;
    void* debug = CreateDebugApiEngine();
    void* plain = CreateTovuApiEngine(nullptr);
    HostHandler debugHandler;
    HostHandler plainHandler;
    ASSERT_TRUE(registerEncoded(debug, debugHandler));
    ASSERT_TRUE(registerEncoded(plain, plainHandler));
    EXPECT_EQ(fire(debug, kEncodedFrame), TOVU_OK);
    EXPECT_EQ(plainHandler.calls.load(), 1);
    EXPECT_EQ(debugHandler.calls.load(), 0);
    DestroyTovuApiEngine(plain);
    // The slot went back to the debug engine's registration.
    EXPECT_EQ(fire(debug, kEncodedFrame), TOVU_OK);
    EXPECT_EQ(debugHandler.calls.load(), 1);
    DestroyDebugApiEngine(debug);
  });
}

// ---------------------------------------------------------------------------
// A data provider that a later open replaced

// A player opened with the library's data provider serves a large event to
// it on another thread, without pause. The host opens the player again with
// a source of its own (the player stops reading the library's provider in
// its own time), destroys the player and frees the handler. A read of the
// replaced provider that had begun must end before the destroy returns:
// otherwise it reaches the provider after the library freed it (a sanitizer
// reports it). Reads follow each other without pause, so the reopen lands
// while one is under way; over a few rounds, at a spread of moments of it.
TEST(ReplacedDataProvider, NotReadOnceThePlayerIsDestroyed) {
  runWithin(30, [] {
    void* engine = CreateDebugApiEngine();
    ASSERT_NE(engine, nullptr);
    // The event's text is read while the SDK holds the provider: a large one
    // keeps it held long enough for the destroy to come meanwhile.
    const std::string seek = R"({"offset":0,"whence":0,"pad":")" + std::string(1 << 17, 'x') + "\"}";
    std::atomic<bool> stop{false};
    std::thread reader([&] {
      while (!stop.load()) fire(engine, kProviderSeek, seek.c_str());
    });
    // Expectations only until the reader has stopped: a test that returned
    // with it running would end the program.
    constexpr int kRounds = 6;
    Clock::duration oneRead{};
    for (int round = 0; round < kRounds && !::testing::Test::HasFailure(); ++round) {
      auto handler = std::make_unique<HostHandler>();
      const int id = createPlayer(engine);
      EXPECT_EQ(HostFixture::callOn(engine, kOpenWithSource, playerSource(id, "a"), handler->address()).result, kZero);
      // The provider is being read, one read after another.
      EXPECT_TRUE(eventually([&] { return handler->calls.load() >= 1; }));
      if (round == 0) {
        const auto start = Clock::now();
        EXPECT_TRUE(eventually([&] { return handler->calls.load() >= 2; }));
        oneRead = Clock::now() - start;
      }
      // Chances only: any moment must pass.
      std::this_thread::sleep_for(oneRead * round / kRounds);
      EXPECT_EQ(HostFixture::callOn(engine, kOpenWithSource, playerSource(id, "b")).result, kZero);
      EXPECT_EQ(HostFixture::callOn(engine, kDestroyPlayer, player(id)).result, kZero);
      handler.reset();
    }
    stop = true;
    reader.join();
    DestroyDebugApiEngine(engine);
  });
}

// ---------------------------------------------------------------------------
// What a recorder creation waits for

// A player's handler destroys its own player (whose SDK side follows on the
// engine's thread, where it waits for that handler) and goes on working
// until the host's call has returned. No recorder is being destroyed
// anywhere: the host's recorder creation on the same engine meanwhile has
// nothing to wait for, and returns while the handler still runs.
TEST(RecorderCreatedWhileAPlayersDestroyIsUnderway, WaitsForNoPlayersHandler) {
  runWithin(30, [] {
    void* engine = CreateDebugApiEngine();
    ASSERT_NE(engine, nullptr);
    HostHandler handler;
    const std::string target = player(createPlayer(engine));
    ASSERT_EQ(HostFixture::callOn(engine, kRegisterSource, target, handler.address()).result, kZero);
    std::string handle;
    const Lingered lingered = hostCallWhileAHandlerLingers(
        HostCall::kWaitsForNoHandler, handler, [&] { HostFixture::callOn(engine, kDestroyPlayer, target); },
        [&] { fire(engine, kCompleted); },
        [&] {
          handle = createRecorder(engine);
          return Answer{TOVU_OK, json(), handle};
        });
    EXPECT_NE(handle, "0");
    EXPECT_FALSE(lingered.handlerEndedFirst) << "the recorder creation waited for a player's handler";
    DestroyDebugApiEngine(engine);
  });
}

}  // namespace
}  // namespace tovu_media_objects_test
