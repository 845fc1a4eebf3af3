// The line of engine destroys handed off to the library's threads, as a
// host sees it through the exports: floods of destroys from many handler
// threads, beside busy cores, keep the line within its bound (and one for
// each handler thread whose destroy is put back), no handler let go at a
// way out, the threads a few dozen and the resident set flat, while each of
// the host's waits returns once the destroys begun before it have ended; an
// SDK engine whose removal of an engine's handler is slow, destroys more
// engines itself, or delivers an event on the removing thread keeps the
// threads within the library's own bound; and held handlers go on one for
// each destroy that ends.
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

// Each test's overall limit, in seconds: only a hang reaches it. Under
// ThreadSanitizer, on two cores beside six busy loops, the slowest take a
// minute or two.
constexpr int kLimit = 300;

// What is left of a test's overall limit (the seconds its runWithin gives
// it), but for a few seconds in which it still reports: a wait for a
// situation the test made takes as long as it takes within it.
class OverallLimit {
 public:
  explicit OverallLimit(int seconds)
      : end_(Clock::now() + std::chrono::seconds(seconds) - std::chrono::seconds(kReport)) {}
  std::chrono::milliseconds left() const {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()),
                    std::chrono::milliseconds(0));
  }

 private:
  static constexpr int kReport = 10;
  const Clock::time_point end_;
};

// Waits, as long as the test may take, for the threads that an earlier
// test's steered starts ran to leave: they are not this test's to count,
// and SteeredTeardownStarts::use() waits for them only a while.
inline void awaitEarlierSteeredThreads(const OverallLimit& limit) {
  EXPECT_TRUE(eventually([] { return SteeredTeardownStarts::live() == 0; }, limit.left()))
      << SteeredTeardownStarts::live() << " earlier threads still live";
}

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

// The destroys that may wait in line past its bound: one for each handler
// thread whose engine's destroy waits for the end of that handler's
// delivery (the recorder's destroy the handler made waits for it), put back
// in line once it has ended, and never held; none where the handlers make
// no recorder destroy.
size_t pastTheLine(const Flood& flood) {
  return flood.made == Made::kTheRecorder ? static_cast<size_t>(flood.handlerThreads) : 0;
}

