// The line of engine destroys handed off to the library's threads, as a
// host sees it through the exports: floods of destroys from many handler
// threads, beside busy cores, keep the line within its bound (and one for
// each handler thread), the threads a few dozen and the resident set flat,
// while each of the host's waits returns once the destroys begun before it
// have ended; and an SDK engine whose removal of an engine's handler is
// slow, destroys more engines itself, or delivers an event on the removing
// thread keeps the threads within the library's own bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "c_api_fixture.h"
#include "fake_rtc_engine.h"
#include "impl/api_engine_teardowns.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace teardown_line {

#if defined(__linux__)

using tovu_test::ThreadGroup;

class TeardownLine : public NoDestroyLeft {};

template <typename Kind>
class Table : public TeardownLine, public ::testing::WithParamInterface<Row<Kind>> {};

// ---------------------------------------------------------------------------
// Floods of destroys handed off by many handler threads

// What each handler makes in its engine before it destroys it again: a
// player or the stream's recorder (destroyed inside the handler too), or,
// on the host's SDK engine, an engine handler registered there, which the
// engine's destroy takes back from it.
enum class Made { kNothing, kAPlayer, kTheRecorder, kAHandlerOnTheHostsSdk };

struct Flood {
  Made made;
  int handlerThreads;
  // Cores the handler threads are shared out on, each with a busy host
  // thread beside them; 0: no core of their own, nothing busy beside.
  size_t cores;
  // Engines in all, shared out among the handler threads: as many as fill
  // the line many times over. Fewer where the sanitizers slow every engine.
  int engines;
  // The destroys' threads all kept on one core, which nothing else keeps
  // busy: the handlers, on every other core, hand destroys off faster than
  // one core ends them.
  bool poolOnOneCore;
};

class AFlood : public Table<Flood> {};

// Memory that has levelled off after the first quarter of the engines
// stays within this of that quarter's peak for the rest.
constexpr long kResidentSwayKb = 24 * 1024;

