// API engines destroyed from inside handlers, as a host sees them through
// the exports: the fake SDK engine destroyed meanwhile, the wait for those
// destroys, and a host's own SDK engine that such a destroy still calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "c_api_fixture.h"
#include "fake_rtc_engine.h"
#include "impl/api_engine_teardowns.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace engine_destroys {

using tovu_test::Gate;

// Every test puts the system's thread start back, whatever it changed.
class EngineDestroys : public ::testing::Test {
 protected:
  void TearDown() override {
    HeldTeardownThreads::gate.open();
    HeldTeardownThreads::joinAll();
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
    AwaitTovuApiEngineDestroys();
    HeldTeardownThreads::gate.reset();
  }
};

// ---------------------------------------------------------------------------
// The fake SDK engine destroyed from inside a handler

// A debug engine whose handler `shutDown` destroys it, then the fake SDK
// engine, as a test's "shut down" handler would; its event fired once.
// Answers the fake it was built on (null when a step failed).
void* shutDownInsideAHandler(HostHandler& shutDown) {
  void* old = CreateDebugApiEngine();
  if (!old) return nullptr;
  void* oldSdk = sdkEngineOf(old);
  shutDown.body = [old](EventParam*) {
    DestroyDebugApiEngine(old);
    DestroyFakeRtcEngine();
  };
  registerEngineHandler(old, shutDown);
  const int fired = fire(old, kConnectionLost);
  return fired == TOVU_OK && shutDown.calls.load() == 1 ? oldSdk : nullptr;
}


enum class NewEngine { kDebug, kPlain };

struct FakeTakenCase {
  const char* name;
  NewEngine kind;
};

void PrintTo(const FakeTakenCase& c, std::ostream* os) { *os << c.name; }

class FakeEngineDestroyedInsideAHandler : public EngineDestroys,
                                          public ::testing::WithParamInterface<FakeTakenCase> {};

// A debug engine's handler destroys its engine, then the fake SDK engine, as
// a test's "shut down" handler would. The rest of that engine's destroy is
// held back while the host makes a new engine and uses it: the new engine
// is built on a fresh fake, which the old engine's destroy, once it ends,
// leaves alone; the old fake goes with that destroy.
TEST_P(FakeEngineDestroyedInsideAHandler, AnEngineMadeAfterItGetsAFreshFakeThatStays) {
  const FakeTakenCase c = GetParam();
  runWithin(30, [&c] {
    velmo::tovu::setApiEngineTeardownThreadStart(&HeldTeardownThreads::start);
    HostHandler shutDown;
    void* oldSdk = shutDownInsideAHandler(shutDown);
    ASSERT_NE(oldSdk, nullptr);

    void* next = c.kind == NewEngine::kDebug ? CreateDebugApiEngine() : CreateTovuApiEngine(nullptr);
    ASSERT_NE(next, nullptr);
    void* nextSdk = sdkEngineOf(next);
    EXPECT_NE(nextSdk, oldSdk) << "an engine made after DestroyFakeRtcEngine gets a fresh fake";
    HostHandler listener;
    registerEngineHandler(next, listener);
    auto hearsThroughNext = [&] {
      const int before = listener.calls.load();
      const int code = c.kind == NewEngine::kDebug ? fire(next, kConnectionLost) : fireOnSdk(nextSdk, kConnectionLost);
      return code == TOVU_OK && listener.calls.load() == before + 1;
    };
    EXPECT_TRUE(hearsThroughNext());

    HeldTeardownThreads::gate.open();
    AwaitTovuApiEngineDestroys();
    EXPECT_FALSE(isLiveFake(oldSdk)) << "the old fake goes once the destroy that used it has ended";
    EXPECT_TRUE(hearsThroughNext()) << "the old engine's destroy took the new engine's fake";
    if (c.kind == NewEngine::kDebug) {
      DestroyDebugApiEngine(next);
    } else {
      DestroyTovuApiEngine(next);
    }
  });
}

INSTANTIATE_TEST_SUITE_P(NewEngines, FakeEngineDestroyedInsideAHandler,
                         ::testing::Values(FakeTakenCase{"Debug", NewEngine::kDebug},
                                           FakeTakenCase{"Plain", NewEngine::kPlain}),
                         [](const ::testing::TestParamInfo<FakeTakenCase>& info) { return info.param.name; });

// The same handler, with the system's threads; the host then calls
// DestroyFakeRtcEngine itself outside handlers, which returns once the
// destroy has ended and both fakes are gone, and then makes an engine: that
// one's fake is fresh and stays.
TEST_F(EngineDestroys, DestroyFakeRtcEngineOutsideHandlersLeavesNothingOfTheOldFakeRunning) {
  runWithin(30, [] {
    HostHandler shutDown;
    void* oldSdk = shutDownInsideAHandler(shutDown);
    ASSERT_NE(oldSdk, nullptr);
    DestroyFakeRtcEngine();
    EXPECT_FALSE(isLiveFake(oldSdk));

    void* next = CreateDebugApiEngine();
    ASSERT_NE(next, nullptr);
    HostHandler listener;
    registerEngineHandler(next, listener);
    EXPECT_EQ(fire(next, kConnectionLost), TOVU_OK);
    EXPECT_EQ(listener.calls.load(), 1);
    DestroyDebugApiEngine(next);
  });
}

