// The process-wide fake engine: one object shared by its users, destroyed
// when the last owner lets go and no debug engine is on it, or when the test
// hook says so.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fake_rtc_engine_factory.h"
#include "tovu_debug.h"
#include "tovu_call.h"
#include "tovu_logger.h"
#include "tovu_test_support.h"

namespace {

using namespace velmo::rtc;

FakeIRtcEngine* asFake(IRtcEngine* engine) { return static_cast<FakeIRtcEngine*>(engine); }

// Every test starts and ends without a process-wide engine.
class FakeEngineFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override { destroyFakeRtcEngine(); }
  void TearDown() override { destroyFakeRtcEngine(); }
};

// A trigger holds the engine it delivers on: a destroy meanwhile (a handler
// letting the engine's last owner go) takes it out of the live engines at
// once and leaves the deletion to the trigger's end.
TEST_F(FakeEngineFactoryTest, ATriggerHoldsTheEngineItDeliversOn) {
  struct Watched : FakeIRtcEngine {
    explicit Watched(bool& deleted) : deleted_(deleted) {}
    ~Watched() override { deleted_ = true; }
    bool& deleted_;
  };
  bool deleted = false;
  auto* engine = new Watched(deleted);
  {
    const FakeIRtcEngine::TriggerHold hold = FakeIRtcEngine::holdIfLive(engine);
    ASSERT_TRUE(hold);
    FakeIRtcEngine::retire(engine);
    EXPECT_FALSE(FakeIRtcEngine::isLive(engine));
    EXPECT_FALSE(FakeIRtcEngine::holdIfLive(engine)) << "no new trigger reaches a retired engine";
    EXPECT_FALSE(deleted);
  }
  EXPECT_TRUE(deleted);
  bool deletedAtOnce = false;
  FakeIRtcEngine::retire(new Watched(deletedAtOnce));
  EXPECT_TRUE(deletedAtOnce) << "with no trigger on it";
}

TEST_F(FakeEngineFactoryTest, OneEngineUntilDestroyedThenAFreshOne) {
  IRtcEngine* a = createVelmoRtcEngine();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(createVelmoRtcEngine(), a);
  EXPECT_EQ(a->createMediaPlayer()->getMediaPlayerId(), 1);
  EXPECT_EQ(a->createMediaPlayer()->getMediaPlayerId(), 2);
  asFake(a)->registerEventHandler(reinterpret_cast<IRtcEngineEventHandler*>(64));

  EXPECT_TRUE(destroyFakeRtcEngine());
  EXPECT_FALSE(FakeIRtcEngine::isLive(a));
  IRtcEngine* b = createVelmoRtcEngine();
  ASSERT_TRUE(FakeIRtcEngine::isLive(b));
  EXPECT_EQ(b->createMediaPlayer()->getMediaPlayerId(), 1);
  EXPECT_EQ(asFake(b)->getIRtcEngineEventHandler(), nullptr);
}

TEST_F(FakeEngineFactoryTest, ReleaseDestroysOnlyWhenTheLastUserLetsGo) {
  IRtcEngine* engine = createVelmoRtcEngine();  // e.g. an engine wrapper built without an engine
  createVelmoRtcEngine();                       // e.g. a debug engine
  IRtcEngine::release(true);
  ASSERT_TRUE(FakeIRtcEngine::isLive(engine));
  EXPECT_EQ(engine->getConnectionState(), 1);
  IRtcEngine::release(true);
  EXPECT_FALSE(FakeIRtcEngine::isLive(engine));
  // Nothing left to let go of.
  IRtcEngine::release(false);
  EXPECT_FALSE(destroyFakeRtcEngine());
}

