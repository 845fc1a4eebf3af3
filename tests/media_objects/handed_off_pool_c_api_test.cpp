// The threads that API engine destroys made inside handlers are handed to,
// as a host sees them through the exports: many destroys waiting at once
// ask for a few threads, which end them all; and engines made and destroyed
// inside a handler, event after event, faster than their destroys end,
// take few threads and few mappings however many wait, and leave none
// behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "c_api_fixture.h"
#include "fake_rtc_engine.h"
#include "impl/api_engine_teardowns.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace handed_off_pool {

using tovu_test::Gate;

// ---------------------------------------------------------------------------
// Many destroys waiting at once

class ManyDestroysAtOnce : public ::testing::Test {
 protected:
  void TearDown() override {
    HeldTeardownThreads::gate.open();
    HeldTeardownThreads::joinAll();
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
    runWithin(30, [] { AwaitTovuApiEngineDestroys(); });
    HeldTeardownThreads::gate.reset();
  }
};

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

// What the handler makes on each event, before it destroys it again.
enum class Made { kPlainEngine, kDebugEngine };

class EnginesComingFast : public ::testing::TestWithParam<Row<Made>> {
 protected:
  void TearDown() override {
    HeldTeardownThreads::gate.open();
    HeldTeardownThreads::joinAll();
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
    runWithin(30, [] { AwaitTovuApiEngineDestroys(); });
    HeldTeardownThreads::gate.reset();
  }
};

// Engines made and destroyed inside the handler, one per event, while the
// threads started for their destroys are held: every destroy is still
// waiting when the last engine has been made, as on a machine where they
// fall behind the handler. A thread for each destroy shows as hundreds.
constexpr int kRounds = 300;
// The threads that may come meanwhile: the few that the library hands the
// destroys to, and room for the engines' own threads that come and go.
constexpr int kFewThreads = 32;

// A host's handler makes an engine and destroys it on every event, fired
// one after another by a host thread, while the destroys cannot end. The
// threads they take, and the mappings (a stack for each thread, and the
// allocator's arenas), stay within a small bound however many wait; once
// the destroys may run, the threads are gone without the host asking, and
// AwaitTovuApiEngineDestroys leaves nothing of them mapped.
TEST_P(EnginesComingFast, TheirDestroysTakeFewThreads) {
  const Made made = GetParam().kind;
  runWithin(120, [made] {
    auto* sdk = new velmo::rtc::FakeIRtcEngine();
    void* host = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_NE(host, nullptr);
    HostHandler handler;
    handler.body = [made](EventParam*) {
      if (made == Made::kDebugEngine) {
        DestroyDebugApiEngine(CreateDebugApiEngine());
      } else {
        DestroyTovuApiEngine(CreateTovuApiEngine(nullptr));
      }
    };
    registerEngineHandler(host, handler);
    AwaitTovuApiEngineDestroys();  // none of another test's is counted
    const int threads = threadCount();
    const long mappings = mappingCount();
    ASSERT_GT(threads, 0);
    ASSERT_GT(mappings, 0);

    velmo::tovu::setApiEngineTeardownThreadStart(&HeldTeardownThreads::start);
    for (int i = 0; i < kRounds; ++i) ASSERT_EQ(fireOnSdk(asSdk(sdk), kConnectionLost), TOVU_OK);
    EXPECT_EQ(handler.calls.load(), kRounds);
    EXPECT_LE(HeldTeardownThreads::count(), static_cast<size_t>(kFewThreads))
        << "threads started for " << kRounds << " destroys waiting";
    EXPECT_LE(threadCount(), threads + kFewThreads) << "threads " << threads << " before";
    // The allocator may add an arena (two mappings) for each thread that
    // runs at once, up to eight a core; each thread adds its stack.
    const long arenas = 16 * static_cast<long>(std::max(1u, std::thread::hardware_concurrency()));
    EXPECT_LE(mappingCount(), mappings + 2 * kFewThreads + 32 + arenas) << "mappings " << mappings << " before";

    // The destroys run; the threads end as the line empties.
    HeldTeardownThreads::gate.open();
    EXPECT_TRUE(eventually([&] { return threadCount() <= threads; }))
        << threadCount() << " threads, " << threads << " before: the destroys did not end without the host asking";
    HeldTeardownThreads::joinAll();
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);

    handler.body = nullptr;
    DestroyTovuApiEngine(host);
    AwaitTovuApiEngineDestroys();
    EXPECT_TRUE(eventually([&] { return mappingCount() <= mappings + 32 + arenas; }))
        << mappingCount() << " mappings, " << mappings << " before";
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(Made, EnginesComingFast,
                         ::testing::Values(Row<Made>{"PlainEngines", Made::kPlainEngine},
                                           Row<Made>{"DebugEngines", Made::kDebugEngine}),
                         RowName());

#endif

}  // namespace handed_off_pool
}  // namespace tovu_media_objects_test
