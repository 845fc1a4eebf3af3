// The bounded line of handed-off engine destroys, tried from the host's side
// through the exports with the sanitizers watching: handlers that wait for a
// destroy they handed off (side by side and in chains, and destroys made
// from the library's own work that wait for the next) while other handler
// threads keep the line full and the host waits for the destroys; a flood
// from 128 handler threads; handlers held while the system refuses the
// destroys' threads; what the host's wait waits for, and the threads, while
// the SDK takes engines' handlers back slowly; and the process's exit and
// the library's unload while the line is full.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <dlfcn.h>
#endif

#include "c_api_fixture.h"
#include "fake_rtc_engine.h"
#include "impl/api_engine_teardowns.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace attack14 {

using tovu_test::Gate;
using tovu_test::ThreadGroup;

class Attack14 : public NoDestroyLeft {};

template <typename Kind>
class Table : public Attack14, public ::testing::WithParamInterface<Row<Kind>> {};

constexpr size_t kLine = velmo::tovu::kTeardownLine;

// What a flood's handler makes in the engine it destroys.
enum class Made { kNothing, kOnAHostSdk };

// Host threads, each firing a debug engine of its own over and over, whose
// handler makes an engine and destroys it: a stream of handed-off destroys
// that keeps the line full. An engine on the flood's host SDK engine gets an
// engine handler registered there. Stops when the object goes.
class Flood {
 public:
  Flood(int threads, Made made) : made_(made) {
    for (int i = 0; i < threads; ++i) {
      group_.add([this] {
        handleOnOwnEngine(
            [this](EventParam*) {
              void* engine = CreateTovuApiEngine(made_ == Made::kOnAHostSdk ? asSdk(&sdk_) : nullptr);
              if (made_ == Made::kOnAHostSdk) registerEngineHandler(engine, registered_);
              DestroyTovuApiEngine(engine);
            },
            kUntilStopped, group_);
      });
    }
  }
  ~Flood() {
    group_.stop();
    // The registered handler outlives the destroys it was given to.
    AwaitTovuApiEngineDestroys();
  }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

 private:
  const Made made_;
  velmo::rtc::FakeIRtcEngine sdk_;
  HostHandler registered_;  // never hears: nothing fires the flood's SDK engine
  ThreadGroup group_;       // last: its threads use the members above
};

// Whether the line held kLine destroys at some moment within `limit`.
bool lineFills(std::chrono::milliseconds limit) {
  size_t peak = 0;
  eventually(
      [&peak] {
        peak = std::max(peak, velmo::tovu::takeApiEngineTeardownLinePeak());
        return peak >= kLine;
      },
      limit);
  return peak >= kLine;
}

#if defined(__linux__)

// The destroys' threads as threads of the test's own (they leave the pool
// as they end), each kept on one core and held until release(): until then
// the line fills; from then on the pool does on one core what handlers hand
// off from the others, so the line stays full while the pool works.
class SlowPool {
 public:
  SlowPool() {
    core() = firstAllowedCore();
    gate().reset();
    velmo::tovu::setApiEngineTeardownThreadStart(&start);
  }
  ~SlowPool() {
    release();
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
  }
  SlowPool(const SlowPool&) = delete;
  SlowPool& operator=(const SlowPool&) = delete;
  void release() { gate().open(); }

 private:
  // Never freed: a thread that ended its last destroy may still pass it.
  static Gate& gate() {
    static Gate* g = new Gate();
    return *g;
  }
  static int& core() {
    static int c = -1;
    return c;
  }
  static bool start(void* (*entry)(void*), void* arg) {
    std::thread([entry, arg] {
      pinTo(core());
      gate().pass(3 * kConditionLimit);
      entry(arg);
    }).detach();
    return true;
  }
};

// ---------------------------------------------------------------------------
// Handlers that wait for a destroy they handed off, while the line is full

struct Waits {
  int handlers;  // handlers that each wait for a destroy they handed off
  bool chained;  // each is the running handler of the engine the one before destroys
  Made flood;
};

