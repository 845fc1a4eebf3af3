// The held handlers of the bounded line of handed-off destroys, tried from
// the host's side through the exports with the sanitizers watching: a held
// handler's turn while the library's own work keeps the line full, and
// handlers that the destroys' threads wait for, held while the starts of
// the threads past the bound are refused or held.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "c_api_fixture.h"
#include "fake_rtc_engine.h"
#include "impl/api_engine_teardowns.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace attack16 {

using tovu_test::Gate;
using tovu_test::ThreadGroup;

class Attack16 : public NoDestroyLeft {};

template <typename Kind>
class Table : public Attack16, public ::testing::WithParamInterface<Row<Kind>> {};

constexpr size_t kLine = velmo::tovu::kTeardownLine;

#if defined(__linux__)

// ---------------------------------------------------------------------------
// A held handler's turn while the library's own work keeps the line full

// A host's SDK engine that, as the library takes an engine's handler back
// from it (a handed-off destroy's step, on a thread of the destroys),
// destroys more of the engines made on it: destroys from the library's own
// work, never held. Two at each while fewer than `level` of them are under
// way (the line grows), one at each from then on (it stays as it is), until
// the engines run out or stop() comes.
class FeedingSdk : public velmo::rtc::FakeIRtcEngine {
 public:
  explicit FeedingSdk(int level) : level_(level) {}
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    const int underway = fed_.load() - taken_.fetch_add(1);
    const int more = underway < level_ ? 2 : 1;
    for (int i = 0; i < more && !stopped_.load(); ++i) {
      if (void* next = take()) {
        fed_.fetch_add(1);
        DestroyTovuApiEngine(next);
      }
    }
    return velmo::rtc::FakeIRtcEngine::unregisterEventHandler(handler);
  }
  void stop() { stopped_ = true; }
  void* take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (engines_.empty()) return nullptr;
    void* e = engines_.back();
    engines_.pop_back();
    return e;
  }
  void add(void* engine) {
    std::lock_guard<std::mutex> lock(mutex_);
    engines_.push_back(engine);
  }
  size_t left() {
    std::lock_guard<std::mutex> lock(mutex_);
    return engines_.size();
  }

 private:
  const int level_;
  std::atomic<int> fed_{1};  // the first, which a handler destroys
  std::atomic<int> taken_{0};
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::vector<void*> engines_;
};

// Engines on that SDK engine; a handler destroys one, and the destroys that
// the SDK engine makes from then on fill the line past twice its bound and
// keep it there while the engines last. A handler then hands off one
// destroy: it is held, while the destroys keep leaving the line; the SDK
// engine stops feeding once it has gone on. The list of waits (15): "While
// destroys leave the line or end, each held handler's turn comes": it goes
// on while the SDK engine still has engines to destroy, not only once the
// line has drained after the last. The host destroys the engines left.
TEST_F(Attack16, AHeldHandlersTurnComesWhileTheLibrarysOwnDestroysKeepTheLineFull) {
  runWithin(240, [] {
    // Fewer where the sanitizers slow every engine down.
    constexpr size_t kEngines = kFreedMemoryLingers ? 1200 : 2000;
    FeedingSdk sdk(3 * static_cast<int>(kLine));
    HostHandler registered;
    for (size_t i = 0; i < kEngines; ++i) {
      void* e = CreateTovuApiEngine(asSdk(&sdk));
      ASSERT_NE(e, nullptr);
      registerEngineHandler(e, registered);
      sdk.add(e);
    }
    void* host = CreateDebugApiEngine();
    void* target = CreateDebugApiEngine();
    std::atomic<bool> feeding{true};
    std::atomic<size_t> leftAsItWentOn{0};
    std::chrono::milliseconds heldFor{0};  // told, not asserted
    HostHandler handler;
    handler.body = [&](EventParam*) {
      if (feeding.exchange(false)) {
        DestroyTovuApiEngine(sdk.take());
        return;
      }
      const auto begun = std::chrono::steady_clock::now();
      DestroyDebugApiEngine(target);
      leftAsItWentOn = sdk.left();
      sdk.stop();
      heldFor = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
    };
    registerEngineHandler(host, handler);
    velmo::tovu::takeApiEngineTeardownLinePeak();
    fire(host, kConnectionLost);
    size_t peak = 0;
    ASSERT_TRUE(eventually([&] {
      peak = std::max(peak, velmo::tovu::takeApiEngineTeardownLinePeak());
      return peak >= 2 * kLine || sdk.left() == 0;
    }));
    if (sdk.left() == 0) {
      AwaitTovuApiEngineDestroys();
      GTEST_SKIP() << "the engines ran out before the line filled";
    }
    fire(host, kConnectionLost);
    AwaitTovuApiEngineDestroys();
    EXPECT_GT(leftAsItWentOn.load(), 0u)
        << "the held handler went on only once the SDK engine had no engine left to destroy, "
        << heldFor.count() << " ms after it was held";
    handler.body = nullptr;
    DestroyDebugApiEngine(host);
    while (void* e = sdk.take()) DestroyTovuApiEngine(e);
  });
}

