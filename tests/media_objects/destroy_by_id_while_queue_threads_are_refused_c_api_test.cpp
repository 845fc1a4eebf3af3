// A handler destroys a player by its id: the SDK's destroy of the player
// goes to the engine's queue, whose run waits in line for a thread. The
// host's second destroy by that id, outside handlers, looks at the queue
// while that thread's start is under way, and waits for the first destroy.
// Then the system refuses the start: nothing will run the queue but the
// host's wait, which is told to look again, runs the SDK's destroy itself
// and returns.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "c_api_fixture.h"
#include "impl/deferred_sdk_calls.h"
#include "players/scripted_engine.h"
#include "teardown_support.h"
#include "test_deferred_calls.h"

namespace tovu_media_objects_test {
namespace destroy_by_id_while_queue_threads_are_refused {

using players_test::ScriptedEngine;
using players_test::ScriptedPlayer;
using velmo::rtc::RefPtr;
using tovu_test::QueueRunStarts;
using tovu_test::RefusedQueueStarts;
using velmo::tovu::rtc::DeferredSdkCalls;

constexpr std::chrono::seconds kLimit(10);

// Whose start the queue's run counts on: its own (the handler's post meets
// the refusal), or those of four other queues that took the pool's few
// threads first (the run is given up, its queue told).
struct Counted {
  const char* name;
  int others;
};

class ASecondDestroyByIdWhileTheQueuesThreadsAreRefused : public ::testing::TestWithParam<Counted> {};

TEST_P(ASecondDestroyByIdWhileTheQueuesThreadsAreRefused, RunsTheFirstDestroysSdkSideOnceTold) {
  const Counted row = GetParam();
  runWithin(120, [row] {
    // None of an earlier test's threads is left to take the runs.
    DeferredSdkCalls::settleThreads(true);
    RefusedQueueStarts::reset();
    auto* sdk = new ScriptedEngine();
    sdk->fixedId = 1000;
    void* engine = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(createPlayer(engine), 1000);
    const RefPtr<ScriptedPlayer> first = sdk->last;
    HostHandler x;
    ASSERT_EQ(HostFixture::callOn(engine, kRegisterSource, player(1000), x.address()).result, kZero);
    x.body = [engine](EventParam*) { HostFixture::callOn(engine, kDestroyPlayer, player(1000)); };
    std::vector<std::unique_ptr<DeferredSdkCalls>> others;
    std::atomic<bool> returned{false};
    {
      const QueueRunStarts starts(&RefusedQueueStarts::start);
      tovu_test::ThreadGroup threads;
      for (int i = 0; i < row.others; ++i) {
        others.push_back(std::make_unique<DeferredSdkCalls>());
        DeferredSdkCalls* q = others.back().get();
        threads.add([q] { q->post([] {}); });
        ASSERT_TRUE(RefusedQueueStarts::askedFor(i + 1));
      }
      std::atomic<bool> delivered{false};
      threads.add([&] {
        if (const auto use = first->useSourceObserver()) use.get()->onCompleted();
        delivered = true;
      });
      if (row.others == 0) {
        ASSERT_TRUE(RefusedQueueStarts::askedFor(1));
      } else {
        // The handler's post asked for no thread: it counts on those.
        ASSERT_TRUE(eventually([&] { return delivered.load(); }));
      }
      const size_t lookingBefore = DeferredSdkCalls::lookingAgainCount();
      threads.add([&] {
        HostFixture::callOn(engine, kDestroyPlayer, player(1000));
        returned = true;
      });
      EXPECT_TRUE(eventually([&] { return DeferredSdkCalls::lookingAgainCount() > lookingBefore; }))
          << "the host's destroy did not wait to be told of the run under way";
      EXPECT_FALSE(returned.load()) << "the host's destroy returned before the first destroy was over";
      RefusedQueueStarts::gate().open();
      const bool told = eventually([&] { return returned.load(); }, kLimit);
      EXPECT_TRUE(told) << "the host's destroy by the id waits for a run that no thread will make";
      // Failed: the test runs the queue, so that the host's call returns.
      if (!told) drainDeferredSdkCalls(engine);
      EXPECT_EQ(x.calls.load(), 1);
    }
    x.body = nullptr;
    DestroyTovuApiEngine(engine);
    for (auto& o : others) o->drain();
    others.clear();
    DeferredSdkCalls::settleThreads(true);
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(MediaObjects, ASecondDestroyByIdWhileTheQueuesThreadsAreRefused,
                         ::testing::Values(Counted{"ItsOwnStart", 0}, Counted{"OtherQueuesStarts", 4}),
                         [](const ::testing::TestParamInfo<Counted>& info) { return info.param.name; });

}  // namespace destroy_by_id_while_queue_threads_are_refused
}  // namespace tovu_media_objects_test