class HandlersWaitingForTheirDestroys : public Table<Waits> {};

// Engines E1..En, each on a host SDK engine of its own that says when E's
// handler has been taken back. Handler Hi destroys Ei and waits until Ei's
// SDK engine has taken Ei's handler back. Side by side, each Hi runs on a
// debug engine of its own; chained, Hi is the running handler of E(i-1), so
// that E(i-1)'s destroy waits for Hi, which waits for Ei's, which waits for
// H(i+1)..., the last (En) having no handler running. First, 32 other
// handler threads fill the line (the destroys' threads are held meanwhile),
// and keep it full as the pool works on one core; two host threads wait for
// the destroys again and again. The header: "a handler may wait for a
// destroy it handed off, whatever the destroys before it wait for", and a
// held handler "waits for no destroy to end": every wait returns.
TEST_P(HandlersWaitingForTheirDestroys, EveryWaitReturns) {
  const Waits waits = GetParam().kind;
  runWithin(240, [waits] {
    const size_t n = static_cast<size_t>(waits.handlers);
    // sdks[0] and engines[0]: the chain's root, whose handler is H1.
    std::vector<std::unique_ptr<UnregisterSeenEngine>> sdks;
    std::vector<void*> engines;
    for (size_t i = 0; i <= n; ++i) {
      sdks.emplace_back(new UnregisterSeenEngine());
      engines.push_back(CreateTovuApiEngine(asSdk(sdks.back().get())));
      ASSERT_NE(engines.back(), nullptr);
    }
    std::vector<void*> debug;  // side by side: H1..Hn's own engines
    std::vector<std::unique_ptr<HostHandler>> handlers;
    std::atomic<int> heard{0};
    tovu_test::Meeting allRunning(waits.handlers);
    for (size_t i = 1; i <= n; ++i) {
      handlers.emplace_back(new HostHandler());
      handlers.back()->body = [&, i](EventParam*) {
        allRunning.arrive();
        DestroyTovuApiEngine(engines[i]);
        if (sdks[i]->unregistered.await(3 * kConditionLimit)) heard.fetch_add(1);
      };
      if (!waits.chained) debug.push_back(CreateDebugApiEngine());
      registerEngineHandler(waits.chained ? engines[i - 1] : debug.back(), *handlers.back());
    }
    // The destroyed engines' handlers that are not running: the last one's,
    // and, side by side, every one's.
    std::vector<std::unique_ptr<HostHandler>> idle;
    for (size_t i = waits.chained ? n : 1; i <= n; ++i) {
      idle.emplace_back(new HostHandler());
      registerEngineHandler(engines[i], *idle.back());
    }

    {
      SlowPool pool;
      const Flood flood(32, waits.flood);
      // The line fills while nothing takes it; a loaded machine that starts
      // the flood slowly only makes the test try less.
      lineFills(kConditionLimit);
      pool.release();
      std::atomic<bool> returned{false};
      ThreadGroup hostWaits;
      for (int i = 0; i < 2; ++i) {
        hostWaits.add([&returned] {
          while (!returned.load()) AwaitTovuApiEngineDestroys();
        });
      }
      ThreadGroup firing;
      for (size_t i = 0; i < n; ++i) {
        firing.add([&, i] {
          if (waits.chained) {
            fireOnSdk(asSdk(sdks[i].get()), kConnectionLost);
          } else {
            fire(debug[i], kConnectionLost);
          }
        });
      }
      firing.join();
      returned = true;
    }
    EXPECT_EQ(heard.load(), waits.handlers) << "a handler never heard of the destroy it handed off";
    AwaitTovuApiEngineDestroys();
    for (auto& h : handlers) h->body = nullptr;
    DestroyTovuApiEngine(engines[0]);
    for (void* d : debug) DestroyDebugApiEngine(d);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Attack14, HandlersWaitingForTheirDestroys,
    ::testing::Values(Row<Waits>{"SixtyFourSideBySide", {64, false, Made::kNothing}},
                      Row<Waits>{"SixtyFourChained", {64, true, Made::kNothing}},
                      Row<Waits>{"SixteenChainedBesideEnginesOnAHostSdk", {16, true, Made::kOnAHostSdk}}),
    RowName());

// A host's SDK engine that, as the library takes an engine's handler back
// from it (on a thread of the destroys), destroys the engine `next` and
// waits until that engine's own SDK engine has taken its handler back too.
class ChainingSdk : public velmo::rtc::FakeIRtcEngine {
 public:
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    if (next) {
      DestroyTovuApiEngine(next);
      next = nullptr;
      if (nextSdk->unregistered.await(3 * kConditionLimit)) heardNext.raise();
    }
    const bool answer = velmo::rtc::FakeIRtcEngine::unregisterEventHandler(handler);
    unregistered.raise();
    return answer;
  }
  void* next = nullptr;
  ChainingSdk* nextSdk = nullptr;
  Signal unregistered;
  Signal heardNext;
};

// Engines E0..E16 on host SDK engines of their own, each with a handler
// registered. A handler destroys E0 (handed off); as the library takes E0's
// handler back, E0's SDK engine destroys E1 and waits for E1's handler to be
// taken back, whose SDK engine does the same with E2, and so on: a chain of
// destroys made from the library's own work, each waiting for the next,
// while other handler threads keep the line full. Those destroys are not
// held, and each gets a thread: every wait returns.
TEST_F(Attack14, DestroysFromTheLibrarysWorkThatWaitForTheNextGetThreadsWhileTheLineIsFull) {
  runWithin(240, [] {
    constexpr size_t kChain = 16;
    std::vector<std::unique_ptr<ChainingSdk>> sdks;
    std::vector<void*> engines;
    std::vector<std::unique_ptr<HostHandler>> idle;
    for (size_t i = 0; i <= kChain; ++i) {
      sdks.emplace_back(new ChainingSdk());
      engines.push_back(CreateTovuApiEngine(asSdk(sdks.back().get())));
      ASSERT_NE(engines.back(), nullptr);
      idle.emplace_back(new HostHandler());
      registerEngineHandler(engines.back(), *idle.back());
    }
    for (size_t i = 0; i < kChain; ++i) {
      sdks[i]->next = engines[i + 1];
      sdks[i]->nextSdk = sdks[i + 1].get();
    }
    void* host = CreateDebugApiEngine();
    HostHandler handler;
    handler.body = [&](EventParam*) { DestroyTovuApiEngine(engines[0]); };
    registerEngineHandler(host, handler);
    {
      SlowPool pool;
      const Flood flood(32, Made::kNothing);
      lineFills(kConditionLimit);
      pool.release();
      fire(host, kConnectionLost);
      EXPECT_TRUE(sdks[kChain]->unregistered.await(6 * kConditionLimit)) << "the chain's last destroy never ran";
    }
    AwaitTovuApiEngineDestroys();
    for (size_t i = 0; i < kChain; ++i) {
      EXPECT_TRUE(sdks[i]->heardNext.raised()) << "E" << i << "'s SDK engine never heard E" << i + 1 << " go";
    }
    handler.body = nullptr;
    DestroyDebugApiEngine(host);
  });
}

// ---------------------------------------------------------------------------
// A flood from 128 handler threads

// 128 handler threads each fire a debug engine of their own; every handler
// makes an engine on the host's SDK engine, registers an engine handler
// there and destroys the engine (handed off: its thread then waits in the
// SDK's removal of that handler, a wait for a handler). No crash and no
// hang; the line's peak stays within the bound and one destroy for each
// handler thread; the library's threads stay a few dozen; none is left
// once the host's wait has returned.
TEST_F(Attack14, AFloodFrom128HandlerThreadsStaysBounded) {
  runWithin(300, [] {
    constexpr int kThreads = 128;
    // Fewer where the sanitizers slow every engine down.
    constexpr int kEach = kFreedMemoryLingers ? 4 : 10;
    // Those of the destroys' pool and of the engines' queues.
    constexpr int kLibraryThreads = 44;
    AwaitTovuApiEngineDestroys();
    const int threads = threadCount();
    velmo::tovu::takeApiEngineTeardownLinePeak();
    Peaks peaks;
    velmo::rtc::FakeIRtcEngine sdk;
    HostHandler registered;
    std::atomic<int> made{0};
    {
      ThreadGroup group;
      for (int i = 0; i < kThreads; ++i) {
        group.add([&] {
          handleOnOwnEngine(
              [&](EventParam*) {
                void* engine = CreateTovuApiEngine(asSdk(&sdk));
                registerEngineHandler(engine, registered);
                DestroyTovuApiEngine(engine);
                made.fetch_add(1);
              },
              kEach, group);
        });
      }
      group.join();
    }
    const size_t linePeak = velmo::tovu::takeApiEngineTeardownLinePeak();
    AwaitTovuApiEngineDestroys();
    peaks.stop();
    EXPECT_EQ(made.load(), kThreads * kEach);
    EXPECT_LE(linePeak, kLine + kThreads) << "destroys waiting in line at the peak";
    EXPECT_LE(peaks.threads(), threads + kThreads + 1 + kLibraryThreads)
        << "threads " << threads << " before, " << peaks.threads() << " at the peak";
    EXPECT_TRUE(eventually([&] { return threadCount() <= threads; }))
        << threadCount() << " threads, " << threads << " before";
  });
}

#endif

// ---------------------------------------------------------------------------
// Handlers held while the system refuses the destroys' threads

// The system refuses every thread for the destroys. Eight handler threads
// hand off 24 destroys each (three times the line: the later handlers are
// held while the line stands still); the first then waits for a destroy it
// handed off, while a host thread waits for the destroys. No handler hangs:
// the held ones go on once the line has stood still, and the host's wait
// runs the destroys that no thread takes, the waiting handler's among them.
TEST_F(Attack14, HandlersHeldWhileTheSystemRefusesThreadsGoOn) {
  runWithin(120, [] {
    velmo::tovu::setApiEngineTeardownThreadStart(&refuseThread);
    constexpr size_t kThreads = 8;
    constexpr int kEach = 24;
    std::vector<std::vector<void*>> engines(kThreads);
    for (auto& mine : engines) {
      for (int i = 0; i < kEach; ++i) mine.push_back(CreateDebugApiEngine());
    }
    auto* sdk = new UnregisterSeenEngine();
    void* target = CreateTovuApiEngine(asSdk(sdk));
    HostHandler ofTarget;
    registerEngineHandler(target, ofTarget);
    std::atomic<int> returned{0};
    std::atomic<bool> heard{false};
    std::vector<std::unique_ptr<HostHandler>> handlers;
    std::vector<void*> own;
    for (size_t t = 0; t < kThreads; ++t) {
      handlers.emplace_back(new HostHandler());
      own.push_back(CreateDebugApiEngine());
      handlers.back()->body = [&, t](EventParam*) {
        for (void* e : engines[t]) DestroyDebugApiEngine(e);
        if (t == 0) {
          DestroyTovuApiEngine(target);
          heard = sdk->unregistered.await(3 * kConditionLimit);
        }
        returned.fetch_add(1);
      };
      registerEngineHandler(own.back(), *handlers.back());
    }
    {
      std::atomic<bool> done{false};
      ThreadGroup hostWait;
      hostWait.add([&done] {
        while (!done.load()) AwaitTovuApiEngineDestroys();
      });
      ThreadGroup firing;
      for (size_t t = 0; t < kThreads; ++t) firing.add([&own, t] { fire(own[t], kConnectionLost); });
      firing.join();
      done = true;
    }
    EXPECT_EQ(returned.load(), static_cast<int>(kThreads));
    EXPECT_TRUE(heard.load()) << "the handler never heard of the destroy it handed off";
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
    AwaitTovuApiEngineDestroys();
    for (auto& h : handlers) h->body = nullptr;
    for (void* e : own) DestroyDebugApiEngine(e);
    AwaitTovuApiEngineDestroys();
    delete sdk;
  });
}

// ---------------------------------------------------------------------------
// What the host's wait waits for while the SDK takes handlers back slowly

#if defined(__linux__)

// A host's SDK engine whose removal of an engine's handler waits for the end
// of the frame that its callback thread works on; each frame lasts `frame`.
// The removal waits for no destroy and no handler of the library's.
class FramedRemovalSdk : public velmo::rtc::FakeIRtcEngine {
 public:
  explicit FramedRemovalSdk(std::chrono::milliseconds frame) : frame_(frame), thread_([this] { run(); }) {}
  ~FramedRemovalSdk() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const uint64_t mine = ++asked_;
      changed_.wait(lock, [&] { return served_ >= mine || stop_; });
    }
    const bool answer = velmo::rtc::FakeIRtcEngine::unregisterEventHandler(handler);
    removed.fetch_add(1);
    return answer;
  }
  std::atomic<int> removed{0};

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      // The frame: the callback thread serves no removal meanwhile.
      changed_.wait_for(lock, frame_, [this] { return stop_; });
      served_ = asked_;
      changed_.notify_all();
    }
  }
  const std::chrono::milliseconds frame_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t asked_ = 0;
  uint64_t served_ = 0;
  bool stop_ = false;
  std::thread thread_;  // last: it reads the members above
};

