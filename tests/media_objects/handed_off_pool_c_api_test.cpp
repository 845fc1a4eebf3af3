// The library's pools of threads (the one for engine destroys made inside
// handlers, and the one the engines' queues share for the SDK calls that
// handlers leave them), as a host sees them through the exports: many
// destroys waiting at once ask for a few threads, which end them all; and
// engines made and destroyed inside handlers, event after event, faster than
// their destroys end, and handlers that leave work to the engines' queues as
// fast as they can beside a busy core, take a few dozen threads and few
// mappings however far the pools fall behind, and leave none once the host
// has awaited the destroys.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "c_api_fixture.h"
#include "ending_recorder_support.h"
#include "fake_rtc_engine.h"
#include "impl/api_engine_teardowns.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace handed_off_pool {

using tovu_test::EndingRecorderEngine;

// The cases leave no engine destroy under way, and the system's start of the
// destroys' threads in place.
class HandedOffPool : public NoDestroyLeft {};

template <typename Kind>
class Table : public HandedOffPool, public ::testing::WithParamInterface<Row<Kind>> {};

// Cases that hold the destroys' threads: they let them go and join them,
// put the system's start back, and leave no engine destroy under way.
class HeldThreadsLetGo : public ::testing::Test {
 protected:
  void TearDown() override {
    HeldTeardownThreads::gate.open();
    HeldTeardownThreads::joinAll();
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
    runWithin(30, [] { AwaitTovuApiEngineDestroys(); });
    HeldTeardownThreads::gate.reset();
  }
};

// ---------------------------------------------------------------------------
// Many destroys waiting at once

class ManyDestroysAtOnce : public HeldThreadsLetGo {};

// A host's own SDK engine that counts the handlers taken back from it: each
// engine made on it with a handler registered takes its own back as its
// destroy ends.
class CountingSdkEngine : public velmo::rtc::FakeIRtcEngine {
 public:
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    unregistered.fetch_add(1);
    return velmo::rtc::FakeIRtcEngine::unregisterEventHandler(handler);
  }
  std::atomic<int> unregistered{0};
};

// One handler destroys many engines while the threads started for those
// destroys have not run yet: the library asks for a few threads, not one
// for each destroy waiting, and nobody else runs the destroys meanwhile.
// Once those threads run, they end every destroy between them, and
// AwaitTovuApiEngineDestroys returns.
TEST_F(ManyDestroysAtOnce, AskForAFewThreadsThatEndThemAll) {
  runWithin(60, [] {
    constexpr int kMany = 24;
    constexpr size_t kFew = 8;
    velmo::tovu::setApiEngineTeardownThreadStart(&HeldTeardownThreads::start);
    auto* sdk = new CountingSdkEngine();
    HostHandler listener;
    std::vector<void*> going;
    for (int i = 0; i < kMany; ++i) {
      going.push_back(CreateTovuApiEngine(asSdk(sdk)));
      ASSERT_NE(going.back(), nullptr);
      registerEngineHandler(going.back(), listener);
    }
    void* host = CreateDebugApiEngine();
    ASSERT_NE(host, nullptr);
    HostHandler destroyer;
    destroyer.body = [&going](EventParam*) {
      for (void* engine : going) DestroyTovuApiEngine(engine);
    };
    registerEngineHandler(host, destroyer);
    ASSERT_EQ(fire(host, kConnectionLost), TOVU_OK);

    EXPECT_GE(HeldTeardownThreads::count(), 1u);
    EXPECT_LE(HeldTeardownThreads::count(), kFew) << "threads started for " << kMany << " destroys waiting at once";
    // An engine made outside handlers leaves them to the threads to come.
    DestroyTovuApiEngine(CreateTovuApiEngine(nullptr));
    EXPECT_EQ(sdk->unregistered.load(), 0) << "a destroy ran before its thread was let go";

    HeldTeardownThreads::gate.open();
    AwaitTovuApiEngineDestroys();
    EXPECT_EQ(sdk->unregistered.load(), kMany);
    HeldTeardownThreads::joinAll();
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
    DestroyDebugApiEngine(host);
    delete sdk;
  });
}

// ---------------------------------------------------------------------------
// Engines made and destroyed inside a handler, event after event

#if defined(__linux__)

// How many times longer a round takes under the sanitizers, on a core that
// a busy thread shares: the rounds of a flood that needs many shrink by it,
// so that a row takes about as long there.
constexpr int kSlowedDown = tovu_test::kAddressSanitizer || tovu_test::kThreadSanitizer ? 4 : 1;

