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

// ---------------------------------------------------------------------------
// A flood of destroys handed off by many handler threads

#if defined(__linux__)

// What each handler makes in its engine before it destroys it again.
enum class Made { kNothing, kAPlayer, kTheRecorder };

struct Flood {
  Made made;
  int handlerThreads;
};

class AFlood : public Table<Flood> {};

// The engines a row makes, shared out among its handler threads; fewer
// where the sanitizers slow every engine down.
constexpr int kFloodEngines = kFreedMemoryLingers ? 640 : 8000;
// Memory that has levelled off after the first quarter of the engines
// stays within this of that quarter's peak for the rest.
constexpr long kResidentSwayKb = 24 * 1024;
// A few dozen threads of the library's, however many handler threads:
// those of the destroys and of the engines' queues.
constexpr int kLibraryThreads = 44;

// The first two cores this process may run on (one where it may use only
// one).
std::vector<int> twoCores() {
  std::vector<int> cores;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return cores;
  for (int core = 0; core < CPU_SETSIZE && cores.size() < 2; ++core) {
    if (CPU_ISSET(core, &set)) cores.push_back(core);
  }
  return cores;
}

// Handler threads (host threads firing debug engines of their own), shared
// out on two cores beside a busy host thread on each, make a plain engine
// on every event, a player or the stream's recorder in it (destroyed inside
// the handler too, or nothing), and destroy the engine: each destroy is
// handed off. The host waits for the destroys again and again meanwhile.
// However many threads hand them off, and whatever else runs on their
// cores, the line of destroys waiting for a thread stays within its bound
// (handlers that find it full are held back), so the resident set levels
// off after the first quarter of the engines; the library's threads stay a
// few dozen; and once the host's last wait has returned, none is left.
TEST_P(AFlood, KeepsTheLineBoundedWithFewThreadsAndFlatMemory) {
  const Flood flood = GetParam().kind;
  runWithin(300, [flood] {
    const std::vector<int> cores = twoCores();
    ASSERT_FALSE(cores.empty());
    AwaitTovuApiEngineDestroys();
    const int threads = threadCount();
    ASSERT_GT(threads, 0);
    const int share = kFloodEngines / flood.handlerThreads;
    const int engines = share * flood.handlerThreads;
    velmo::tovu::takeApiEngineTeardownLinePeak();
    std::atomic<int> made{0};
    std::atomic<int> done{0};
    Peaks peaks;
    long residentWarm = 0;
    long residentLate = 0;
    size_t linePeak = 0;
    Clock::duration longestWait{};
    int waits = 0;
    {
      std::vector<std::unique_ptr<BusyCore>> busy;
      for (int core : cores) busy.emplace_back(new BusyCore(core));
      tovu_test::ThreadGroup handlers;
      for (int i = 0; i < flood.handlerThreads; ++i) {
        handlers.add([&, core = cores[static_cast<size_t>(i) % cores.size()]] {
          pinTo(core);
          handleOnOwnEngine(
              [&](EventParam*) {
                void* engine = CreateTovuApiEngine(nullptr);
                if (flood.made == Made::kAPlayer) {
                  HostFixture::callOn(engine, kDestroyPlayer, player(createPlayer(engine)));
                } else if (flood.made == Made::kTheRecorder) {
                  HostFixture::callOn(engine, kDestroyRecorder, recorder(createRecorder(engine)));
                }
                DestroyTovuApiEngine(engine);
                made.fetch_add(1);
              },
              share, handlers);
          done.fetch_add(1);
        });
      }
      // The first quarter lets the allocator's arenas and the pools grow
      // to what the flood needs.
      ASSERT_TRUE(eventually([&] { return made.load() >= engines / 4; }, std::chrono::seconds(120)))
          << made.load() << " of " << engines << " engines made";
      residentWarm = peaks.restartResident();
      while (done.load() < flood.handlerThreads) {
        const auto began = Clock::now();
        AwaitTovuApiEngineDestroys();
        longestWait = std::max(longestWait, Clock::now() - began);
        ++waits;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      handlers.join();
      residentLate = peaks.resident();
      linePeak = velmo::tovu::takeApiEngineTeardownLinePeak();
    }
    AwaitTovuApiEngineDestroys();
    peaks.stop();
    const long waitMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(longestWait).count());
    std::printf("%d engines from %d handler threads; line's peak %zu; threads %d before, peak %d; resident set's "
                "peak %ld kB over the first quarter, %ld kB over the rest; the longest of %d host waits %ld ms\n",
                made.load(), flood.handlerThreads, linePeak, threads, peaks.threads(), residentWarm, residentLate,
                waits, waitMs);
    EXPECT_EQ(made.load(), engines);
    // The bound, and a destroy for each handler thread that waits for its
    // handler's delivery to end and is queued again, first.
    EXPECT_LE(linePeak, velmo::tovu::kTeardownLine + static_cast<size_t>(flood.handlerThreads))
        << "destroys waiting in line at the peak";
    if (!kFreedMemoryLingers) {
      EXPECT_LE(residentLate, residentWarm + kResidentSwayKb)
          << "resident set's peak " << residentWarm << " kB over the first quarter of the engines, " << residentLate
          << " kB over the rest";
    }
    // The host's: the handler threads, the busy ones and the sampler.
    const int hosts = flood.handlerThreads + static_cast<int>(cores.size()) + 1;
    EXPECT_LE(peaks.threads(), threads + hosts + kLibraryThreads)
        << "threads " << threads << " before, " << peaks.threads() << " at the peak";
    EXPECT_TRUE(eventually([&] { return threadCount() <= threads; }))
        << threadCount() << " threads, " << threads << " before";
  });
}

INSTANTIATE_TEST_SUITE_P(DestroyPool, AFlood,
                         ::testing::Values(Row<Flood>{"BareEnginesFromEightThreads", {Made::kNothing, 8}},
                                           Row<Flood>{"PlayersFromEightThreads", {Made::kAPlayer, 8}},
                                           Row<Flood>{"RecordersFromEightThreads", {Made::kTheRecorder, 8}},
                                           Row<Flood>{"BareEnginesFromThirtyTwoThreads", {Made::kNothing, 32}},
                                           Row<Flood>{"PlayersFromThirtyTwoThreads", {Made::kAPlayer, 32}},
                                           Row<Flood>{"RecordersFromThirtyTwoThreads", {Made::kTheRecorder, 32}}),
                         RowName());

#endif

}  // namespace destroy_pool
}  // namespace tovu_media_objects_test
