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

// A host's SDK engine that says when an engine's handler has been taken
// back from it: the last step of that engine's destroy that a host sees.
class UnregisterSeenEngine : public velmo::rtc::FakeIRtcEngine {
 public:
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    const bool answer = velmo::rtc::FakeIRtcEngine::unregisterEventHandler(handler);
    unregistered.raise();
    return answer;
  }
  Signal unregistered;
};

// A debug engine whose handler, on its first event, destroys the engine (a
// destroy handed off) and then waits for `released`, fired by a host thread
// of its own.
struct SelfDestroying {
  void* engine = nullptr;
  HostHandler handler;
  std::thread firing;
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
    for (auto& other : others) {
      SelfDestroying* o = other.get();
      o->firing = std::thread([o] { fire(o->engine, kConnectionLost); });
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
    for (auto& other : others) other->firing.join();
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

// ---------------------------------------------------------------------------
// Engines made and destroyed inside handlers, faster than a few threads
// destroy them

#if defined(__linux__)

// What each handler makes in its engine before it destroys it again.
enum class Made { kNothing, kAPlayer, kTheRecorder };

struct Backlog {
  Made made;
  int handlerThreads;
};

class EnginesFasterThanAFewThreads : public Table<Backlog> {};

// The engines the handlers make, or as many as a loaded machine makes in
// the budget, in three thirds. The destroys come in waves (their threads
// free into the allocator's arenas of the handlers' threads, and queue for
// their locks), and so does the resident set; but destroys that keep pace
// take it back down, over the last third, to the peak it had over the
// first (the arenas and the pools have grown by then), give or take
// kResidentSway. Destroys that fall behind more and more leave it above.
// With several times more handler threads than a machine has cores, the
// allocator gives each its own arena, and those still grow over the whole of
// a run this short: the resident set is compared up to kSettledHandlers.
constexpr int kEngines = 20000;
constexpr std::chrono::milliseconds kFiringBudget(2000);
constexpr long kResidentSwayKb = 16 * 1024;
constexpr int kSettledHandlers = 12;

// Handler threads (host threads firing debug engines of their own) make a
// plain engine on every event, a player or the stream's recorder in it
// (destroyed inside the handler too, or nothing), and destroy the engine;
// one busy host thread shares their core, and the library's threads start
// there. The destroys keep pace with the handlers: the process's threads
// stay within a few dozen beyond those of the host (an engine waiting for
// its destroy keeps no thread, and the destroys get no more than a few
// dozen), and the resident set stays flat while engines keep coming.
TEST_P(EnginesFasterThanAFewThreads, KeepPaceWithFewThreadsAndFlatMemory) {
  const Backlog backlog = GetParam().kind;
  runWithin(120, [backlog] {
    const int core = firstAllowedCore();
    ASSERT_GE(core, 0);
    AwaitTovuApiEngineDestroys();
    const int threads = threadCount();
    ASSERT_GT(threads, 0);
    std::atomic<int> made{0};
    std::atomic<bool> stop{false};
    std::atomic<int> firing{0};
    std::vector<std::thread> handlerThreads;
    Peaks peaks;
    long residentEarly = 0;
    long residentLate = LONG_MAX;
    {
      BusyCore shared(core);
      for (int i = 0; i < backlog.handlerThreads; ++i) {
        handlerThreads.emplace_back([&, core] {
          pinTo(core);
          void* own = CreateDebugApiEngine();
          HostHandler handler;
          handler.body = [&](EventParam*) {
            void* engine = CreateTovuApiEngine(nullptr);
            if (backlog.made == Made::kAPlayer) {
              HostFixture::callOn(engine, kDestroyPlayer, player(createPlayer(engine)));
            } else if (backlog.made == Made::kTheRecorder) {
              HostFixture::callOn(engine, kDestroyRecorder, recorder(createRecorder(engine)));
            }
            DestroyTovuApiEngine(engine);
            made.fetch_add(1);
          };
          registerEngineHandler(own, handler);
          firing.fetch_add(1);
          while (!stop.load()) fire(own, kConnectionLost);
          handler.body = nullptr;
          DestroyDebugApiEngine(own);
        });
      }
      ASSERT_TRUE(eventually([&] { return firing.load() == backlog.handlerThreads; }));
      // After the first third, engines keep coming as before and nothing
      // more may pile up.
      const auto readUntil = [&made](int engines, const std::function<void(long)>& read) {
        eventually(
            [&] {
              read(residentKb());
              return made.load() >= engines;
            },
            std::chrono::duration_cast<std::chrono::milliseconds>(kFiringBudget) / 3);
      };
      readUntil(kEngines / 3, [&](long kb) { residentEarly = std::max(residentEarly, kb); });
      readUntil(2 * kEngines / 3, [](long) {});
      readUntil(kEngines, [&](long kb) { residentLate = std::min(residentLate, kb); });
      stop = true;
      for (std::thread& t : handlerThreads) t.join();
      if (!kFreedMemoryLingers && backlog.handlerThreads <= kSettledHandlers) {
        EXPECT_LE(residentLate, residentEarly + kResidentSwayKb)
            << "resident set's peak " << residentEarly << " kB over the first third of the engines, its low "
            << residentLate << " kB over the last (" << made.load() << " engines)";
      }
    }
    AwaitTovuApiEngineDestroys();
    peaks.stop();
    std::printf("%d engines; threads %d before, peak %d; resident set's first peak %ld kB, last low %ld kB\n",
                made.load(), threads, peaks.threads(), residentEarly, residentLate);
    // The host's: the handler threads, the busy one and the sampler.
    const int hosts = backlog.handlerThreads + 2;
    // A few dozen of the library's, however many handler threads: those of
    // the destroys and of the engines' queues.
    const int library = 44;
    EXPECT_LE(peaks.threads(), threads + hosts + library)
        << made.load() << " engines made; threads " << threads << " before, " << peaks.threads() << " at the peak";
    EXPECT_TRUE(eventually([&] { return threadCount() <= threads; })) << threadCount() << " threads, " << threads
                                                                        << " before";
  });
}

INSTANTIATE_TEST_SUITE_P(
    DestroyPool, EnginesFasterThanAFewThreads,
    ::testing::Values(Row<Backlog>{"BareEnginesFromFourThreads", {Made::kNothing, 4}},
                      Row<Backlog>{"PlayersFromFourThreads", {Made::kAPlayer, 4}},
                      Row<Backlog>{"RecordersFromFourThreads", {Made::kTheRecorder, 4}},
                      Row<Backlog>{"PlayersFromTwelveThreads", {Made::kAPlayer, 12}},
                      Row<Backlog>{"PlayersFromThirtyTwoThreads", {Made::kAPlayer, 32}},
                      Row<Backlog>{"RecordersFromThirtyTwoThreads", {Made::kTheRecorder, 32}}),
    RowName());

#endif

}  // namespace destroy_pool
}  // namespace tovu_media_objects_test