class SlowRemovals : public Table<std::chrono::milliseconds> {};

// Four handler threads each destroy 120 engines made on that SDK engine,
// each with a handler registered there, whose frames take a while shorter
// or much longer than the while after which a pool that stands still lets
// held handlers go. Nothing waits for a destroy there: the pool's threads
// all wait in the SDK's removals, but for frames that end on their own. So
// the destroys under way (handed off, and their handler not yet taken
// back) stay within the line, one for each handler thread and the pool's
// sixteen threads at work, and the threads within those sixteen and the
// line.
TEST_P(SlowRemovals, KeepTheDestroysAndThreadsWithinTheLine) {
  const std::chrono::milliseconds frame = GetParam().kind;
  runWithin(120, [frame] {
    constexpr size_t kThreads = 4;
    constexpr int kEach = 120;
    constexpr int kPoolAtWork = 16;
    // The engines' queues' threads and the host's own beside the pool's.
    constexpr int kOtherThreads = 44;
    AwaitTovuApiEngineDestroys();
    const int before = threadCount();
    FramedRemovalSdk sdk{frame};
    HostHandler registered;
    std::vector<std::vector<void*>> engines(kThreads);
    for (auto& mine : engines) {
      for (int i = 0; i < kEach; ++i) {
        mine.push_back(CreateTovuApiEngine(asSdk(&sdk)));
        registerEngineHandler(mine.back(), registered);
      }
    }
    std::atomic<int> handedOff{0};
    std::atomic<int> mostUnderway{0};
    Peaks peaks;
    {
      ThreadGroup group;
      for (size_t t = 0; t < kThreads; ++t) {
        group.add([&, t] {
          handleOnOwnEngine(
              [&](EventParam*) {
                for (void* engine : engines[t]) {
                  DestroyTovuApiEngine(engine);
                  tovu_test::raiseTo(mostUnderway, handedOff.fetch_add(1) + 1 - sdk.removed.load());
                }
              },
              1, group);
        });
      }
      group.join();
    }
    AwaitTovuApiEngineDestroys();
    peaks.stop();
    EXPECT_EQ(handedOff.load(), static_cast<int>(kThreads) * kEach);
    EXPECT_LE(mostUnderway.load(), static_cast<int>(kLine + kThreads) + kPoolAtWork)
        << "engine destroys under way at once, of " << handedOff.load();
    EXPECT_LE(peaks.threads(), before + kPoolAtWork + static_cast<int>(kLine + kThreads) + kOtherThreads)
        << "threads " << before << " before, " << peaks.threads() << " at the peak";
  });
}