// A user that lets go has taken back what it registered; what the others
// registered stays.
TEST_F(FakeEngineFactoryTest, AUserLettingGoLeavesTheOthersHandlers) {
  FakeIRtcEngine* engine = asFake(createVelmoRtcEngine());
  createVelmoRtcEngine();
  RtcEngineContext context;
  context.eventHandler = reinterpret_cast<IRtcEngineEventHandler*>(64);
  engine->initialize(context);
  engine->clientObjects()->mediaEngine.registerAudioFrameObserver(reinterpret_cast<IAudioFrameObserver*>(128));
  IRtcEngine::release(true);
  ASSERT_TRUE(FakeIRtcEngine::isLive(engine));
  EXPECT_EQ(engine->getIRtcEngineEventHandler(), reinterpret_cast<IRtcEngineEventHandler*>(64));
  EXPECT_EQ(engine->clientObjects()->mediaEngine.getIAudioFrameObserver(), reinterpret_cast<IAudioFrameObserver*>(128));
}

// A use of an engine that the test hook destroyed must not end its successor.
TEST_F(FakeEngineFactoryTest, AStaleUseDoesNotReleaseTheNextEngine) {
  const FakeRtcEngineUse old = acquireFakeRtcEngine();
  destroyFakeRtcEngine();
  const FakeRtcEngineUse current = acquireFakeRtcEngine();
  EXPECT_NE(old.generation, current.generation);
  releaseFakeRtcEngine(old.generation);
  EXPECT_TRUE(FakeIRtcEngine::isLive(current.engine));
  releaseFakeRtcEngine(current.generation);
  EXPECT_FALSE(FakeIRtcEngine::isLive(current.engine));
}

TEST_F(FakeEngineFactoryTest, ADebugEngineKeepsTheEngineFromTheOwnersButNeverEndsIt) {
  void* debug = CreateDebugApiEngine();
  ASSERT_NE(debug, nullptr);
  IRtcEngine* engine = nullptr;
  uint64_t client = 0;
  ASSERT_TRUE(
      velmo::tovu::DebugApiEngine::rtcEngineOf(static_cast<velmo::tovu::TovuApiEngine*>(debug), engine, client));
  EXPECT_NE(client, 0u);
  EXPECT_EQ(engine, createVelmoRtcEngine());
  // An engine wrapper that owned the engine lets go; the debug engine keeps it.
  IRtcEngine::release(true);
  EXPECT_TRUE(FakeIRtcEngine::isLive(engine));
  DestroyDebugApiEngine(debug);
  EXPECT_TRUE(FakeIRtcEngine::isLive(engine));
  // The SDK's release ends it once nothing keeps it.
  IRtcEngine::release(true);
  EXPECT_FALSE(FakeIRtcEngine::isLive(engine));
}

// The users as a host makes them: a plain API engine that created the fake
// engine and a debug engine built on it, destroyed in either order. The
// plain engine's release ends the engine only when no debug engine is on it;
// the debug engine's going never does.
TEST_F(FakeEngineFactoryTest, PlainAndDebugApiEnginesShareTheEngine) {
  for (bool plainFirst : {true, false}) {
    SCOPED_TRACE(plainFirst ? "plain engine destroyed first" : "debug engine destroyed first");
    destroyFakeRtcEngine();
    void* plain = CreateTovuApiEngine(nullptr);
    void* debug = CreateDebugApiEngine();
    ASSERT_TRUE(plain && debug);
    IRtcEngine* engine = static_cast<velmo::tovu::DebugApiEngine*>(static_cast<velmo::tovu::TovuApiEngine*>(debug))
                             ->GetRtcEngine();
    ASSERT_TRUE(FakeIRtcEngine::isLive(engine));
    DestroyTovuApiEngine(plainFirst ? plain : debug);
    ASSERT_TRUE(FakeIRtcEngine::isLive(engine));
    if (plainFirst) {
      const tovu_test::CallReply reply = tovu_test::callTovuApi(debug, "RtcEngine_getConnectionState", "{}");
      EXPECT_EQ(reply.code, 0);
      EXPECT_EQ(reply.text, "{\"result\":1}");
    }
    DestroyTovuApiEngine(plainFirst ? debug : plain);
    EXPECT_EQ(FakeIRtcEngine::isLive(engine), plainFirst);
  }
}

