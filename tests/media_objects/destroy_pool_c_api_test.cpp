// The threads that run the engine destroys handlers hand off, as a host sees
// them through the exports: a destroy that a handler waits for gets a thread
// while every other thread waits for its own engine's handler; handlers that
// make and destroy engines faster than a few threads destroy them, beside a
// busy host thread, neither pile up threads nor memory; and once the host's
// wait for the destroys has returned, no thread of theirs is in the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "c_api_fixture.h"
#include "ending_recorder_support.h"
#include "ending_recorders.h"
#include "fake_rtc_engine.h"
#include "impl/api_engine_teardowns.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace destroy_pool {

using tovu_test::Gate;

class DestroyPool : public NoDestroyLeft {};

template <typename Kind>
class Table : public DestroyPool, public ::testing::WithParamInterface<Row<Kind>> {};

// ---------------------------------------------------------------------------
// A destroy that a handler waits for, while the other destroys wait for
// their engines' handlers

// A debug engine whose handler, on its first event, destroys the engine (a
// destroy handed off) and then waits for `released`, fired by a host thread
// of its own.
struct SelfDestroying {
  void* engine = nullptr;
  HostHandler handler;
};

class ADestroyThatAHandlerWaitsFor : public Table<int> {};

// Host threads each fire a debug engine of their own, whose handler destroys
// that engine and then waits for a flag that another part of the host sets:
// each of those destroys waits for its engine's handler. Another host thread
// fires engine X, whose handler destroys engine D (made on the host's SDK
// engine, with a handler registered there), waits until that SDK engine has
// taken D's handler back, and sets the flag. No handler waits for the
// library; X's waits only for a destroy it handed off itself. D's destroy
// gets a thread although every thread before it waits for a handler,
// whether those are a few or more than the pool keeps at work.
TEST_P(ADestroyThatAHandlerWaitsFor, GetsAThreadWhileTheOthersWaitForTheirHandlers) {
  const int waiting = GetParam().kind;
  runWithin(120, [waiting] {
    auto* sdk = new UnregisterSeenEngine();
    void* d = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_NE(d, nullptr);
    HostHandler ofD;
    registerEngineHandler(d, ofD);

    Signal released;
    std::atomic<int> inTheirWait{0};
    std::vector<std::unique_ptr<SelfDestroying>> others;
    for (int i = 0; i < waiting; ++i) {
      others.emplace_back(new SelfDestroying());
      SelfDestroying& other = *others.back();
      other.engine = CreateDebugApiEngine();
      ASSERT_NE(other.engine, nullptr);
      other.handler.body = [&other, &released, &inTheirWait](EventParam*) {
        if (other.handler.calls.load() != 1) return;
        DestroyDebugApiEngine(other.engine);
        inTheirWait.fetch_add(1);
        // Beyond X's own wait: only the flag lets them go in time.
        released.await(3 * kConditionLimit);
      };
      registerEngineHandler(other.engine, other.handler);
    }
    // Their handlers let them go after a while of their own, should the
    // test stop before the flag is set.
    tovu_test::ThreadGroup firing;
    for (auto& other : others) {
      SelfDestroying* o = other.get();
      firing.add([o] { fire(o->engine, kConnectionLost); });
    }
    ASSERT_TRUE(eventually([&] { return inTheirWait.load() == waiting; }));

    void* x = CreateDebugApiEngine();
    ASSERT_NE(x, nullptr);
    HostHandler k;
    std::atomic<bool> heard{false};
    k.body = [&](EventParam*) {
      DestroyTovuApiEngine(d);
      heard = sdk->unregistered.await(kConditionLimit);
      released.raise();
    };
    registerEngineHandler(x, k);
    std::thread xFiring([x] { fire(x, kConnectionLost); });
    xFiring.join();
    firing.join();
    EXPECT_TRUE(heard.load()) << "D's destroy found no thread while " << waiting
                              << " destroys waited for their engines' handlers";

    AwaitTovuApiEngineDestroys();
    EXPECT_EQ(ofD.calls.load(), 0);
    k.body = nullptr;
    DestroyDebugApiEngine(x);
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(DestroyPool, ADestroyThatAHandlerWaitsFor,
                         ::testing::Values(Row<int>{"BehindFourWaiting", 4}, Row<int>{"BehindTwentyWaiting", 20}),
                         RowName());

// Engines B1..B5, each on an SDK engine of its own beside an engine A that
// shares its recorder, B's bridge holding the recorder's slot. A handler
// destroys every B (handed off: each destroy hands the slot to A's bridge,
// and each SDK holds that attach, as a real one waits for the deliveries
// through the observer it replaces) and then engine D, and waits until D's
// handler has been taken back from its SDK engine; only then does the host
// let the attaches go. D's destroy gets a thread although every thread
// before it waits in a slot's turn, more of them than the pool keeps.
TEST_F(DestroyPool, ADestroyGetsAThreadWhileTheOthersWaitInHandOvers) {
  runWithin(120, [] {
    constexpr int kHandingOver = 5;
    struct Pair {
      tovu_test::EndingRecorderEngine sdk;
      void* a = nullptr;
      void* b = nullptr;
      HostHandler ofA;
      HostHandler ofB;
    };
    std::vector<std::unique_ptr<Pair>> pairs;
    for (int i = 0; i < kHandingOver; ++i) {
      pairs.emplace_back(new Pair());
      Pair& pair = *pairs.back();
      pair.a = CreateTovuApiEngine(asSdk(&pair.sdk));
      pair.b = CreateTovuApiEngine(asSdk(&pair.sdk));
      ASSERT_TRUE(pair.a && pair.b);
      ASSERT_TRUE(aRecorder(shareRecorder(pair.a, pair.ofA, pair.b, pair.ofB)));
      pair.sdk.heldAttachAnswer = 0;
      pair.sdk.holdAttach = true;
    }
    auto* sdk = new UnregisterSeenEngine();
    void* d = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_NE(d, nullptr);
    HostHandler ofD;
    registerEngineHandler(d, ofD);

    void* host = CreateDebugApiEngine();
    ASSERT_NE(host, nullptr);
    HostHandler handler;
    std::atomic<bool> heard{false};
    handler.body = [&](EventParam*) {
      for (const auto& pair : pairs) DestroyTovuApiEngine(pair->b);
      DestroyTovuApiEngine(d);
      heard = sdk->unregistered.await(kConditionLimit);
    };
    registerEngineHandler(host, handler);
    std::thread firing([host] { fire(host, kConnectionLost); });
    firing.join();
    EXPECT_TRUE(heard.load()) << "D's destroy found no thread while " << kHandingOver
                              << " destroys waited in the SDK's attaches of their hand-overs";
    for (const auto& pair : pairs) pair->sdk.attachHeld.open();
    AwaitTovuApiEngineDestroys();
    handler.body = nullptr;
    DestroyDebugApiEngine(host);
    for (const auto& pair : pairs) {
      DestroyTovuApiEngine(pair->a);
      expectNoRecorderMisused(pair->sdk);
    }
    AwaitTovuApiEngineDestroys();
    delete sdk;
  });
}

// ---------------------------------------------------------------------------
// The host's wait: no thread of the destroys in the library once it returns

#if defined(__linux__)

// A handler destroys its recorder and then several engines: the first
// destroys give their threads back to wait for that handler's delivery and
// take others again. Once AwaitTovuApiEngineDestroys has returned, no thread
// that ran them is left in the process (a host may unload the library
// then), however the threads took and gave back the destroys.
TEST_F(DestroyPool, TheHostsWaitLeavesNoThreadOfTheDestroys) {
  runWithin(120, [] {
    constexpr int kRounds = 40;
    constexpr int kEngines = 3;
    AwaitTovuApiEngineDestroys();
    const int threads = threadsNotExiting();
    for (int round = 0; round < kRounds; ++round) {
      void* host = CreateDebugApiEngine();
      ASSERT_NE(host, nullptr);
      std::vector<void*> going;
      for (int i = 0; i < kEngines; ++i) going.push_back(CreateDebugApiEngine());
      HostHandler handler;
      const std::string handle = createRecorder(host);
      ASSERT_FALSE(handle.empty());
      handler.body = [&](EventParam*) {
        if (handler.calls.load() != 1) return;
        HostFixture::callOn(host, kDestroyRecorder, recorder(handle));
        DestroyDebugApiEngine(host);
        for (void* engine : going) DestroyDebugApiEngine(engine);
      };
      registerEngineHandler(host, handler);
      // The SDK's thread, which the host joins before it waits.
      std::thread sdkThread([host] { fire(host, kConnectionLost); });
      sdkThread.join();
      AwaitTovuApiEngineDestroys();
      ASSERT_EQ(threadsNotExiting(), threads)
          << "round " << round << ": a thread of the destroys outlived the host's wait";
    }
  });
}

#endif

}  // namespace destroy_pool
}  // namespace tovu_media_objects_test
