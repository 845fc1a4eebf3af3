// Handlers held at the full line of handed-off engine destroys, under load,
// as a host sees them through the exports: circles of held handlers beside
// handler threads that flood the line and host threads that wait for the
// destroys again and again (every handler goes on, every wait covers what
// was handed off before it); the host's wait begun while a handler is held
// (it covers that handler's destroy); handlers that the SDK delivers on the
// destroys' threads (one that waits for a destroy it handed off hears it,
// and those that hand off many are held at the line like any other); and
// the process's end or the library's unload while handlers are held.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "c_api_fixture.h"
#include "fake_rtc_engine.h"
#include "impl/api_engine_teardowns.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace held_handlers_under_load {

#if defined(__linux__)

using tovu_test::ThreadGroup;

class HeldHandlersUnderLoad : public NoDestroyLeft {};

template <typename Kind>
class Table : public HeldHandlersUnderLoad, public ::testing::WithParamInterface<Row<Kind>> {};

// The pool's threads at work, before any waits for a handler.
constexpr int kPoolAtWork = 16;

// ---------------------------------------------------------------------------
// Circles of held handlers beside a flood and the host's waits

class CirclesBesideAFlood : public Table<int> {};

// `n` handlers, each on a debug engine of its own, destroy their own engine
// (a destroy that waits for that very handler) and then wait for a flag
// that goes up once every one of them has handed off: a circle, held up
// further by the handlers of the flood below that are held before them,
// and, past the line and the pool's threads, one that only the pool
// standing still breaks. Meanwhile eight handler threads make and destroy engines without end,
// and three host threads wait for the destroys again and again. Every
// circle handler hears the flag; every destroy handed off ends; each host
// wait returns once the destroys handed off before it have ended; and the
// library's threads past their few dozen stay within the line and one for
// each held handler let go.
TEST_P(CirclesBesideAFlood, EveryHandlerGoesOnAndEachWaitCoversWhatCameBefore) {
  const int n = GetParam().kind;
  runWithin(240, [n] {
    AwaitTovuApiEngineDestroys();
    const int before = threadCount();
    ASSERT_GT(before, 0);
    const uint64_t endedBefore = velmo::tovu::endedApiEngineTeardowns();
    std::vector<void*> own;
    std::vector<std::unique_ptr<HostHandler>> handlers;
    std::atomic<int> handedOff{0};
    std::atomic<int> heard{0};
    Signal allHandedOff;
    for (int i = 0; i < n; ++i) {
      own.push_back(CreateDebugApiEngine());
      ASSERT_NE(own.back(), nullptr);
      handlers.emplace_back(new HostHandler());
      void* const engine = own.back();
      handlers.back()->body = [&, engine](EventParam*) {
        DestroyDebugApiEngine(engine);
        if (handedOff.fetch_add(1) + 1 == n) allHandedOff.raise();
        if (allHandedOff.await(3 * kConditionLimit)) heard.fetch_add(1);
      };
      registerEngineHandler(engine, *handlers.back());
    }
    constexpr int kFloodThreads = 8;
    constexpr int kWaitThreads = 3;
    std::atomic<int> flooded{0};
    std::atomic<int> waits{0};
    std::atomic<int> shortWaits{0};
    Peaks peaks;
    {
      ThreadGroup flood;
      for (int i = 0; i < kFloodThreads; ++i) {
        flood.add([&] {
          handleOnOwnEngine(
              [&](EventParam*) {
                DestroyTovuApiEngine(CreateTovuApiEngine(nullptr));
                flooded.fetch_add(1);
              },
              kUntilStopped, flood);
        });
      }
      std::atomic<bool> done{false};
      ThreadGroup hostWaits;
      for (int i = 0; i < kWaitThreads; ++i) {
        hostWaits.add([&] {
          while (!done.load()) {
            const uint64_t handedOffBefore = static_cast<uint64_t>(handedOff.load() + flooded.load());
            AwaitTovuApiEngineDestroys();
            waits.fetch_add(1);
            if (velmo::tovu::endedApiEngineTeardowns() - endedBefore < handedOffBefore) shortWaits.fetch_add(1);
          }
        });
      }
      ThreadGroup firing;
      for (void* engine : own) firing.add([engine] { fire(engine, kConnectionLost); });
      firing.join();
      done = true;
      hostWaits.join();
      flood.stop();
    }
    AwaitTovuApiEngineDestroys();
    peaks.stop();
    const uint64_t ended = velmo::tovu::endedApiEngineTeardowns() - endedBefore;
    std::printf("%d circle handlers beside %d flooded engines: %d host waits; threads %d before, peak %d\n", n,
                flooded.load(), waits.load(), before, peaks.threads());
    EXPECT_EQ(heard.load(), n) << "circle handlers gave up their wait for the others' hand-offs";
    EXPECT_EQ(ended, static_cast<uint64_t>(n + flooded.load()));
    EXPECT_EQ(shortWaits.load(), 0) << "of " << waits.load() << " host waits, some returned before every destroy "
                                    << "handed off before them had ended";
    // The host's: the circle's firing threads, the flood's, the waits' and
    // the sampler.
    const int hosts = n + kFloodThreads + kWaitThreads + 1;
    EXPECT_LE(peaks.threads(), before + hosts + kLibraryThreads + static_cast<int>(kLine) + n)
        << "threads " << before << " before, " << peaks.threads() << " at the peak";
    for (auto& h : handlers) h->body = nullptr;
  });
}