// ---------------------------------------------------------------------------
// One count of engine destroys under way

// A host's own SDK engine whose unregistration of an event handler, once
// armed, enters a gate.
class HeldSdkEngine : public velmo::rtc::FakeIRtcEngine {
 public:
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    if (armed.load()) gate.enter(kConditionLimit);
    return velmo::rtc::FakeIRtcEngine::unregisterEventHandler(handler);
  }

  std::atomic<bool> armed{false};
  Gate gate;
};

// With no thread for the rest of a destroy (the system refused one), another
// host thread's engine creation takes the destroy off the waiting list and
// runs it. While it runs, the destroy is under way: a DestroyFakeRtcEngine
// from inside a handler leaves the fake for that destroy's end instead of
// deleting it at once, and AwaitTovuApiEngineDestroys returns only once it
// has ended.
TEST_F(EngineDestroys, ADestroyRunByAnotherThreadStillCounts) {
  runWithin(30, [] {
    velmo::tovu::setApiEngineTeardownThreadStart([](void* (*)(void*), void*) { return false; });
    void* fake = CreateFakeRtcEngine();
    ASSERT_TRUE(isLiveFake(fake));
    HeldSdkEngine held;
    velmo::rtc::FakeIRtcEngine other;
    void* going = CreateTovuApiEngine(asSdk(&held));
    void* staying = CreateTovuApiEngine(asSdk(&other));
    ASSERT_TRUE(going && staying);
    HostHandler goingHandler;
    registerEngineHandler(going, goingHandler);
    HostHandler stayingHandler;
    registerEngineHandler(staying, stayingHandler);

    stayingHandler.body = [going](EventParam*) { DestroyTovuApiEngine(going); };
    ASSERT_EQ(fireOnSdk(asSdk(&other), kConnectionLost), TOVU_OK);
    held.armed = true;
    tovu_test::ThreadGroup creator;
    creator.add([&other] { DestroyTovuApiEngine(CreateTovuApiEngine(asSdk(&other))); });
    ASSERT_TRUE(held.gate.awaitEntered(kConditionLimit)) << "the creation ran the destroy that found no thread";

    stayingHandler.body = [](EventParam*) { DestroyFakeRtcEngine(); };
    ASSERT_EQ(fireOnSdk(asSdk(&other), kConnectionLost), TOVU_OK);
    EXPECT_TRUE(isLiveFake(fake)) << "the fake was deleted while a destroy was under way";

    held.gate.open();
    AwaitTovuApiEngineDestroys();
    EXPECT_FALSE(isLiveFake(fake)) << "the fake goes as that destroy ends";
    creator.join();
    DestroyTovuApiEngine(staying);
  });
}

// ---------------------------------------------------------------------------
// A host's own SDK engine

// A host's own SDK engine that records the calls it gets after the host has
// released it.
class HostSdkEngine : public velmo::rtc::FakeIRtcEngine {
 public:
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    unregistered.fetch_add(1);
    if (released.load()) lateCalls.fetch_add(1);
    return velmo::rtc::FakeIRtcEngine::unregisterEventHandler(handler);
  }
  std::atomic<bool> released{false};
  std::atomic<int> unregistered{0};
  std::atomic<int> lateCalls{0};
};

enum class Threads { kSystems, kHeldBack };

struct HostEngineCase {
  const char* name;
  Threads threads;
};

void PrintTo(const HostEngineCase& c, std::ostream* os) { *os << c.name; }

class HostsOwnSdkEngine : public EngineDestroys, public ::testing::WithParamInterface<HostEngineCase> {};

// A handler destroys the API engine that a host made on its own SDK engine
// (and waits for that destroy, which from inside a handler returns at
// once). Once AwaitTovuApiEngineDestroys has returned, the library is done
// with the SDK engine: it took its handler back, and calls it no more.
TEST_P(HostsOwnSdkEngine, IsLeftAloneOnceTheDestroysAreAwaited) {
  const HostEngineCase c = GetParam();
  runWithin(30, [&c] {
    if (c.threads == Threads::kHeldBack) velmo::tovu::setApiEngineTeardownThreadStart(&HeldTeardownThreads::start);
    auto* sdk = new HostSdkEngine();
    void* engine = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_NE(engine, nullptr);
    HostHandler handler;
    handler.body = [engine](EventParam*) {
      DestroyTovuApiEngine(engine);
      AwaitTovuApiEngineDestroys();
    };
    registerEngineHandler(engine, handler);
    ASSERT_EQ(fireOnSdk(asSdk(sdk), kConnectionLost), TOVU_OK);
    HeldTeardownThreads::gate.open();
    AwaitTovuApiEngineDestroys();
    sdk->released = true;
    HeldTeardownThreads::joinAll();
    EXPECT_EQ(sdk->unregistered.load(), 1);
    EXPECT_EQ(sdk->lateCalls.load(), 0);
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(Threads, HostsOwnSdkEngine,
                         ::testing::Values(HostEngineCase{"SystemThreads", Threads::kSystems},
                                           HostEngineCase{"HeldBack", Threads::kHeldBack}),
                         [](const ::testing::TestParamInfo<HostEngineCase>& info) { return info.param.name; });

}  // namespace engine_destroys
}  // namespace tovu_media_objects_test