// Handler threads (host threads firing debug engines of their own) make an
// engine on every event, with what the row says in it, and destroy it:
// each destroy is handed off, first while the destroys' threads are held
// until the line has filled and every handler thread is held (or has made
// its share). No held handler is let go at a way out: nothing a flood's
// handler hands off waits for another handler, so the pool never stands
// still for a circle, and the way outs are made impossible. The host waits
// for the destroys again and again meanwhile. However many threads hand
// them off, and whatever else runs on their cores, the line of destroys
// waiting for a thread stays within its bound and what may go past it
// (pastTheLine), so the resident set levels off after the first quarter of
// the engines; the library's threads stay a few dozen; each host's wait
// returns once every destroy begun before it has ended; and once the
// host's last wait has returned, none of the library's threads is left.
TEST_P(AFlood, KeepsTheLineBoundedWithFewThreadsAndFlatMemory) {
  const Flood flood = GetParam().kind;
  runWithin(kLimit, [flood] {
    const OverallLimit limit(kLimit);
    const std::vector<int> cores = allowedCores(flood.cores);
    ASSERT_EQ(cores.size(), flood.cores);
    AwaitTovuApiEngineDestroys();
    awaitEarlierSteeredThreads(limit);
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
      const PoolStillness stillness(kNever, kNever);
      std::vector<std::unique_ptr<BusyCore>> busy;
      for (int core : cores) busy.emplace_back(new BusyCore(core));
      // The destroys' threads are held until the line has filled and every
      // handler thread is held or has made its share, so that every row
      // meets the bound, however fast the pool would keep up.
      SteeredTeardownStarts::use(SteeredTeardownStarts::Start::kHold, 0, SteeredTeardownStarts::Start::kHold,
                                 flood.poolOnOneCore ? firstAllowedCore() : -1, limit.left());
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
      // Until the line has filled and every handler thread is held (none
      // goes on meanwhile: no destroy leaves the line) or done, as long as
      // that takes.
      size_t heldPeak = 0;
      const bool filled = eventually(
          [&] {
            heldPeak = std::max(heldPeak, velmo::tovu::takeApiEngineTeardownLinePeak());
            return heldPeak >= kLine && pauses.now().held != 0 &&
                   pauses.now().held + static_cast<uint64_t>(done.load()) >=
                       static_cast<uint64_t>(flood.handlerThreads);
          },
          limit.left());
      linePeak = heldPeak;
      if (!flood.poolOnOneCore) velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
      SteeredTeardownStarts::open();
      EXPECT_TRUE(filled) << pauses.now().held << " handlers held as the line filled, " << done.load() << " of "
                          << flood.handlerThreads << " handler threads done; the line's peak " << heldPeak;
      // The first quarter lets the allocator's arenas and the pools grow
      // to what the flood needs.
      ASSERT_TRUE(eventually([&] { return made.load() >= engines / 4; }, limit.left()))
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
    // No handler goes on without room.
    EXPECT_EQ(pauses.now().withoutRoom(), 0u) << "handlers let go at a way out, in a flood that has none";
    EXPECT_LE(linePeak, kLine + pastTheLine(flood)) << "destroys waiting in line at the peak";
    if (!kFreedMemoryLingers && flood.cores != 0) {
      EXPECT_LE(residentLate, residentWarm + kResidentSwayKb)
          << "resident set's peak " << residentWarm << " kB over the first quarter of the engines, " << residentLate
          << " kB over the rest";
    }
    // The host's: the handler threads, the busy ones and the sampler.
    const int hosts = flood.handlerThreads + static_cast<int>(cores.size()) + 1;
    EXPECT_LE(peaks.threads(), threads + hosts + kLibraryThreads)
        << "threads " << threads << " before, " << peaks.threads() << " at the peak";
    EXPECT_TRUE(eventually([&] { return threadCount() <= threads; }, limit.left()))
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
      mostWaiting_ = std::max(mostWaiting_, asked_ - served_);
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
  // Before the frames begin: the removal that has waited longest returns.
  void serveOne() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (served_ < asked_) ++served_;
    changed_.notify_all();
  }
  // Whether `n` removals wait for a frame at once within `limit`.
  bool awaitWaiting(uint64_t n, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return asked_ - served_ >= n; });
  }
  // The most removals that waited for a frame at once.
  uint64_t mostWaiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return mostWaiting_;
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
  uint64_t mostWaiting_ = 0;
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

// How handler threads destroy engines on that SDK engine: its frames,
// and the handler threads, each destroying its share one an event.
struct Removals {
  std::chrono::milliseconds frame;
  int handlerThreads;
  int enginesEach;
};

class SlowRemovals : public Table<Removals> {};

// Set on a handler thread of that test: whether the thread ran a destroy's
// removal itself (as it destroyed its debug engine, after its last event).
thread_local bool* t_ranARemoval = nullptr;