INSTANTIATE_TEST_SUITE_P(HeldHandlersUnderLoad, CirclesBesideAFlood,
                         ::testing::Values(Row<int>{"SixtyFour", 64}, Row<int>{"OneHundredTwentyEight", 128}),
                         RowName());

// ---------------------------------------------------------------------------
// The host's wait begun while a handler is held

// The state letter of the process's thread `tid` ('S' while it sleeps), '?'
// once it has gone.
char threadState(long tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return '?';
  const size_t close = line.rfind(')');
  return close + 2 < line.size() ? line[close + 2] : '?';
}

// Eighty handlers destroy their own engines and wait at a gate: the
// destroys take the pool's sixteen threads and the line's room on threads
// past them. A handler then destroys engine T, made on a host's SDK engine
// that says when T's handler has been taken back: T's handlers are closed
// at once, and the handler is held (asleep) before T's destroy enters the
// line. The host's wait begun then covers T's destroy, whose ticket was
// taken before the pause: it returns only once T's handler has been taken
// back, whether the held handler went on at its turn (the gate opened) or
// at the way out.
TEST_F(HeldHandlersUnderLoad, TheHostsWaitCoversAHeldHandlersDestroy) {
  runWithin(120, [] {
    constexpr int kBlocking = kPoolAtWork + static_cast<int>(kLine);
    tovu_test::Gate gate;
    std::vector<void*> blocking;
    std::vector<std::unique_ptr<HostHandler>> blockers;
    std::atomic<int> atTheGate{0};
    for (int i = 0; i < kBlocking; ++i) {
      blocking.push_back(CreateDebugApiEngine());
      ASSERT_NE(blocking.back(), nullptr);
      blockers.emplace_back(new HostHandler());
      void* const engine = blocking.back();
      blockers.back()->body = [&, engine](EventParam*) {
        DestroyDebugApiEngine(engine);
        atTheGate.fetch_add(1);
        gate.pass(3 * kConditionLimit);
      };
      registerEngineHandler(engine, *blockers.back());
    }
    UnregisterSeenEngine sdk;
    void* target = CreateTovuApiEngine(asSdk(&sdk));
    ASSERT_NE(target, nullptr);
    HostHandler ofTarget;
    registerEngineHandler(target, ofTarget);
    void* holder = CreateDebugApiEngine();
    std::atomic<long> heldThread{0};
    std::atomic<bool> wentOn{false};
    HostHandler held;
    held.body = [&](EventParam*) {
      heldThread = syscall(SYS_gettid);
      DestroyTovuApiEngine(target);
      wentOn = true;
    };
    registerEngineHandler(holder, held);
    {
      ThreadGroup firing;
      for (void* engine : blocking) firing.add([engine] { fire(engine, kConnectionLost); });
      EXPECT_TRUE(eventually([&] { return atTheGate.load() == kBlocking; }))
          << atTheGate.load() << " of " << kBlocking << " handlers at the gate";
      std::thread sdkThread([holder] { fire(holder, kConnectionLost); });
      // T's handlers closed: an event fired at T's SDK engine no longer
      // reaches T's handler.
      EXPECT_TRUE(eventually([&] {
        fireOnSdk(asSdk(&sdk), kConnectionLost);
        const int calls = ofTarget.calls.load();
        fireOnSdk(asSdk(&sdk), kConnectionLost);
        return heldThread.load() != 0 && ofTarget.calls.load() == calls;
      }));
      // Past the closing, the handler sleeps only in its pause: its ticket
      // has been taken.
      EXPECT_TRUE(eventually([&] { return wentOn.load() || threadState(heldThread.load()) == 'S'; }));
      std::printf("the handler was %s as the host's wait began\n", wentOn.load() ? "let go" : "held");
      Signal returned;
      bool covered = false;
      std::thread host([&] {
        AwaitTovuApiEngineDestroys();
        covered = sdk.unregistered.raised();
        returned.raise();
      });
      // The wait's chance to return before the held handler's destroy has
      // ended; the gate then lets the line move.
      returned.await(kChanceToShow);
      gate.open();
      host.join();
      sdkThread.join();
      EXPECT_TRUE(covered) << "the host's wait returned before the held handler's destroy had ended";
    }
    AwaitTovuApiEngineDestroys();
    held.body = nullptr;
    for (auto& b : blockers) b->body = nullptr;
    DestroyDebugApiEngine(holder);
  });
}