INSTANTIATE_TEST_SUITE_P(Attack14, SlowRemovals,
                         ::testing::Values(Row<std::chrono::milliseconds>{"ShortFrames", std::chrono::milliseconds(20)},
                                           Row<std::chrono::milliseconds>{"FramesLongerThanAPoolStandingStill",
                                                                          std::chrono::milliseconds(400)}),
                         RowName());

// ---------------------------------------------------------------------------
// The process's exit and the library's unload while the line is full

// Never freed: the destroys' threads may still pass it as the process ends.
Gate* g_gate = nullptr;
std::vector<std::thread>* g_firing = nullptr;

// Threads of the test's own for the destroys (detached: they leave the pool
// as they end), held until g_gate opens, so that the line fills.
bool gatedStart(void* (*entry)(void*), void* arg) {
  std::thread([entry, arg] {
    g_gate->pass(std::chrono::seconds(60));
    entry(arg);
  }).detach();
  return true;
}

// Where the process is ended from.
enum class ExitFrom { kAHostThread, kAHandler, kAHandlerWhileOthersRunOn };

// In a process of its own: the destroys' threads are held; eight handler
// threads each destroy 24 engines with a player (three times the line in
// all: the later handlers are held), and once the line has filled the
// process ends with exit(0): from the host's main thread, whose exit hook
// opens the threads' gate and joins the handler threads (as a host stops
// its SDK's threads), or from inside another engine's handler, which opens
// the gate first (the hook joins the handler threads, or they run on as
// the process ends). Ends with 0 when the exit ran through.
[[noreturn]] void exitWhileTheLineIsFull(ExitFrom from) {
  Watchdog dog("the process's exit while the line was full never ended", std::chrono::seconds(60));
  g_gate = new Gate();
  velmo::tovu::setApiEngineTeardownThreadStart(&gatedStart);
  constexpr size_t kThreads = 8;
  constexpr int kEach = 24;
  auto* engines = new std::vector<std::vector<void*>>(kThreads);
  for (auto& mine : *engines) {
    for (int i = 0; i < kEach; ++i) {
      void* e = CreateDebugApiEngine();
      if (!e) std::_Exit(2);
      createPlayer(e);
      mine.push_back(e);
    }
  }
  auto* own = new std::vector<void*>();
  for (size_t t = 0; t < kThreads; ++t) {
    own->push_back(CreateDebugApiEngine());
    auto* h = new HostHandler();
    h->body = [engines, t](EventParam*) {
      for (void* e : (*engines)[t]) DestroyDebugApiEngine(e);
    };
    registerEngineHandler(own->back(), *h);
  }
  velmo::tovu::takeApiEngineTeardownLinePeak();
  g_firing = new std::vector<std::thread>();
  for (size_t t = 0; t < kThreads; ++t) g_firing->emplace_back([own, t] { fire((*own)[t], kConnectionLost); });
  if (!lineFills(std::chrono::seconds(20))) std::_Exit(2);
  if (from == ExitFrom::kAHandlerWhileOthersRunOn) {
    for (std::thread& t : *g_firing) t.detach();
  } else {
    std::atexit([] {
      g_gate->open();
      for (std::thread& t : *g_firing) t.join();
    });
  }
  if (from == ExitFrom::kAHostThread) std::exit(0);
  void* y = CreateDebugApiEngine();
  auto* ending = new HostHandler();
  ending->body = [](EventParam*) {
    g_gate->open();
    std::exit(0);
  };
  registerEngineHandler(y, *ending);
  fire(y, kConnectionLost);
  std::_Exit(2);
}