// Handler threads each destroy engines made on that SDK engine, each with a
// handler registered there, one an event at a debug engine of their own;
// its frames take a while shorter or much longer than the while after
// which a pool that stands still while no thread can take the line lets
// held handlers go, or almost the while after which it lets them go in any
// case. Nothing waits for a handler there: the pool's threads
// all wait in the SDK's removals, for frames that end on their own, and
// while they all wait a thread may always start for the first destroy in
// line, which a handler handed off. So that way out never comes, and the
// other is made impossible: no handler goes on without room. So the
// destroys under way (handed off, and their handler not yet taken back)
// stay within the line and the pool's sixteen threads at work, and one for
// each handler thread that ran a destroy in line itself as it destroyed its
// debug engine (which it may only while the system refuses threads); the
// removals waiting at once, each on a thread of its own, within the pool's
// sixteen and the line and those; and the threads within the pool's
// sixteen, the line and a few more.
TEST_P(SlowRemovals, KeepTheDestroysAndThreadsWithinTheLine) {
  const Removals removals = GetParam().kind;
  runWithin(kLimit, [removals] {
    const int engineCount = removals.handlerThreads * removals.enginesEach;
    AwaitTovuApiEngineDestroys();
    const int before = threadCount();
    const PoolStillness stillness(velmo::tovu::kTeardownStill, kNever);
    const PausesSince pauses;
    std::atomic<int> handedOff{0};
    std::atomic<int> mostUnderway{0};
    std::atomic<long long> longestHandOffUs{0};
    std::atomic<int> hostsThatRanOne{0};
    FramedRemovalSdk sdk{removals.frame};
    sdk.onRemoval = [&hostsThatRanOne] {
      if (t_ranARemoval && !*t_ranARemoval) {
        *t_ranARemoval = true;
        hostsThatRanOne.fetch_add(1);
      }
    };
    EnginesOn engines(sdk, engineCount);
    Peaks peaks;
    {
      ThreadGroup group;
      for (int t = 0; t < removals.handlerThreads; ++t) {
        group.add([&] {
          bool ranARemoval = false;
          t_ranARemoval = &ranARemoval;
          handleOnOwnEngine(
              [&](EventParam*) {
                void* engine = engines.take();
                if (!engine) return;
                const Clock::time_point begun = Clock::now();
                DestroyTovuApiEngine(engine);
                tovu_test::raiseTo(longestHandOffUs,
                                   std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begun).count());
                tovu_test::raiseTo(mostUnderway, handedOff.fetch_add(1) + 1 - sdk.removed.load());
              },
              removals.enginesEach, group);
          t_ranARemoval = nullptr;
        });
      }
      group.join();
    }
    AwaitTovuApiEngineDestroys();
    peaks.stop();
    std::printf("%d engines from %d handler threads, %d of which ran one; at most %d destroys under way, %d in "
                "removals; the longest hand-off took %lld ms; threads %d before, peak %d\n",
                handedOff.load(), removals.handlerThreads, hostsThatRanOne.load(), mostUnderway.load(),
                static_cast<int>(sdk.mostWaiting()), longestHandOffUs.load() / 1000, before, peaks.threads());
    EXPECT_EQ(handedOff.load(), engineCount);
    EXPECT_EQ(sdk.removed.load(), engineCount);
    EXPECT_EQ(pauses.now().stuck.times, 0u) << "held handlers let go while no thread took the line nor would";
    EXPECT_LE(mostUnderway.load(), static_cast<int>(kLine) + kPoolAtWork + hostsThatRanOne.load())
        << "engine destroys under way at once, of " << handedOff.load() << "; " << hostsThatRanOne.load()
        << " handler threads ran one";
    // Each removal waits on a thread of its own: the pool's sixteen and the
    // line's past them, or a handler thread's.
    EXPECT_LE(static_cast<int>(sdk.mostWaiting()), kPoolAtWork + static_cast<int>(kLine) + hostsThatRanOne.load())
        << "removals waited at once";
    // The host's: the handler threads, the SDK's frame thread and the
    // sampler; the destroys' pool's sixteen and the line's past them, and a
    // few more (an engine's queue's thread or wrapper's worker here and
    // there).
    const int hosts = removals.handlerThreads + 2;
    constexpr int kAFewMore = 8;
    EXPECT_LE(peaks.threads(), before + hosts + kPoolAtWork + static_cast<int>(kLine) + kAFewMore)
        << "threads " << before << " before, " << peaks.threads() << " at the peak";
  });
}

// 160 engines from four threads fill the line twice over. Frames of almost
// the while after which a pool that stands still in any case lets held
// handlers go keep thirty-two handlers held at once, each for frames on
// end, while every thread of the pool waits in a removal.
INSTANTIATE_TEST_SUITE_P(
    TeardownLine, SlowRemovals,
    ::testing::Values(Row<Removals>{"ShortFrames", {std::chrono::milliseconds(20), 4, 40}},
                      Row<Removals>{"FramesLongerThanAPoolStandingStill", {std::chrono::milliseconds(150), 4, 40}},
                      Row<Removals>{"FramesOfAlmostASecondFromThirtyTwoThreads",
                                    {std::chrono::milliseconds(900), 32, 12}}),
    RowName());