// ---------------------------------------------------------------------------
// Handlers that the SDK delivers on the destroys' threads

// A host's SDK engine that, as the library takes an engine's handler back
// from it (a handed-off destroy's step, on a thread of the destroys), fires
// `spawner`'s event on that very thread, as an SDK may deliver from inside
// its calls, and then says the handler has been taken back.
class DeliveringSdk : public velmo::rtc::FakeIRtcEngine {
 public:
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    if (spawner) fire(spawner, kConnectionLost);
    const bool answer = velmo::rtc::FakeIRtcEngine::unregisterEventHandler(handler);
    removed.raise();
    return answer;
  }
  void* spawner = nullptr;
  Signal removed;
};

// An engine made on a DeliveringSdk of its own, with an engine handler
// registered there (so that its destroy takes it back).
struct OnItsOwnSdk {
  DeliveringSdk sdk;
  HostHandler registered;  // never hears: nothing fires its SDK engine but the test
  void* engine = nullptr;
  OnItsOwnSdk() {
    engine = CreateTovuApiEngine(asSdk(&sdk));
    registerEngineHandler(engine, registered);
  }
};

struct Delivered {
  // Destroys beside them that wait for their engines' own handlers, which
  // wait for the delivered handlers to return.
  int waitingBeside;
  // Handlers the SDK delivers on the destroys' threads, each waiting for a
  // destroy it handed off.
  int delivered;
};

class HandlersDeliveredOnTheDestroysThreads : public Table<Delivered> {};