// Who runs the destroys that the handler hands off: the test's threads,
// held until the last engine has been made (every destroy is still waiting
// then, as on a machine where they fall behind the handler), or the
// system's, which end them as they come.
enum class Pool { kHeld, kSystems };
// What the handler makes on each event, with a recorder and a player on it,
// before it destroys it again.
enum class Made { kPlainEngine, kDebugEngine, kEngineOnTheHostsSdk };

struct Coming {
  Pool pool;
  Made made;
};

class EnginesComingFast : public HeldThreadsLetGo, public ::testing::WithParamInterface<Row<Coming>> {};

// The first rounds, which make what the process keeps once made (the pools'
// first threads, the allocator's arenas for them): counted before the
// process's threads and mappings are.
constexpr int kFirstRounds = 50;
// The rounds that follow. Held destroys: as many as the line takes before it
// holds the handler (each handler held past it waits for the pool to stand
// still a while), twice the threads allowed, so that a thread for each
// destroy shows. The system's threads: a thread or a stack that each engine
// left behind would add some four hundred threads or mappings.
int roundsAfter(Pool pool) { return pool == Pool::kHeld ? static_cast<int>(kLine) : 200; }
// The threads that may come while destroys wait: the few that the library
// hands them to, and room for the engines' own threads that come and go.
constexpr int kFewThreads = 32;

// Fires the engine event on `sdk` `times` over, one after another; how many
// reached a handler.
int fireConnectionLosses(void* sdk, int times) {
  int heard = 0;
  for (int i = 0; i < times; ++i) heard += fireOnSdk(sdk, kConnectionLost) == TOVU_OK;
  return heard;
}

