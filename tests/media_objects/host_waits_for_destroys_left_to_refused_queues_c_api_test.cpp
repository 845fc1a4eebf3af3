// A handler destroys a player or a recorder: its SDK side goes to the
// engine's queue, whose run needs a thread that the system refuses. The
// host, outside handlers, then makes a call that waits for that destroy: a
// second destroy by the id or the handle, an unregistration by the id, an
// unset by the handle. Whatever the order of that call's look, the post of
// the SDK side and the refusal of the thread, the call returns: the queue
// tells it, or it looks again once the queues' clock has moved on (a
// refusal that a thread at work on another queue's task leaves to that
// thread sends no word). The queues' clock stands still but where a row
// moves it: no look again comes by chance.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "c_api_fixture.h"
#include "ending_recorders.h"
#include "impl/deferred_sdk_calls.h"
#include "impl/object_teardowns.h"
#include "teardown_support.h"
#include "test_deferred_calls.h"

namespace tovu_media_objects_test {
namespace host_waits_for_destroys_left_to_refused_queues {

using tovu_test::EndingRecorderEngine;
using tovu_test::FrozenQueueClock;
using tovu_test::Gate;
using tovu_test::HeldPosts;
using tovu_test::QueueRunStarts;
using tovu_test::RefusedQueueStarts;
using velmo::tovu::rtc::DeferredSdkCalls;
using velmo::tovu::rtc::TeardownWaitSeams;

constexpr std::chrono::seconds kLimit(10);
// How long the task at work holds its thread at most: longer than any
// check waits, so that a caller that waits for it fails the check.
constexpr std::chrono::seconds kHeld(2 * kLimit);
// The pools' short stillness (work_pool.h): how far the test moves the
// queues' clock for a look again.
constexpr std::chrono::milliseconds kStill(50);
const json kNoSuchObject{{"result", -2}};

// The host's call that waits for the handler's destroy.
struct Kind {
  const char* name;
  bool recorder;     // a recorder by its handle, else a player by its id
  const char* api;   // made with the handler's address when `unsets`
  bool unsets;
};

// When the call looks, against the post of the SDK side and the refusal of
// the thread that the queue's run counts on.
enum class Look {
  kBeforeThePost,                 // the handler is held just before it posts
  kWhileItsStartIsUnderWay,       // the post asked for a thread, not answered yet
  kWhileOthersStartsAreUnderWay,  // other queues' starts, which the post counts on
  kAfterTheRefusal,               // the post met the refusal
  kBeforeARefusalWithNoWord,      // others' starts refused while a thread is at work
};

struct Order {
  const char* name;
  Look look;
};

void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }
void PrintTo(const Order& order, std::ostream* os) { *os << order.name; }

class AHostsWaitForADestroyLeftToARefusedQueue : public ::testing::TestWithParam<std::tuple<Kind, Order>> {};

TEST_P(AHostsWaitForADestroyLeftToARefusedQueue, Returns) {
  runWithin(120, [] {
    const Kind kind = std::get<0>(GetParam());
    const Look look = std::get<1>(GetParam()).look;
    ASSERT_TRUE(tovu_test::queueThreadsGone()) << "an earlier test's threads are left to take the runs";
    RefusedQueueStarts::reset();
    auto* sdk = new EndingRecorderEngine();
    void* engine = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_NE(engine, nullptr);
    HostHandler x;
    std::string target;
    velmo::rtc::RefPtr<velmo::rtc::FakeIMediaPlayer> player;
    if (kind.recorder) {
      target = recorder(createRecorder(engine));
      ASSERT_EQ(HostFixture::callOn(engine, kSetRecorderObserver, target, x.address()).result, kZero);
      x.body = [engine, &target](EventParam*) { HostFixture::callOn(engine, kDestroyRecorder, target); };
    } else {
      target = tovu_media_objects_test::player(createPlayer(engine));
      player = sdk->holdFirstMediaPlayer();
      ASSERT_EQ(HostFixture::callOn(engine, kRegisterSource, target, x.address()).result, kZero);
      x.body = [engine, &target](EventParam*) { HostFixture::callOn(engine, kDestroyPlayer, target); };
    }
    const FrozenQueueClock frozen;
    Gate atWork;  // the task that a thread of the queues' runs in the last row
    // Drained as they go, before the gate: a thread's task there returns first.
    std::vector<std::unique_ptr<DeferredSdkCalls>> others;
    std::atomic<bool> delivered{false};
    std::atomic<bool> returned{false};
    Answer answer{};
    {
      std::unique_ptr<HeldPosts> heldPosts;
      if (look == Look::kBeforeThePost) heldPosts = std::make_unique<HeldPosts>();
      if (look == Look::kBeforeARefusalWithNoWord) {
        others.push_back(std::make_unique<DeferredSdkCalls>());
        others.back()->post([&atWork] { atWork.enter(kHeld); });
        ASSERT_TRUE(atWork.awaitEntered(kLimit));
      }
      const QueueRunStarts starts(&RefusedQueueStarts::start);
      if (look == Look::kAfterTheRefusal) RefusedQueueStarts::gate().open();
      tovu_test::ThreadGroup threads;
      // Other queues' runs take the starts that the post counts on: the
      // pool's few threads, with the one at work in the last row.
      const int counted = look == Look::kWhileOthersStartsAreUnderWay ? 4
                          : look == Look::kBeforeARefusalWithNoWord  ? 3
                                                                     : 0;
      for (int i = 0; i < counted; ++i) {
        others.push_back(std::make_unique<DeferredSdkCalls>());
        DeferredSdkCalls* q = others.back().get();
        threads.add([q] { q->post([] {}); });
        ASSERT_TRUE(RefusedQueueStarts::askedFor(i + 1));
      }
      threads.add([&] {
        if (kind.recorder) {
          sdk->deliverRecorderState();
        } else if (const auto use = player->useSourceObserver()) {
          use.get()->onCompleted();
        }
        delivered = true;
      });
      if (look == Look::kBeforeThePost) {
        ASSERT_TRUE(HeldPosts::gate().awaitEntered(kLimit));
      } else if (counted == 0) {
        ASSERT_TRUE(RefusedQueueStarts::askedFor(1));
      }
      if (counted != 0 || look == Look::kAfterTheRefusal) {
        ASSERT_TRUE(tovu_test::eventually([&] { return delivered.load(); }));
      }
      const uint64_t sleeps = TeardownWaitSeams::sleeps();
      threads.add([&] {
        answer = HostFixture::callOn(engine, kind.api, target, kind.unsets ? x.address() : nullptr);
        returned = true;
      });
      if (look != Look::kAfterTheRefusal) {
        EXPECT_TRUE(tovu_test::eventually([&] { return TeardownWaitSeams::sleeps() > sleeps; }))
            << "the host's call did not wait for the first destroy";
        EXPECT_FALSE(returned.load()) << "the host's call returned before the first destroy was over";
        RefusedQueueStarts::gate().open();
        if (heldPosts) HeldPosts::gate().open();
      }
      if (look == Look::kBeforeARefusalWithNoWord) {
        // The refusals leave the runs to the thread at work, and tell
        // nobody: the call looks again as the clock moves on.
        ASSERT_TRUE(RefusedQueueStarts::askedFor(counted));
        ASSERT_TRUE(tovu_test::eventually([] { return DeferredSdkCalls::threadsRefused(); }));
        DeferredSdkCalls::advanceClock(kStill);
      }
      const bool over = tovu_test::eventually([&] { return returned.load(); }, kLimit);
      EXPECT_TRUE(over) << "the host's call waits for a run that no thread will make";
      // Failed: the clock runs again, and the call looks.
      if (!over) DeferredSdkCalls::thawClock();
      atWork.open();
    }
    if (!kind.unsets) EXPECT_EQ(answer.result, kNoSuchObject) << answer.text;
    EXPECT_EQ(x.calls.load(), 1);
    x.body = nullptr;
    for (auto& q : others) q->drain();
    others.clear();
    DestroyTovuApiEngine(engine);
    DeferredSdkCalls::settleThreads(true);
    player = nullptr;
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(
    MediaObjects, AHostsWaitForADestroyLeftToARefusedQueue,
    ::testing::Combine(
        ::testing::Values(Kind{"SecondDestroyById", false, kDestroyPlayer, false},
                          Kind{"UnregistrationById", false, kUnregisterSource, true},
                          Kind{"SecondDestroyByHandle", true, kDestroyRecorder, false},
                          Kind{"UnsetByHandle", true, kUnsetRecorderObserver, true}),
        ::testing::Values(Order{"LooksBeforeThePost", Look::kBeforeThePost},
                          Order{"LooksWhileItsStartIsUnderWay", Look::kWhileItsStartIsUnderWay},
                          Order{"LooksWhileOtherQueuesStartsAreUnderWay", Look::kWhileOthersStartsAreUnderWay},
                          Order{"LooksAfterTheRefusal", Look::kAfterTheRefusal},
                          Order{"LooksBeforeARefusalThatSendsNoWord", Look::kBeforeARefusalWithNoWord})),
    [](const ::testing::TestParamInfo<std::tuple<Kind, Order>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

}  // namespace host_waits_for_destroys_left_to_refused_queues
}  // namespace tovu_media_objects_test