// The id of the first player a debug engine makes, through the C surface.
int firstPlayerId(void* debug) {
  const tovu_test::CallReply reply = tovu_test::callTovuApi(debug, "RtcEngine_createMediaPlayer", "{}");
  EXPECT_EQ(reply.code, 0);
  return std::atoi(reply.text.substr(std::string("{\"result\":").size()).c_str());
}

// What one debug engine made on the fake engine is still there for the next:
// player ids run on.
TEST_F(FakeEngineFactoryTest, DebugEnginesOneAfterTheOtherShareOneEngine) {
  void* first = CreateDebugApiEngine();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(firstPlayerId(first), 1);
  DestroyDebugApiEngine(first);
  void* second = CreateDebugApiEngine();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(firstPlayerId(second), 2);
  DestroyDebugApiEngine(second);
}

// An owner whose engine the test hook destroyed lets go late, while a debug
// engine works on the successor: the successor stays.
TEST_F(FakeEngineFactoryTest, ALateOwnerReleaseLeavesTheSuccessor) {
  void* plain = CreateTovuApiEngine(nullptr);
  ASSERT_NE(plain, nullptr);
  destroyFakeRtcEngine();
  void* debug = CreateDebugApiEngine();
  ASSERT_NE(debug, nullptr);
  IRtcEngine* successor = static_cast<velmo::tovu::DebugApiEngine*>(static_cast<velmo::tovu::TovuApiEngine*>(debug))
                              ->GetRtcEngine();
  DestroyTovuApiEngine(plain);
  ASSERT_TRUE(FakeIRtcEngine::isLive(successor));
  EXPECT_EQ(firstPlayerId(debug), 1);
  DestroyDebugApiEngine(debug);
}

// A debug engine's inner engine unregisters what it registered; letting go
// leaves what others registered alone.
TEST_F(FakeEngineFactoryTest, ADebugEngineLettingGoKeepsTheOthersHandlers) {
  FakeIRtcEngine* engine = asFake(createVelmoRtcEngine());
  void* debug = CreateDebugApiEngine();
  ASSERT_NE(debug, nullptr);
  engine->clientObjects()->mediaEngine.registerFaceInfoObserver(reinterpret_cast<IFaceInfoObserver*>(64));
  DestroyDebugApiEngine(debug);
  ASSERT_TRUE(FakeIRtcEngine::isLive(engine));
  EXPECT_EQ(engine->clientObjects()->mediaEngine.getIFaceInfoObserver(), reinterpret_cast<IFaceInfoObserver*>(64));
  IRtcEngine::release(true);
  EXPECT_FALSE(FakeIRtcEngine::isLive(engine));
}

class FakeEngineFactoryLogTest : public FakeEngineFactoryTest {
 protected:
  void SetUp() override {
    FakeEngineFactoryTest::SetUp();
    velmo::tovu::setLogPath(dir_.str());
  }
  void TearDown() override {
    velmo::tovu::setLogPath("");
    FakeEngineFactoryTest::TearDown();
  }
  std::string log() const { return tovu_test::readFile(dir_.file(velmo::tovu::kLogFileName)); }
  tovu_test::TempDir dir_;
};

TEST_F(FakeEngineFactoryLogTest, TestHooksLogEvenWithoutAnEngine) {
  DestroyFakeRtcEngine();
  void* engine = CreateFakeRtcEngine();
  EXPECT_EQ(engine, static_cast<void*>(createVelmoRtcEngine()));
  DestroyFakeRtcEngine();
  EXPECT_FALSE(FakeIRtcEngine::isLive(static_cast<IRtcEngine*>(engine)));
  const std::string text = log();
  EXPECT_EQ(tovu_test::countOccurrences(text, "] DestroyFakeRtcEngine"), 2u) << text;
  EXPECT_EQ(tovu_test::countOccurrences(text, "] CreateFakeRtcEngine"), 1u) << text;
}

}  // namespace