// A host's handler makes an engine with a recorder and a player and
// destroys it on every event, fired one after another by a host thread; the
// host calls nothing else between its triggers. While the destroys are
// held, the threads they take, and the mappings (a stack for each thread,
// and the allocator's arenas), stay within a small bound however many wait.
// Once the destroys may run (or as they come, on the system's threads), the
// threads and mappings are back without the host asking, and
// AwaitTovuApiEngineDestroys leaves nothing of them mapped.
TEST_P(EnginesComingFast, TheirDestroysTakeFewThreads) {
  const Coming c = GetParam().kind;
  runWithin(120, [c] {
    auto* sdk = new velmo::rtc::FakeIRtcEngine();
    void* host = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_NE(host, nullptr);
    HostHandler handler;
    handler.body = [c, sdk](EventParam*) {
      void* engine = c.made == Made::kDebugEngine   ? CreateDebugApiEngine()
                     : c.made == Made::kPlainEngine ? CreateTovuApiEngine(nullptr)
                                                    : CreateTovuApiEngine(asSdk(sdk));
      HostFixture::callOn(engine, kCreateRecorder, R"({"info":{"channelId":"c","uid":7}})");
      createPlayer(engine);
      if (c.made == Made::kDebugEngine) {
        DestroyDebugApiEngine(engine);
      } else {
        DestroyTovuApiEngine(engine);
      }
    };
    registerEngineHandler(host, handler);
    EXPECT_EQ(fireConnectionLosses(asSdk(sdk), kFirstRounds), kFirstRounds);
    AwaitTovuApiEngineDestroys();  // none of another test's is counted
    const int threads = threadCount();
    const long mappings = mappingCount();
    ASSERT_GT(threads, 0);
    ASSERT_GT(mappings, 0);
    // The allocator may add an arena (two mappings) for each thread that
    // runs at once, up to eight a core; each thread adds its stack.
    const long arenas = 16 * static_cast<long>(std::max(1u, std::thread::hardware_concurrency()));

    const int rounds = roundsAfter(c.pool);
    if (c.pool == Pool::kHeld) velmo::tovu::setApiEngineTeardownThreadStart(&HeldTeardownThreads::start);
    EXPECT_EQ(fireConnectionLosses(asSdk(sdk), rounds), rounds);
    EXPECT_EQ(handler.calls.load(), kFirstRounds + rounds);
    if (c.pool == Pool::kHeld) {
      EXPECT_LE(HeldTeardownThreads::count(), static_cast<size_t>(kFewThreads))
          << "threads started for " << rounds << " destroys waiting";
      EXPECT_LE(threadCount(), threads + kFewThreads) << "threads " << threads << " before";
      EXPECT_LE(mappingCount(), mappings + 2 * kFewThreads + 32 + arenas) << "mappings " << mappings << " before";
      // The destroys run; the threads end as the line empties.
      HeldTeardownThreads::gate.open();
      EXPECT_TRUE(eventually([&] { return threadCount() <= threads; }))
          << threadCount() << " threads, " << threads << " before: the destroys did not end without the host asking";
      HeldTeardownThreads::joinAll();
      velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
    } else {
      // A destroy still ending keeps its thread.
      EXPECT_TRUE(eventually([&] { return threadCount() <= threads + 1; }))
          << threadCount() << " threads, " << threads << " before";
    }
    // A thread's stack, and the allocator's arenas, stay mapped until it
    // is joined: the pools join theirs without the host asking.
    EXPECT_TRUE(eventually([&] { return mappingCount() <= mappings + 32 + arenas; }))
        << mappingCount() << " mappings, " << mappings << " before";

    handler.body = nullptr;
    DestroyTovuApiEngine(host);
    AwaitTovuApiEngineDestroys();
    EXPECT_TRUE(eventually([&] { return mappingCount() <= mappings + 32 + arenas; }))
        << mappingCount() << " mappings, " << mappings << " before";
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(
    HandedOffPool, EnginesComingFast,
    ::testing::Values(Row<Coming>{"HeldPlainEngines", {Pool::kHeld, Made::kPlainEngine}},
                      Row<Coming>{"HeldDebugEngines", {Pool::kHeld, Made::kDebugEngine}},
                      Row<Coming>{"HeldEnginesOnTheHostsSdk", {Pool::kHeld, Made::kEngineOnTheHostsSdk}},
                      Row<Coming>{"SystemsPlainEngines", {Pool::kSystems, Made::kPlainEngine}},
                      Row<Coming>{"SystemsDebugEngines", {Pool::kSystems, Made::kDebugEngine}},
                      Row<Coming>{"SystemsEnginesOnTheHostsSdk", {Pool::kSystems, Made::kEngineOnTheHostsSdk}}),
    RowName());

// ---------------------------------------------------------------------------
// Engines that leave work to their own queue, made and destroyed inside a
// handler event after event beside a busy core

// What each engine the handler makes leaves to its queue before the handler
// destroys it.
enum class Leaves {
  kARecorderDestroyHeld,  // the SDK's destroy of a recorder, held for the delivery
  kBoth,                  // and the SDK's destroy of a player, at once
};

class EnginesLeavingWorkComingFast : public Table<Leaves> {};

// The engines made: the process's threads reach their peak well within a
// hundred.
constexpr int kLeavingRounds = 100;

// Events come one after another from a host thread that shares its core
// with another host thread that never stops working; on each, the handler
// makes an engine on the host's SDK engine, leaves work to the engine's
// queue (which asks the queues' pool for a thread), and destroys the engine.
// However far the destroys, handed to the library's few threads, fall
// behind, the process's threads stay within a small bound meanwhile (an
// engine waiting for its destroy must not keep a thread of its own for
// each), and once the host has awaited the destroys, the threads are back
// to what they were and every recorder has ended at the SDK.
TEST_P(EnginesLeavingWorkComingFast, KeepTheThreadsFew) {
  const Leaves leaves = GetParam().kind;
  runWithin(120, [leaves] {
    const int core = firstAllowedCore();
    ASSERT_GE(core, 0);
    auto* sdk = new EndingRecorderEngine();
    auto* events = new velmo::rtc::FakeIRtcEngine();
    void* host = CreateTovuApiEngine(asSdk(events));
    ASSERT_NE(host, nullptr);
    std::atomic<int> misanswered{0};
    HostHandler handler;
    handler.body = [&](EventParam*) {
      void* engine = CreateTovuApiEngine(asSdk(sdk));
      // A create here may meet the SDK's destroy of an earlier engine's
      // recorder, whose delivery has ended: it answers "0" then.
      const std::string handle = createRecorder(engine);
      if (aRecorder(handle) && destroyRecorder(engine, handle) != kZero) misanswered.fetch_add(1);
      if (leaves == Leaves::kBoth) {
        const int id = createPlayer(engine);
        if (HostFixture::callOn(engine, kDestroyPlayer, player(id)).result != kZero) misanswered.fetch_add(1);
      }
      DestroyTovuApiEngine(engine);
    };
    registerEngineHandler(host, handler);
    AwaitTovuApiEngineDestroys();
    const int threads = threadCount();
    ASSERT_GT(threads, 0);

    BusyCore shared(core);
    Peaks peaks;
    shared.fire(kLeavingRounds, [events] { fireOnSdk(asSdk(events), kConnectionLost); });
    const bool settled = eventually([&] { return threadCount() <= threads + 2; });
    peaks.stop();
    shared.stop();
    std::printf("%d engines made; threads %d -> peak %d\n", kLeavingRounds, threads, peaks.threads());
    EXPECT_EQ(shared.pinned(), 2);
    EXPECT_EQ(handler.calls.load(), kLeavingRounds);
    EXPECT_EQ(misanswered.load(), 0) << "destroys inside the handler that answered wrong";
    EXPECT_LE(peaks.threads(), threads + kFewThreads)
        << "threads " << threads << " before, " << peaks.threads() << " at the peak";
    EXPECT_TRUE(settled) << threadCount() << " threads, " << threads << " before";
    handler.body = nullptr;
    DestroyTovuApiEngine(host);
    AwaitTovuApiEngineDestroys();
    EXPECT_TRUE(eventually([&] { return threadCount() <= threads; }))
        << threadCount() << " threads, " << threads << " before";
    expectNoRecorderMisused(*sdk);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    delete sdk;
    delete events;
  });
}

INSTANTIATE_TEST_SUITE_P(HandedOffPool, EnginesLeavingWorkComingFast,
                         ::testing::Values(Row<Leaves>{"RecorderDestroyHeld", Leaves::kARecorderDestroyHeld},
                                           Row<Leaves>{"Both", Leaves::kBoth}),
                         RowName());

// ---------------------------------------------------------------------------
// The queues' threads under handlers that leave deferred work as fast as
// they can, beside a busy host thread on one core

class DeferredWorkFromManyHandlers : public Table<int> {};

// The players a row destroys, shared out among its handler threads: the
// queues' pool reaches its peak well within them.
constexpr int kDeferredPlayers = 1200 / kSlowedDown;

// Host threads, pinned with a busy host thread to one core, each fire a
// debug engine of their own whose handler, on every event, makes a player
// in a plain engine of that thread's and destroys it again: the SDK's side
// of each destroy goes to that engine's queue, on the threads the queues
// share. However many handler threads (4, 12, 32) and however far the
// queues fall behind, the library's threads stay within a few dozen; once
// the engines have gone, the host's wait leaves none.
TEST_P(DeferredWorkFromManyHandlers, TakeAFewDozenThreadsAndLeaveNone) {
  const int handlerThreads = GetParam().kind;
  runWithin(120, [handlerThreads] {
    const int core = firstAllowedCore();
    ASSERT_GE(core, 0);
    AwaitTovuApiEngineDestroys();
    const int threads = threadCount();
    ASSERT_GT(threads, 0);
    std::atomic<int> made{0};
    Meeting ready(handlerThreads);
    std::vector<void*> working;
    for (int i = 0; i < handlerThreads; ++i) {
      working.push_back(CreateTovuApiEngine(nullptr));
      ASSERT_NE(working.back(), nullptr);
    }
    std::vector<std::thread> handlers;
    Peaks peaks;
    {
      BusyCore shared(core);
      for (int i = 0; i < handlerThreads; ++i) {
        void* engine = working[static_cast<size_t>(i)];
        handlers.emplace_back([&, engine, core] {
          void* own = CreateDebugApiEngine();
          HostHandler handler;
          handler.body = [&made, engine](EventParam*) {
            HostFixture::callOn(engine, kDestroyPlayer, player(createPlayer(engine)));
            made.fetch_add(1);
          };
          registerEngineHandler(own, handler);
          // Made off the core, where the busy thread would spread the
          // threads' starts out; they fire together.
          ready.arrive();
          pinTo(core);
          for (int round = 0; round < kDeferredPlayers / handlerThreads; ++round) fire(own, kConnectionLost);
          handler.body = nullptr;
          DestroyDebugApiEngine(own);
        });
      }
      for (std::thread& t : handlers) t.join();
    }
    for (void* engine : working) DestroyTovuApiEngine(engine);
    AwaitTovuApiEngineDestroys();
    peaks.stop();
    // The host's: the handler threads, the busy one and the sampler.
    const int hosts = handlerThreads + 2;
    std::printf("%d players destroyed from handlers on %d threads; threads %d before, peak %d (the library's %d)\n",
                made.load(), handlerThreads, threads, peaks.threads(), peaks.threads() - threads - hosts);
    EXPECT_LE(peaks.threads(), threads + hosts + kLibraryThreads)
        << made.load() << " players; threads " << threads << " before, " << peaks.threads() << " at the peak";
    EXPECT_TRUE(eventually([&] { return threadCount() <= threads; })) << threadCount() << " threads, " << threads
                                                                        << " before";
  });
}

INSTANTIATE_TEST_SUITE_P(HandedOffPool, DeferredWorkFromManyHandlers,
                         ::testing::Values(Row<int>{"FourThreads", 4}, Row<int>{"TwelveThreads", 12},
                                           Row<int>{"ThirtyTwoThreads", 32}),
                         RowName());

#endif

}  // namespace handed_off_pool
}  // namespace tovu_media_objects_test