// Engines G1..Gn on SDK engines that each, as G's handler is taken back,
// deliver an event of debug engine Sj on that thread; Sj's handler
// destroys engine Fj (handed off: the library's work calls it) and waits
// until Fj's handler has been taken back. Beside them, W handlers destroy
// their own engines (destroys that wait for them) and wait until every
// delivered handler has returned. A host's handler destroys G1..Gn once the W
// handlers wait. The pool's first threads (a few: four, one for each of
// those destroys) take them together; the threads that run the delivered
// handlers are held by them, and the others wait for handlers. A handler
// may wait for a destroy it handed off, whatever the destroys before it
// wait for: each Fj gets a thread, the pool having twelve more to start
// before its sixteen, and every delivered handler hears.
TEST_P(HandlersDeliveredOnTheDestroysThreads, EachHearsTheDestroyItHandedOff) {
  const Delivered rows = GetParam().kind;
  runWithin(120, [rows] {
    std::vector<std::unique_ptr<OnItsOwnSdk>> going;      // G
    std::vector<std::unique_ptr<OnItsOwnSdk>> handedOff;  // F
    std::vector<void*> spawners;                          // S
    std::vector<std::unique_ptr<HostHandler>> delivered;
    std::atomic<int> heard{0};
    std::atomic<int> deliveredReturned{0};
    Signal allReturned;
    for (int j = 0; j < rows.delivered; ++j) {
      going.emplace_back(new OnItsOwnSdk());
      handedOff.emplace_back(new OnItsOwnSdk());
      ASSERT_NE(going.back()->engine, nullptr);
      ASSERT_NE(handedOff.back()->engine, nullptr);
      spawners.push_back(CreateDebugApiEngine());
      delivered.emplace_back(new HostHandler());
      OnItsOwnSdk* const f = handedOff.back().get();
      delivered.back()->body = [&, f](EventParam*) {
        DestroyTovuApiEngine(f->engine);
        if (f->sdk.removed.await(kConditionLimit)) heard.fetch_add(1);
        if (deliveredReturned.fetch_add(1) + 1 == rows.delivered) allReturned.raise();
      };
      registerEngineHandler(spawners.back(), *delivered.back());
      going.back()->sdk.spawner = spawners.back();
    }
    std::vector<void*> waitingEngines;
    std::vector<std::unique_ptr<HostHandler>> waiting;
    std::atomic<int> inTheirWait{0};
    std::atomic<int> waitingReturned{0};
    for (int k = 0; k < rows.waitingBeside; ++k) {
      waitingEngines.push_back(CreateDebugApiEngine());
      waiting.emplace_back(new HostHandler());
      void* const engine = waitingEngines.back();
      waiting.back()->body = [&, engine](EventParam*) {
        DestroyDebugApiEngine(engine);
        inTheirWait.fetch_add(1);
        allReturned.await(3 * kConditionLimit);
        waitingReturned.fetch_add(1);
      };
      registerEngineHandler(engine, *waiting.back());
    }
    void* host = CreateDebugApiEngine();
    HostHandler destroying;
    destroying.body = [&](EventParam*) {
      for (auto& g : going) DestroyTovuApiEngine(g->engine);
    };
    registerEngineHandler(host, destroying);
    // The pool's first threads start once every destroy is in line, one
    // for each of those destroys (a few); the threads after them start at
    // once.
    const int first = rows.waitingBeside + rows.delivered;
    SteeredTeardownStarts::use(SteeredTeardownStarts::Start::kHold, first, SteeredTeardownStarts::Start::kRun);
    {
      ThreadGroup firing;
      for (void* engine : waitingEngines) firing.add([engine] { fire(engine, kConnectionLost); });
      EXPECT_TRUE(eventually([&] { return inTheirWait.load() == rows.waitingBeside; }));
      fire(host, kConnectionLost);
      EXPECT_TRUE(eventually([&] { return SteeredTeardownStarts::started() == first; }));
      SteeredTeardownStarts::open();
      EXPECT_TRUE(eventually([&] { return deliveredReturned.load() == rows.delivered; }, 3 * kConditionLimit));
      firing.join();
    }
    EXPECT_EQ(heard.load(), rows.delivered) << "delivered handlers never heard of the destroys they handed off";
    AwaitTovuApiEngineDestroys();
    EXPECT_TRUE(eventually(
        [&] {
          AwaitTovuApiEngineDestroys();
          for (auto& f : handedOff) {
            if (!f->sdk.removed.raised()) return false;
          }
          return waitingReturned.load() == rows.waitingBeside;
        },
        3 * kConditionLimit));
    destroying.body = nullptr;
    for (auto& d : delivered) d->body = nullptr;
    for (auto& w : waiting) w->body = nullptr;
    DestroyDebugApiEngine(host);
    for (void* s : spawners) DestroyDebugApiEngine(s);
  });
}

INSTANTIATE_TEST_SUITE_P(HeldHandlersUnderLoad, HandlersDeliveredOnTheDestroysThreads,
                         ::testing::Values(Row<Delivered>{"OneBesideThreeDestroysWaitingForTheirHandlers", {3, 1}},
                                           Row<Delivered>{"FourSideBySide", {0, 4}}),
                         RowName());

// A host's SDK engine that, as the library takes an engine's handler back
// from it, delivers `spawner`'s event on that thread while `budget` lasts.
class SpawningRemovalSdk : public velmo::rtc::FakeIRtcEngine {
 public:
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    if (budget.fetch_sub(1) > 0) fire(spawner, kConnectionLost);
    return velmo::rtc::FakeIRtcEngine::unregisterEventHandler(handler);
  }
  std::atomic<int> budget{0};
  void* spawner = nullptr;
};