// 240 engines on that SDK engine, each with a handler registered there,
// whose removal of one destroys two more before it waits for the frame,
// and whose frames begin only once the test says. A handler destroys the
// first: the destroys multiply from the library's own work, never held,
// while every thread of the destroys' pool waits in a removal. They get
// the line's threads past the pool's sixteen, not one each: 80 removals
// wait at once, the rest of the destroys in line, until the frames begin;
// then every engine goes. A thread's start is asked for before the thread
// that asks for it goes on to its own removal, so once 80 removals wait,
// every thread that the pool would start for them has been started (the
// test's own, counted).
TEST_F(TeardownLine, DestroysTheSdkMakesWhileEveryThreadWaitsInItsRemovalGetTheLinesThreads) {
  runWithin(kLimit, [] {
    const OverallLimit limit(kLimit);
    constexpr int kEngines = 240;
    AwaitTovuApiEngineDestroys();
    awaitEarlierSteeredThreads(limit);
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
    SteeredTeardownStarts::use(SteeredTeardownStarts::Start::kRun, 0, SteeredTeardownStarts::Start::kRun);
    std::thread sdkThread([host] { fire(host, kConnectionLost); });
    sdkThread.join();
    const uint64_t atOnce = kPoolAtWork + kLine;
    EXPECT_TRUE(sdk.awaitWaiting(atOnce, limit.left())) << "fewer removals waited than the pool's threads";
    EXPECT_LE(SteeredTeardownStarts::started(), static_cast<int>(atOnce))
        << "threads started for the destroys, past the line's, while every one waited in a removal";
    sdk.startFrames();
    EXPECT_TRUE(eventually([&] { return sdk.removed.load() == kEngines; }, limit.left()))
        << sdk.removed.load() << " of " << kEngines << " engines' handlers taken back";
    AwaitTovuApiEngineDestroys();
    peaks.stop();
    EXPECT_LE(sdk.mostWaiting(), atOnce) << "more removals waited than the line's threads";
    // The host's: the SDK's frame thread and the sampler.
    EXPECT_LE(peaks.threads(), before + 2 + kLibraryThreads + static_cast<int>(kLine))
        << "threads " << before << " before, " << peaks.threads() << " at the peak";
    handler.body = nullptr;
    DestroyDebugApiEngine(host);
  });
}