// Handler threads (host threads firing debug engines of their own) make an
// engine on every event, with what the row says in it, and destroy it:
// each destroy is handed off, first while the destroys' threads are held
// until the line has filled. The host waits for the destroys again and
// again meanwhile. However many threads hand them off, and whatever else
// runs on their cores, the line of destroys waiting for a thread stays
// within its bound and one for each handler thread (handlers that find it
// full are held, and a destroy put back once its handler's delivery has
// ended is not), so the resident set levels off after the first quarter of
// the engines; the library's threads stay a few dozen; each host's wait
// returns once every destroy begun before it has ended; and once the
// host's last wait has returned, none of the library's threads is left.
TEST_P(AFlood, KeepsTheLineBoundedWithFewThreadsAndFlatMemory) {
  const Flood flood = GetParam().kind;
  runWithin(300, [flood] {
    const std::vector<int> cores = allowedCores(flood.cores);
    ASSERT_EQ(cores.size(), flood.cores);
    AwaitTovuApiEngineDestroys();
    const int threads = threadCount();
    ASSERT_GT(threads, 0);
    const int share = flood.engines / flood.handlerThreads;
    const int engines = share * flood.handlerThreads;
    velmo::rtc::FakeIRtcEngine sdk;
    HostHandler registered;  // never hears: nothing fires the host's SDK engine
    const uint64_t endedBefore = velmo::tovu::endedApiEngineTeardowns();
    const PausesSince pauses;
    velmo::tovu::takeApiEngineTeardownLinePeak();
    std::atomic<int> made{0};
    std::atomic<int> done{0};
    Peaks peaks;
    long residentWarm = 0;
    long residentLate = 0;
    size_t linePeak = 0;
    int waits = 0;
    int shortWaits = 0;
    {
      std::vector<std::unique_ptr<BusyCore>> busy;
      for (int core : cores) busy.emplace_back(new BusyCore(core));
      // The destroys' threads are held until the line has filled, so that
      // every row meets the bound, however fast the pool would keep up.
      SteeredTeardownStarts::use(SteeredTeardownStarts::Start::kHold, 0, SteeredTeardownStarts::Start::kHold,
                                 flood.poolOnOneCore ? firstAllowedCore() : -1);
      ThreadGroup handlers;
      for (int i = 0; i < flood.handlerThreads; ++i) {
        const int core = cores.empty() ? -1 : cores[static_cast<size_t>(i) % cores.size()];
        handlers.add([&, core] {
          if (core >= 0) pinTo(core);
          handleOnOwnEngine(
              [&](EventParam*) {
                void* engine = CreateTovuApiEngine(flood.made == Made::kAHandlerOnTheHostsSdk ? asSdk(&sdk) : nullptr);
                if (flood.made == Made::kAPlayer) {
                  HostFixture::callOn(engine, kDestroyPlayer, player(createPlayer(engine)));
                } else if (flood.made == Made::kTheRecorder) {
                  HostFixture::callOn(engine, kDestroyRecorder, recorder(createRecorder(engine)));
                } else if (flood.made == Made::kAHandlerOnTheHostsSdk) {
                  registerEngineHandler(engine, registered);
                }
                DestroyTovuApiEngine(engine);
                made.fetch_add(1);
              },
              share, handlers);
          done.fetch_add(1);
        });
      }
      // Until the line has filled and a handler that found it full is held.
      size_t heldPeak = 0;
      const bool filled = eventually([&] {
        heldPeak = std::max(heldPeak, velmo::tovu::takeApiEngineTeardownLinePeak());
        return heldPeak >= kLine && pauses.now().held != 0;
      });
      linePeak = heldPeak;
      if (!flood.poolOnOneCore) velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
      SteeredTeardownStarts::open();
      EXPECT_TRUE(filled) << "no handler was held as the line filled: its peak " << heldPeak;
      // The first quarter lets the allocator's arenas and the pools grow
      // to what the flood needs.
      ASSERT_TRUE(eventually([&] { return made.load() >= engines / 4; }, std::chrono::seconds(120)))
          << made.load() << " of " << engines << " engines made";
      residentWarm = peaks.restartResident();
      while (done.load() < flood.handlerThreads) {
        const int handedOffBefore = made.load();
        AwaitTovuApiEngineDestroys();
        const uint64_t ended = velmo::tovu::endedApiEngineTeardowns() - endedBefore;
        ++waits;
        if (ended < static_cast<uint64_t>(handedOffBefore)) ++shortWaits;
        std::this_thread::yield();
      }
      handlers.join();
      residentLate = peaks.resident();
      linePeak = std::max(linePeak, velmo::tovu::takeApiEngineTeardownLinePeak());
    }
    AwaitTovuApiEngineDestroys();
    peaks.stop();
    std::printf("%d engines from %d handler threads; line's peak %zu; threads %d before, peak %d; resident set's "
                "peak %ld kB over the first quarter, %ld kB over the rest; %d host waits\n",
                made.load(), flood.handlerThreads, linePeak, threads, peaks.threads(), residentWarm, residentLate,
                waits);
    EXPECT_EQ(made.load(), engines);
    EXPECT_EQ(velmo::tovu::endedApiEngineTeardowns() - endedBefore, static_cast<uint64_t>(engines));
    EXPECT_EQ(shortWaits, 0) << "of " << waits << " host waits, some returned before every destroy handed off "
                             << "before them had ended";
    // The bound, and its exceptions: a destroy for each handler that went on
    // without room (let go as the pool stood still, while the destroys'
    // threads are held: a start that does not come; or on its turn), and
    // for each handler thread with a destroy queued again, first, once its
    // handler's delivery has ended.
    const size_t letGo = static_cast<size_t>(pauses.now().withoutRoom());
    EXPECT_LE(linePeak, kLine + static_cast<size_t>(flood.handlerThreads) + letGo)
        << "destroys waiting in line at the peak; " << letGo << " handlers let go as the pool stood still";
    if (!kFreedMemoryLingers && flood.cores != 0) {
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

// Enough engines to fill the line several times over (it fills first, while
// the destroys' threads are held): 480 a row, fewer under the sanitizers.
constexpr int kEngines = kFreedMemoryLingers ? 240 : 480;

INSTANTIATE_TEST_SUITE_P(
    TeardownLine, AFlood,
    ::testing::Values(Row<Flood>{"BareEnginesFromEightThreads", {Made::kNothing, 8, 2, kEngines, false}},
                      Row<Flood>{"PlayersFromEightThreads", {Made::kAPlayer, 8, 2, kEngines, false}},
                      Row<Flood>{"RecordersFromEightThreads", {Made::kTheRecorder, 8, 2, kEngines, false}},
                      Row<Flood>{"BareEnginesFromThirtyTwoThreads", {Made::kNothing, 32, 2, kEngines, false}},
                      Row<Flood>{"PlayersFromThirtyTwoThreads", {Made::kAPlayer, 32, 2, kEngines, false}},
                      Row<Flood>{"RecordersFromThirtyTwoThreads", {Made::kTheRecorder, 32, 2, kEngines, false}},
                      Row<Flood>{"BareEnginesFromThirtyTwoThreadsOnOneCore", {Made::kNothing, 32, 1, kEngines, false}},
                      Row<Flood>{"HandlersOnTheHostsSdkFromAHundredAndTwentyEightThreads",
                                 {Made::kAHandlerOnTheHostsSdk, 128, 0, kFreedMemoryLingers ? 512 : 1280, true}}),
    RowName());

// ---------------------------------------------------------------------------
// An SDK engine slow to take an engine's handler back

// A host's SDK engine whose removal of an engine's handler first runs
// `onRemoval` (when set), then waits for the end of the frame that its
// callback thread works on; each frame lasts `frame`. The removal waits for
// no handler of the library's.
class FramedRemovalSdk : public velmo::rtc::FakeIRtcEngine {
 public:
  // With `held`, the first frame begins only once startFrames() comes.
  explicit FramedRemovalSdk(std::chrono::milliseconds frame, bool held = false)
      : frame_(frame), held_(held), thread_([this] { run(); }) {}
  ~FramedRemovalSdk() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    if (onRemoval) onRemoval();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const uint64_t mine = ++asked_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return served_ >= mine || stop_; });
    }
    const bool answer = velmo::rtc::FakeIRtcEngine::unregisterEventHandler(handler);
    removed.fetch_add(1);
    return answer;
  }
  void startFrames() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Whether `n` removals wait for a frame at once within `limit`.
  bool awaitWaiting(uint64_t n, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return asked_ - served_ >= n; });
  }
  std::function<void()> onRemoval;  // set before the first removal
  std::atomic<int> removed{0};

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !held_ || stop_; });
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
  bool held_;
  uint64_t asked_ = 0;
  uint64_t served_ = 0;
  bool stop_ = false;
  std::thread thread_;  // last: it reads the members above
};