class ExitWhileTheLineIsFull : public ::testing::TestWithParam<Row<ExitFrom>> {};

TEST_P(ExitWhileTheLineIsFull, EndsWell) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitWhileTheLineIsFull(GetParam().kind), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Attack14, ExitWhileTheLineIsFull,
                         ::testing::Values(Row<ExitFrom>{"FromAHostThread", ExitFrom::kAHostThread},
                                           Row<ExitFrom>{"FromAHandler", ExitFrom::kAHandler},
                                           Row<ExitFrom>{"FromAHandlerWhileOthersRunOn",
                                                         ExitFrom::kAHandlerWhileOthersRunOn}),
                         RowName());

// The loaded library's exports this host uses, and the engines each handler
// thread's handler destroys.
struct Loaded : LoadedExports {
  std::vector<std::vector<void*>> engines;
  std::vector<void*> own;
};
Loaded g_loaded;

json callLoaded(void* engine, const char* api, const std::string& params) {
  return g_loaded.call(engine, api, params);
}

// The handler thread's index, for the one C handler that all of them share.
thread_local size_t t_index = 0;
void destroyMine(EventParam*) {
  for (void* e : g_loaded.engines[t_index]) g_loaded.destroyDebugApiEngine(e);
}

// In a process of its own, `cycles` times: loads the library, makes engines
// with a player each, has eight host threads fire events whose handlers
// each destroy 40 of them (five times the line in all: handlers are held),
// joins those threads and at once unloads the library. Ends with 0 once
// the library's threads have all gone.
[[noreturn]] void unloadWhileTheLineIsFull(const std::string& path, int cycles) {
  Watchdog dog("a cycle of load, handlers and unload never ended", std::chrono::seconds(120));
  const int before = threadCount();
  constexpr size_t kThreads = 8;
  constexpr int kEach = 40;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) std::_Exit(2);
    g_loaded.lookUp(lib);
    g_loaded.engines.assign(kThreads, {});
    g_loaded.own.clear();
    for (auto& mine : g_loaded.engines) {
      for (int i = 0; i < kEach; ++i) {
        void* e = g_loaded.createDebugApiEngine();
        if (!e) std::_Exit(2);
        callLoaded(e, kCreatePlayer, "{}");
        mine.push_back(e);
      }
    }
    CEventHandler c{&destroyMine};
    void* handler = g_loaded.createEventHandler(&c);
    const uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handler));
    for (size_t t = 0; t < kThreads; ++t) {
      void* e = g_loaded.createDebugApiEngine();
      callLoaded(e, kInitializeEngine, R"({"context":{}})");
      if (callLoaded(e, kRegisterEngineHandler, json{{"event", address}}.dump()) != kZero) std::_Exit(2);
      g_loaded.own.push_back(e);
    }
    std::vector<std::thread> firing;
    for (size_t t = 0; t < kThreads; ++t) {
      firing.emplace_back([t] {
        t_index = t;
        EventParam e = eventParam(kConnectionLost, "{}");
        if (g_loaded.trigger(g_loaded.own[t], &e) != TOVU_OK) std::_Exit(2);
      });
    }
    for (std::thread& t : firing) t.join();
    for (void* e : g_loaded.own) g_loaded.destroyDebugApiEngine(e);
    g_loaded.destroyEventHandler(handler);
    if (dlclose(lib) != 0) std::_Exit(2);
  }
  // What the unloaded library left running shows here: it runs code that is
  // no longer mapped.
  std::_Exit(eventually([before] { return threadCount() <= before; }) ? 0 : Watchdog::kDeadlocked);
}

TEST(Attack14Unload, WhileTheLineIsFull) {
  const std::string path = sharedLibrary();
  if (path.empty()) GTEST_SKIP() << "no shared library beside this program";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(unloadWhileTheLineIsFull(path, kFreedMemoryLingers ? 2 : 5), ::testing::ExitedWithCode(0), "");
}

#endif

}  // namespace attack14
}  // namespace tovu_media_objects_test