// 80 engines on that SDK engine, each with a handler registered there, and
// whose frames begin only once the test says. A handler destroys them all:
// each destroy waits in its removal on a thread of its own, the pool's
// sixteen and the line's past them, which leaves no room in the line. Eight
// handler threads then each destroy one more engine, and each is held. As
// the test lets one removal return at a time, one held handler goes on for
// each destroy that ends, not every held one; no way out is needed (none
// waits for a handler), and both are made impossible.
TEST_F(TeardownLine, HeldHandlersGoOnOneForEachDestroyThatEnds) {
  runWithin(kLimit, [] {
    const OverallLimit limit(kLimit);
    constexpr int kFilling = kPoolAtWork + static_cast<int>(kLine);
    constexpr int kHeld = 8;
    constexpr int kRounds = 2;
    AwaitTovuApiEngineDestroys();
    const PoolStillness stillness(kNever, kNever);
    FramedRemovalSdk sdk{std::chrono::milliseconds(20), true};
    EnginesOn filling(sdk, kFilling);
    EnginesOn more(sdk, kHeld);
    void* host = CreateDebugApiEngine();
    HostHandler filler;
    filler.body = [&filling](EventParam*) {
      while (void* engine = filling.take()) DestroyTovuApiEngine(engine);
    };
    registerEngineHandler(host, filler);
    std::thread sdkThread([host] { fire(host, kConnectionLost); });
    sdkThread.join();
    EXPECT_TRUE(sdk.awaitWaiting(kFilling, limit.left())) << "fewer removals waited than the line's threads";
    const PausesSince pauses;
    std::atomic<int> wentOn{0};
    {
      ThreadGroup handlers;
      for (int i = 0; i < kHeld; ++i) {
        handlers.add([&] {
          handleOnOwnEngine(
              [&](EventParam*) {
                DestroyTovuApiEngine(more.take());
                wentOn.fetch_add(1);
              },
              1, handlers);
        });
      }
      EXPECT_TRUE(eventually([&] { return pauses.now().held >= kHeld || wentOn.load() != 0; }, limit.left()))
          << pauses.now().held << " of " << kHeld << " handlers held";
      EXPECT_EQ(wentOn.load(), 0) << "handlers went on while no destroy had ended";
      for (int round = 1; round <= kRounds; ++round) {
        sdk.serveOne();
        // The handler that goes on hands its destroy off, which takes a
        // thread of its own to a removal: the line has no room again, and
        // nothing moves until the next removal returns.
        EXPECT_TRUE(sdk.awaitWaiting(kFilling, limit.left()))
            << "no held handler's destroy took the thread that " << round << " destroys ended left";
        EXPECT_EQ(velmo::tovu::heldApiEngineTeardownHandlers(), static_cast<size_t>(kHeld - round))
            << "handlers held still as " << round << " destroys ended";
        EXPECT_TRUE(eventually([&] { return wentOn.load() >= round; }, limit.left()))
            << "no held handler went on as " << round << " destroys ended";
        EXPECT_EQ(wentOn.load(), round) << "held handlers went on as " << round << " destroys ended";
      }
      sdk.startFrames();
      handlers.join();
    }
    AwaitTovuApiEngineDestroys();
    EXPECT_EQ(wentOn.load(), kHeld);
    EXPECT_EQ(sdk.removed.load(), kFilling + kHeld);
    EXPECT_EQ(pauses.now().withoutRoom(), 0u);
    filler.body = nullptr;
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
// and 48 plain engines. A handler destroys the sixteen (handed off). Each
// of those destroys' removals runs the spawner's handler on its thread,
// which works on until the test lets it go: every thread of the destroys'
// pool (as many as its rules start for the line, sixteen at most) runs a
// handler, and waits for none. Once every thread it started does, the
// handler destroys the 48 as well: the pool starts threads for them only
// within its sixteen (each takes one of the sixteen destroys still in line
// first), none past them, and the 48 wait in line; once the handlers
// return, all go. (The 48 come only then: a thread counts as waiting from
// its removal's start until the handler it runs begins, and while every
// thread waited so, one more would rightly start for them.)
TEST_F(TeardownLine, AThreadThatRunsAHandlerItselfWaitsForNobody) {
  runWithin(kLimit, [] {
    const OverallLimit limit(kLimit);
    constexpr int kDelivering = kPoolAtWork;
    constexpr int kPlain = 48;
    AwaitTovuApiEngineDestroys();
    awaitEarlierSteeredThreads(limit);
    const int before = threadCount();
    const uint64_t endedBefore = velmo::tovu::endedApiEngineTeardowns();
    DeliveringRemovalSdk sdk;
    HostHandler registered;  // outlives the destroys: the test awaits them
    std::vector<void*> delivering;
    for (int i = 0; i < kDelivering; ++i) {
      delivering.push_back(CreateTovuApiEngine(asSdk(&sdk)));
      registerEngineHandler(delivering.back(), registered);
    }
    std::vector<void*> plain;
    for (int i = 0; i < kPlain; ++i) plain.push_back(CreateTovuApiEngine(nullptr));
    tovu_test::Gate working;
    std::atomic<int> running{0};
    HostHandler spawning;
    spawning.body = [&](EventParam*) {
      running.fetch_add(1);
      working.pass(limit.left());
    };
    void* spawner = CreateDebugApiEngine();
    registerEngineHandler(spawner, spawning);
    sdk.spawner = spawner;
    sdk.budget = kDelivering;
    void* host = CreateDebugApiEngine();
    HostHandler handler;
    handler.body = [&](EventParam*) {
      for (void* engine : handler.calls.load() == 1 ? delivering : plain) DestroyTovuApiEngine(engine);
    };
    registerEngineHandler(host, handler);
    // The pool's threads, counted: the test's own, started as the system's.
    SteeredTeardownStarts::use(SteeredTeardownStarts::Start::kRun, 0, SteeredTeardownStarts::Start::kRun);
    Peaks peaks;
    // Every thread that the pool started runs a handler (a thread asks for
    // the next before its handler begins): no start is under way.
    auto everyThreadRunsAHandler = [&] {
      const int n = running.load();
      return n > 0 && n == SteeredTeardownStarts::live();
    };
    std::thread([host] { fire(host, kConnectionLost); }).join();
    EXPECT_TRUE(eventually(everyThreadRunsAHandler, limit.left()))
        << running.load() << " handlers run on the destroys' " << SteeredTeardownStarts::live() << " threads";
    std::thread([host] { fire(host, kConnectionLost); }).join();
    EXPECT_TRUE(eventually(everyThreadRunsAHandler, limit.left()))
        << running.load() << " handlers run on the destroys' " << SteeredTeardownStarts::live() << " threads";
    EXPECT_EQ(velmo::tovu::endedApiEngineTeardowns(), endedBefore)
        << "destroys in line ran on threads past the pool's, while its threads ran handlers";
    EXPECT_LE(SteeredTeardownStarts::started(), kPoolAtWork)
        << "threads started past the pool's sixteen while every one ran a handler";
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