// Engines made on `sdk`, each with an engine handler registered there, to
// be destroyed from any thread, each once.
class EnginesOn : public EngineStack {
 public:
  EnginesOn(FramedRemovalSdk& sdk, int count) {
    for (int i = 0; i < count; ++i) {
      void* engine = CreateTovuApiEngine(asSdk(&sdk));
      registerEngineHandler(engine, registered_);
      add(engine);
    }
  }

 private:
  HostHandler registered_;  // outlives the destroys: the test awaits them
};

class SlowRemovals : public Table<std::chrono::milliseconds> {};

// Handler threads each destroy engines made on that SDK engine, each with a
// handler registered there, whose frames take a while shorter or much
// longer than the while after which a pool that stands still while no
// thread can take the line lets held handlers go. Nothing waits for a
// handler there: the pool's threads all wait in the SDK's removals, for
// frames that end on their own. So the destroys under way (handed off, and
// their handler not yet taken back) stay within the line, one for each
// handler thread and the pool's sixteen threads at work, and the threads
// within the library's few dozen and the line.
TEST_P(SlowRemovals, KeepTheDestroysAndThreadsWithinTheLine) {
  const std::chrono::milliseconds frame = GetParam().kind;
  runWithin(120, [frame] {
    constexpr int kThreads = 4;
    // Enough for the line to fill, twice over.
    constexpr int kEngines = 160;
    AwaitTovuApiEngineDestroys();
    const int before = threadCount();
    const PausesSince pauses;
    std::atomic<int> handedOff{0};
    std::atomic<int> mostUnderway{0};
    FramedRemovalSdk sdk{frame};
    EnginesOn engines(sdk, kEngines);
    Peaks peaks;
    {
      ThreadGroup group;
      for (int t = 0; t < kThreads; ++t) {
        group.add([&] {
          handleOnOwnEngine(
              [&](EventParam*) {
                while (void* engine = engines.take()) {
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
    EXPECT_EQ(handedOff.load(), kEngines);
    EXPECT_EQ(sdk.removed.load(), kEngines);
    // And one for each handler that went on without room (a start of a
    // thread past the sixteen that a loaded machine makes wait is one that
    // does not come).
    const int withoutRoom = static_cast<int>(pauses.now().withoutRoom());
    EXPECT_LE(mostUnderway.load(), static_cast<int>(kLine) + kThreads + kPoolAtWork + withoutRoom)
        << "engine destroys under way at once, of " << handedOff.load() << "; " << withoutRoom
        << " handlers went on without room";
    // The host's: the handler threads, the SDK's frame thread and the
    // sampler.
    const int hosts = kThreads + 2;
    EXPECT_LE(peaks.threads(), before + hosts + kLibraryThreads + static_cast<int>(kLine) + withoutRoom)
        << "threads " << before << " before, " << peaks.threads() << " at the peak";
  });
}

INSTANTIATE_TEST_SUITE_P(TeardownLine, SlowRemovals,
                         ::testing::Values(Row<std::chrono::milliseconds>{"ShortFrames", std::chrono::milliseconds(20)},
                                           Row<std::chrono::milliseconds>{"FramesLongerThanAPoolStandingStill",
                                                                          std::chrono::milliseconds(150)}),
                         RowName());

// 240 engines on that SDK engine, each with a handler registered there,
// whose removal of one destroys two more before it waits for the frame,
// and whose frames begin only once the test says. A handler destroys the
// first: the destroys multiply from the library's own work, never held,
// while every thread of the destroys' pool waits in a removal. They get
// the line's threads past the pool's sixteen, not one each: 80 removals
// wait at once, the rest of the destroys in line, until the frames begin;
// then every engine goes.
TEST_F(TeardownLine, DestroysTheSdkMakesWhileEveryThreadWaitsInItsRemovalGetTheLinesThreads) {
  runWithin(120, [] {
    constexpr int kEngines = 240;
    AwaitTovuApiEngineDestroys();
    const int before = threadCount();
    FramedRemovalSdk sdk{std::chrono::milliseconds(20), true};
    EnginesOn engines(sdk, kEngines);
    sdk.onRemoval = [&engines] {
      for (int i = 0; i < 2; ++i) {
        if (void* next = engines.take()) DestroyTovuApiEngine(next);
      }
    };
    Peaks peaks;
    void* host = CreateDebugApiEngine();
    HostHandler handler;
    handler.body = [&engines](EventParam*) { DestroyTovuApiEngine(engines.take()); };
    registerEngineHandler(host, handler);
    std::thread sdkThread([host] { fire(host, kConnectionLost); });
    sdkThread.join();
    const uint64_t atOnce = kPoolAtWork + kLine;
    EXPECT_TRUE(sdk.awaitWaiting(atOnce, kConditionLimit)) << "fewer removals waited than the pool's threads";
    // Their chance to take more threads than the line's.
    EXPECT_FALSE(sdk.awaitWaiting(atOnce + 1, kChanceToShow)) << "more removals waited than the line's threads";
    sdk.startFrames();
    EXPECT_TRUE(eventually([&] { return sdk.removed.load() == kEngines; }, 3 * kConditionLimit))
        << sdk.removed.load() << " of " << kEngines << " engines' handlers taken back";
    AwaitTovuApiEngineDestroys();
    peaks.stop();
    // The host's: the SDK's frame thread and the sampler.
    EXPECT_LE(peaks.threads(), before + 2 + kLibraryThreads + static_cast<int>(kLine))
        << "threads " << before << " before, " << peaks.threads() << " at the peak";
    handler.body = nullptr;
    DestroyDebugApiEngine(host);
  });
}

// ---------------------------------------------------------------------------
// An SDK engine that delivers an event on the thread that takes a handler
// back

// A host's SDK engine that, as the library takes an engine's handler back
// from it (a step of a handed-off destroy, on a thread of the destroys),
// fires an event of debug engine `spawner` on that very thread, as an SDK
// may deliver from inside its calls, while `budget` lasts.
class DeliveringRemovalSdk : public velmo::rtc::FakeIRtcEngine {
 public:
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    if (budget.fetch_sub(1) > 0) fire(spawner, kConnectionLost);
    return velmo::rtc::FakeIRtcEngine::unregisterEventHandler(handler);
  }
  std::atomic<int> budget{0};
  void* spawner = nullptr;
};

// Sixteen engines on that SDK engine, each with a handler registered there,
// and 48 plain engines; a handler destroys them all (handed off). Each of
// those sixteen destroys' removals runs the spawner's handler on its
// thread, which works on until the test lets it go: every thread of the
// destroys' pool (as many as its rules start for the line, sixteen at
// most) runs a handler, and waits for none. So no thread starts past them
// for the 48, which wait in line; once the handlers return, all go.
TEST_F(TeardownLine, AThreadThatRunsAHandlerItselfWaitsForNobody) {
  runWithin(120, [] {
    constexpr int kDelivering = kPoolAtWork;
    constexpr int kPlain = 48;
    AwaitTovuApiEngineDestroys();
    const int before = threadCount();
    const uint64_t endedBefore = velmo::tovu::endedApiEngineTeardowns();
    DeliveringRemovalSdk sdk;
    HostHandler registered;  // outlives the destroys: the test awaits them
    std::vector<void*> going;
    for (int i = 0; i < kDelivering; ++i) {
      going.push_back(CreateTovuApiEngine(asSdk(&sdk)));
      registerEngineHandler(going.back(), registered);
    }
    for (int i = 0; i < kPlain; ++i) going.push_back(CreateTovuApiEngine(nullptr));
    tovu_test::Gate working;
    std::atomic<int> running{0};
    HostHandler spawning;
    spawning.body = [&](EventParam*) {
      running.fetch_add(1);
      working.pass(3 * kConditionLimit);
    };
    void* spawner = CreateDebugApiEngine();
    registerEngineHandler(spawner, spawning);
    sdk.spawner = spawner;
    sdk.budget = kDelivering;
    void* host = CreateDebugApiEngine();
    HostHandler handler;
    handler.body = [&going](EventParam*) {
      for (void* engine : going) DestroyTovuApiEngine(engine);
    };
    registerEngineHandler(host, handler);
    // The pool's threads, counted: the test's own, started as the system's.
    SteeredTeardownStarts::use(SteeredTeardownStarts::Start::kRun, 0, SteeredTeardownStarts::Start::kRun);
    Peaks peaks;
    std::thread sdkThread([host] { fire(host, kConnectionLost); });
    sdkThread.join();
    EXPECT_TRUE(eventually([&] {
      const int n = running.load();
      return n > 0 && n == SteeredTeardownStarts::live();
    })) << running.load() << " handlers run on the destroys' " << SteeredTeardownStarts::live() << " threads";
    // Their chance to take threads of their own, as if those waited.
    EXPECT_FALSE(eventually([&] { return velmo::tovu::endedApiEngineTeardowns() != endedBefore; }, kChanceToShow))
        << "destroys in line ran on threads past the pool's, while its threads ran handlers";
    working.open();
    AwaitTovuApiEngineDestroys();
    peaks.stop();
    EXPECT_EQ(velmo::tovu::endedApiEngineTeardowns() - endedBefore, static_cast<uint64_t>(kDelivering + kPlain));
    // The host's: the sampler.
    EXPECT_LE(peaks.threads(), before + 1 + kLibraryThreads)
        << "threads " << before << " before, " << peaks.threads() << " at the peak";
    handler.body = nullptr;
    spawning.body = nullptr;
    DestroyDebugApiEngine(host);
    DestroyDebugApiEngine(spawner);
  });
}

#endif

}  // namespace teardown_line
}  // namespace tovu_media_objects_test