// Four engines on that SDK engine, destroyed by a host's handler: each
// removal delivers, on a thread of the destroys, a handler that makes and
// destroys thirty engines, a stream of hand-offs as from any handler
// thread, side by side. The destroys' threads past those four are held
// from their start, so that nothing leaves the line. A handler that hands
// off a destroy while the line is full is held wherever it runs, until the
// way out of a pool whose threads do not start: the line stays within its
// bound and one for each handler let go at a way out, and every destroy
// ends once the threads start.
TEST_F(HeldHandlersUnderLoad, HandlersDeliveredOnTheDestroysThreadsAreHeldAtTheLine) {
  runWithin(120, [] {
    constexpr int kDelivering = 4;
    constexpr int kEach = 30;
    AwaitTovuApiEngineDestroys();
    const int before = threadCount();
    const uint64_t endedBefore = velmo::tovu::endedApiEngineTeardowns();
    SpawningRemovalSdk sdk;
    HostHandler registered;  // outlives the destroys: the test awaits them
    std::vector<void*> going;
    for (int i = 0; i < kDelivering; ++i) {
      going.push_back(CreateTovuApiEngine(asSdk(&sdk)));
      registerEngineHandler(going.back(), registered);
    }
    std::atomic<int> made{0};
    // The handlers hand off side by side, and return together: none of
    // those threads takes the line meanwhile.
    tovu_test::Meeting allRunning(kDelivering);
    tovu_test::Meeting allHandedOff(kDelivering);
    HostHandler spawning;
    spawning.body = [&](EventParam*) {
      allRunning.arrive();
      for (int i = 0; i < kEach; ++i) {
        DestroyTovuApiEngine(CreateTovuApiEngine(nullptr));
        made.fetch_add(1);
      }
      allHandedOff.arrive();
    };
    void* spawner = CreateDebugApiEngine();
    registerEngineHandler(spawner, spawning);
    sdk.spawner = spawner;
    sdk.budget = kDelivering;
    void* host = CreateDebugApiEngine();
    HostHandler destroying;
    destroying.body = [&going](EventParam*) {
      for (void* engine : going) DestroyTovuApiEngine(engine);
    };
    registerEngineHandler(host, destroying);
    SteeredTeardownStarts::use(SteeredTeardownStarts::Start::kRun, kDelivering, SteeredTeardownStarts::Start::kHold);
    const velmo::tovu::WorkPool::Ways waysBefore = velmo::tovu::apiEngineTeardownWayOuts();
    velmo::tovu::takeApiEngineTeardownLinePeak();
    Peaks peaks;
    fire(host, kConnectionLost);
    EXPECT_TRUE(eventually([&] { return made.load() == kDelivering * kEach; }, 3 * kConditionLimit))
        << made.load() << " of " << kDelivering * kEach << " engines made";
    SteeredTeardownStarts::open();
    AwaitTovuApiEngineDestroys();
    peaks.stop();
    const size_t linePeak = velmo::tovu::takeApiEngineTeardownLinePeak();
    const velmo::tovu::WorkPool::Ways ways = velmo::tovu::apiEngineTeardownWayOuts();
    const uint64_t letGo =
        ways.stuck.feeders - waysBefore.stuck.feeders + ways.longest.feeders - waysBefore.longest.feeders;
    std::printf(
        "%d engines from handlers delivered on the destroys' threads: line's peak %zu; threads %d before, peak "
        "%d\n",
        made.load(), linePeak, before, peaks.threads());
    EXPECT_EQ(velmo::tovu::endedApiEngineTeardowns() - endedBefore,
              static_cast<uint64_t>(kDelivering + kDelivering * kEach));
    // Nothing leaves the line meanwhile: each handler let go at a way out
    // adds one past it.
    EXPECT_LE(linePeak, kLine + letGo) << "destroys waiting in line at the peak, " << letGo
                                       << " handlers let go at a way out";
    // The host's: the sampler.
    EXPECT_LE(peaks.threads(), before + 1 + kLibraryThreads + static_cast<int>(kLine))
        << "threads " << before << " before, " << peaks.threads() << " at the peak";
    destroying.body = nullptr;
    spawning.body = nullptr;
    DestroyDebugApiEngine(host);
    DestroyDebugApiEngine(spawner);
  });
}

#endif

// ---------------------------------------------------------------------------
// The process's end, and the library's unload, while handlers are held

#if defined(__linux__)