// ---------------------------------------------------------------------------
// Handlers that the destroys' threads wait for, held

// How the destroys' threads start: the system's, or threads of the test's
// own of which those past the pool's bound (16 at once) are refused, or
// held until every handler has returned; or every one held so.
enum class Starts { kSystems, kRefusedPastTheBound, kHeldPastTheBound, kAllHeld };

struct Circle {
  Starts starts;
  bool hostWaits;  // a host thread waits for the destroys meanwhile, again and again
};

// Never freed: the test's threads may still pass them as the process ends.
Gate& startGate() {
  static Gate* g = new Gate();
  return *g;
}
std::atomic<int> g_live{0};
std::atomic<Starts> g_starts{Starts::kSystems};

bool testStart(void* (*entry)(void*), void* arg) {
  const Starts starts = g_starts.load();
  const bool past = g_live.load() >= 16;
  if (starts == Starts::kRefusedPastTheBound && past) return false;
  const bool held = starts == Starts::kAllHeld || (starts == Starts::kHeldPastTheBound && past);
  g_live.fetch_add(1);
  std::thread([entry, arg, held] {
    if (held) startGate().pass(6 * kConditionLimit);
    entry(arg);
    g_live.fetch_sub(1);
  }).detach();
  return true;
}

class HeldHandlersThatTheThreadsWaitFor : public Table<Circle> {};

// Twenty-four engines, each on a host SDK engine of its own, each with a
// handler running (fired from a host thread of its own); each handler
// destroys its own engine (whose destroy waits for that handler to return)
// and then eight others: three times the line in all. The destroys' threads
// come to wait for handlers that are held, a circle that the held handlers
// going on once the pool stands still breaks. Every handler returns, every
// destroy ends, and the test's threads have all left the library.
TEST_P(HeldHandlersThatTheThreadsWaitFor, AllReturn) {
  const Circle circle = GetParam().kind;
  runWithin(240, [circle] {
    constexpr size_t kHandlers = 24;
    constexpr int kOthers = 8;
    startGate().reset();
    g_starts = circle.starts;
    if (circle.starts != Starts::kSystems) velmo::tovu::setApiEngineTeardownThreadStart(&testStart);
    std::vector<std::unique_ptr<velmo::rtc::FakeIRtcEngine>> sdks;
    std::vector<void*> engines;
    std::vector<std::vector<void*>> others(kHandlers);
    std::vector<std::unique_ptr<HostHandler>> handlers;
    std::atomic<int> returned{0};
    tovu_test::Meeting allRunning(static_cast<int>(kHandlers));
    for (size_t i = 0; i < kHandlers; ++i) {
      sdks.emplace_back(new velmo::rtc::FakeIRtcEngine());
      engines.push_back(CreateTovuApiEngine(asSdk(sdks.back().get())));
      ASSERT_NE(engines.back(), nullptr);
      for (int k = 0; k < kOthers; ++k) others[i].push_back(CreateDebugApiEngine());
      handlers.emplace_back(new HostHandler());
      handlers.back()->body = [&, i](EventParam*) {
        allRunning.arrive();
        DestroyTovuApiEngine(engines[i]);
        for (void* e : others[i]) DestroyDebugApiEngine(e);
        returned.fetch_add(1);
      };
      registerEngineHandler(engines.back(), *handlers.back());
    }
    {
      std::atomic<bool> done{false};
      ThreadGroup hostWait;
      if (circle.hostWaits) {
        hostWait.add([&done] {
          while (!done.load()) AwaitTovuApiEngineDestroys();
        });
      }
      ThreadGroup firing;
      for (size_t i = 0; i < kHandlers; ++i) {
        firing.add([&sdks, i] { fireOnSdk(asSdk(sdks[i].get()), kConnectionLost); });
      }
      firing.join();
      startGate().open();
      done = true;
    }
    EXPECT_EQ(returned.load(), static_cast<int>(kHandlers));
    AwaitTovuApiEngineDestroys();
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
    EXPECT_TRUE(eventually([] { return g_live.load() == 0; })) << g_live.load() << " of the test's threads left";
  });
}

INSTANTIATE_TEST_SUITE_P(
    Attack16, HeldHandlersThatTheThreadsWaitFor,
    ::testing::Values(Row<Circle>{"RefusedPastTheBound", {Starts::kRefusedPastTheBound, false}},
                      Row<Circle>{"RefusedPastTheBoundWhileTheHostWaits", {Starts::kRefusedPastTheBound, true}},
                      Row<Circle>{"HeldPastTheBoundWhileTheHostWaits", {Starts::kHeldPastTheBound, true}},
                      Row<Circle>{"AllHeldWhileTheHostWaits", {Starts::kAllHeld, true}}),
    RowName());

#endif

}  // namespace attack16
}  // namespace tovu_media_objects_test