// A host that loads the library itself: eighty handlers whose destroys wait
// for them at a gate (the pool's sixteen threads and the line's room), 24
// more that each destroy their own engine and are held, each fired from a
// host thread of its own and left running, and one more engine whose
// handler may end the process. One C handler serves them all, by the
// firing thread's engine. Never freed: the threads still run as the process
// ends.
struct LoadedHeldScene : LoadedExports {
  static constexpr size_t kBlocking = kPoolAtWork + kLine;
  static constexpr size_t kHeld = 24;
  std::vector<void*> engines;  // the blocking ones, the held ones, the ending one
  tovu_test::Gate gate;
  std::atomic<size_t> atTheGate{0};
  std::atomic<size_t> handingOff{0};
  std::atomic<size_t> heldReturned{0};
};
LoadedHeldScene* g_scene = nullptr;

// The firing thread's engine, for the one C handler that all share.
thread_local size_t t_engine = 0;

void inTheScene(EventParam*) {
  LoadedHeldScene& scene = *g_scene;
  const size_t i = t_engine;
  if (i == LoadedHeldScene::kBlocking + LoadedHeldScene::kHeld) std::exit(0);
  const bool blocking = i < LoadedHeldScene::kBlocking;
  if (!blocking) scene.handingOff.fetch_add(1);
  scene.destroyDebugApiEngine(scene.engines[i]);
  if (blocking) {
    scene.atTheGate.fetch_add(1);
    scene.gate.pass(3 * kConditionLimit);
  } else {
    scene.heldReturned.fetch_add(1);
  }
}

// A debug engine of the loaded library with the scene's handler
// registered; ends the process with 2 when a step fails.
void* sceneEngine(void* handler) {
  void* engine = g_scene->createDebugApiEngine();
  if (!engine) std::_Exit(2);
  g_scene->call(engine, kInitializeEngine, R"({"context":{}})");
  const uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handler));
  if (g_scene->call(engine, kRegisterEngineHandler, json{{"event", address}}.dump()) != kZero) std::_Exit(2);
  return engine;
}

void fireInTheScene(size_t i) {
  t_engine = i;
  EventParam e = eventParam(kConnectionLost, "{}");
  g_scene->trigger(g_scene->engines[i], &e);
}

// Opens the gate: the line moves, and the held handlers go on.
void letTheLineMove() { g_scene->gate.open(); }

// Waits until every held handler has gone on (at the way out, every
// thread of the pool still waiting at the gate, where they stay as the
// process ends), handed its destroy off and returned.
void letTheHeldHandlersGoOn() {
  eventually([] { return g_scene->heldReturned.load() == LoadedHeldScene::kHeld; });
}

// Where the process is ended from.
enum class EndFrom { kAHostThread, kAHandler };

// In a process of its own: loads the library and holds handlers, then ends
// the process with exit(0), from the host's main thread or from another
// engine's handler. From a host thread, an exit hook of the host's that
// runs before the library's own ends lets the line move: the exit waits
// for every destroy that handlers began, those of the held handlers among
// them. From inside a handler nothing waits: the threads still running are
// let go (those at the gate stay there), and the held handlers go on as
// the process ends, after the library's own ends (the host's hook,
// registered before the library was loaded, runs after them and waits for
// the held handlers to return): the threads that the pool starts for their
// destroys then are let go too, none is left ended and unjoined.
// Ends with 0 once the exit ran through.
[[noreturn]] void exitWhileHandlersAreHeld(const std::string& path, EndFrom from) {
  Watchdog dog("the process's exit while handlers were held never ended", 3 * kConditionLimit);
  g_scene = new LoadedHeldScene();
  if (from == EndFrom::kAHandler) std::atexit(&letTheHeldHandlersGoOn);
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) std::_Exit(2);
  g_scene->lookUp(lib);
  if (from == EndFrom::kAHostThread) std::atexit(&letTheLineMove);
  CEventHandler c{&inTheScene};
  void* handler = g_scene->createEventHandler(&c);
  for (size_t i = 0; i < LoadedHeldScene::kBlocking + LoadedHeldScene::kHeld + 1; ++i) {
    g_scene->engines.push_back(sceneEngine(handler));
  }
  for (size_t i = 0; i < LoadedHeldScene::kBlocking + LoadedHeldScene::kHeld; ++i) {
    if (i == LoadedHeldScene::kBlocking &&
        !eventually([] { return g_scene->atTheGate.load() == LoadedHeldScene::kBlocking; })) {
      std::_Exit(2);
    }
    std::thread([i] { fireInTheScene(i); }).detach();
  }
  if (!eventually([] { return g_scene->handingOff.load() == LoadedHeldScene::kHeld; })) std::_Exit(2);
  if (from == EndFrom::kAHostThread) std::exit(0);
  fireInTheScene(LoadedHeldScene::kBlocking + LoadedHeldScene::kHeld);
  std::_Exit(2);
}

class ExitWhileHandlersAreHeld : public ::testing::TestWithParam<Row<EndFrom>> {};

TEST_P(ExitWhileHandlersAreHeld, EndsWell) {
  const std::string path = sharedLibrary();
  if (path.empty()) GTEST_SKIP() << "no shared library beside this program";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitWhileHandlersAreHeld(path, GetParam().kind), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(HeldHandlersUnderLoad, ExitWhileHandlersAreHeld,
                         ::testing::Values(Row<EndFrom>{"FromAHostThread", EndFrom::kAHostThread},
                                           Row<EndFrom>{"FromAHandler", EndFrom::kAHandler}),
                         RowName());

// A circle of handlers on a loaded library: each destroys its own engine
// and waits until all have handed off.
struct LoadedCircle : LoadedExports {
  std::vector<void*> own;
  std::atomic<int> handedOff{0};
  std::atomic<int> heard{0};
  int size = 0;
  Signal* all = nullptr;
};
LoadedCircle g_circle;

void inTheCircle(EventParam*) {
  g_circle.destroyDebugApiEngine(g_circle.own[t_engine]);
  if (g_circle.handedOff.fetch_add(1) + 1 == g_circle.size) g_circle.all->raise();
  if (g_circle.all->await(3 * kConditionLimit)) g_circle.heard.fetch_add(1);
}

// In a process of its own: loads the library; 96 handlers, more than the
// line and the pool's threads hold, form a circle that only the pool
// standing still breaks, while two host threads wait for the destroys
// again and again. Once every handler has returned (every one having
// heard) and the host's last wait has returned, the host frees its handler
// and unloads the library. Ends with 0 once the library's threads have all
// gone, 2 when a step failed, 4 when a handler gave up, 3 when a thread is
// left or something hangs.
[[noreturn]] void unloadAfterACircle(const std::string& path) {
  Watchdog dog("the circle, the host's waits or the unload never ended", 6 * kConditionLimit);
  constexpr int kHandlers = 96;
  const int before = threadCount();
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) std::_Exit(2);
  g_circle.lookUp(lib);
  g_circle.size = kHandlers;
  g_circle.all = new Signal();
  CEventHandler c{&inTheCircle};
  void* handler = g_circle.createEventHandler(&c);
  const uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handler));
  for (int i = 0; i < kHandlers; ++i) {
    void* engine = g_circle.createDebugApiEngine();
    if (!engine) std::_Exit(2);
    g_circle.call(engine, kInitializeEngine, R"({"context":{}})");
    if (g_circle.call(engine, kRegisterEngineHandler, json{{"event", address}}.dump()) != kZero) std::_Exit(2);
    g_circle.own.push_back(engine);
  }
  std::atomic<bool> done{false};
  std::vector<std::thread> waits;
  for (int i = 0; i < 2; ++i) {
    waits.emplace_back([&done] {
      while (!done.load()) g_circle.awaitDestroys();
    });
  }
  std::vector<std::thread> firing;
  for (size_t i = 0; i < g_circle.own.size(); ++i) {
    firing.emplace_back([i] {
      t_engine = i;
      EventParam e = eventParam(kConnectionLost, "{}");
      if (g_circle.trigger(g_circle.own[i], &e) != TOVU_OK) std::_Exit(2);
    });
  }
  for (std::thread& t : firing) t.join();
  done = true;
  for (std::thread& t : waits) t.join();
  if (g_circle.heard.load() != kHandlers) std::_Exit(4);
  g_circle.awaitDestroys();
  g_circle.destroyEventHandler(handler);
  if (dlclose(lib) != 0) std::_Exit(2);
  // What the unloaded library left running shows here: it runs code that is
  // no longer mapped.
  std::_Exit(eventually([before] { return threadCount() <= before; }) ? 0 : Watchdog::kDeadlocked);
}

TEST(HeldHandlersUnderLoadUnload, AfterTheHostsWaitForACircleOfHeldHandlers) {
  const std::string path = sharedLibrary();
  if (path.empty()) GTEST_SKIP() << "no shared library beside this program";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(unloadAfterACircle(path), ::testing::ExitedWithCode(0), "");
}

#endif

}  // namespace held_handlers_under_load
}  // namespace tovu_media_objects_test
