// A handler destroys an object: the destroy takes effect at once, and its SDK
// side goes to the engine's queue, whose run needs a thread that the system
// refuses. A caller outside handlers waits for that destroy
// (ObjectTeardowns::await). Whatever the order of its look, the post of the
// SDK side and the refusal of the thread, the caller runs the side itself
// and returns: told so by the queue, or, where the refusal sends no word (a
// thread at work on another queue's task will take the run, once it is
// done), looking again once the queues' clock has moved on by the pools'
// short stillness. The queues' clock stands still but where a row moves it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "impl/deferred_sdk_calls.h"
#include "impl/object_teardowns.h"
#include "test_deferred_calls.h"
#include "tovu_event_handler.h"
#include "tovu_test_support.h"

namespace wait_for_a_destroy_left_to_a_refused_queue {

using tovu_test::FrozenQueueClock;
using tovu_test::Gate;
using tovu_test::HeldPosts;
using tovu_test::QueueRunStarts;
using tovu_test::RefusedQueueStarts;
using velmo::tovu::EventHandlerList;
using velmo::tovu::TovuEventHandler;
using velmo::tovu::rtc::DeferredSdkCalls;
using velmo::tovu::rtc::ObjectTeardowns;
using velmo::tovu::rtc::TeardownEnd;
using velmo::tovu::rtc::TeardownWaitSeams;

constexpr std::chrono::seconds kLimit(10);
// How long the task at work holds its thread at most: longer than any
// check waits, so that a caller that waits for it fails the check.
constexpr std::chrono::seconds kHeld(2 * kLimit);
// The pools' short stillness (work_pool.h): how far the test moves the
// queues' clock for a look again.
constexpr std::chrono::milliseconds kStill(50);

// An object whose SDK side counts its runs.
struct Object {
  std::atomic<int> sides{0};
};

// The handler that destroys the object, as a manager does: it takes effect
// at once, and the SDK side is left to the queue.
class Destroying : public TovuEventHandler {
 public:
  Destroying(ObjectTeardowns<int, Object>& teardowns, std::shared_ptr<Object> object)
      : teardowns_(teardowns), object_(std::move(object)) {}
  void onEvent(EventParam*) override {
    teardowns_.begin(1, object_);
    teardowns_.finish(object_, nullptr, [](Object& o, const TeardownEnd&) {
      o.sides.fetch_add(1);
      return 0;
    });
  }

 private:
  ObjectTeardowns<int, Object>& teardowns_;
  std::shared_ptr<Object> object_;
};

// When the waiting caller looks, against the post of the SDK side and the
// refusal of the thread that its queue's run counts on.
enum class Look {
  kBeforeThePost,              // the handler is held just before it posts
  kWhileItsStartIsUnderWay,    // the post asked for a thread, not answered yet
  kWhileOthersStartsAreUnderWay,  // other queues' starts, which the post counts on
  kAfterTheRefusal,            // the post met the refusal
  kBeforeARefusalWithNoWord,   // others' starts refused while a thread is at work
};

struct Order {
  const char* name;
  Look look;
};

void PrintTo(const Order& order, std::ostream* os) { *os << order.name; }

class AWaitForADestroyLeftToARefusedQueue : public ::testing::TestWithParam<Order> {};

TEST_P(AWaitForADestroyLeftToARefusedQueue, RunsItsSdkSideAndReturns) {
  tovu_test::runWithin(60, [] {
    const Look look = GetParam().look;
    ASSERT_TRUE(tovu_test::queueThreadsGone()) << "an earlier test's threads are left to take the runs";
    RefusedQueueStarts::reset();
    const FrozenQueueClock frozen;
    DeferredSdkCalls queue;
    ObjectTeardowns<int, Object> teardowns(queue);
    const auto object = std::make_shared<Object>();
    Destroying handler(teardowns, object);
    EventHandlerList list;
    ASSERT_TRUE(list.addEventHandler(&handler));
    Gate atWork;  // the task that a thread of the queues' runs in the last row
    // Drained as they go, before the gate: a thread's task there returns first.
    std::vector<std::unique_ptr<DeferredSdkCalls>> others;
    std::atomic<bool> delivered{false};
    std::atomic<bool> returned{false};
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
      const int counted = look == Look::kWhileOthersStartsAreUnderWay ? 4 : look == Look::kBeforeARefusalWithNoWord ? 3 : 0;
      for (int i = 0; i < counted; ++i) {
        others.push_back(std::make_unique<DeferredSdkCalls>());
        DeferredSdkCalls* q = others.back().get();
        threads.add([q] { q->post([] {}); });
        ASSERT_TRUE(RefusedQueueStarts::askedFor(i + 1));
      }
      threads.add([&] {
        list.dispatch("e", "{}", nullptr, nullptr, nullptr, 0);
        delivered = true;
      });
      if (look == Look::kBeforeThePost) {
        ASSERT_TRUE(HeldPosts::gate().awaitEntered(kLimit));
      } else if (counted == 0) {
        ASSERT_TRUE(RefusedQueueStarts::askedFor(1));
      }
      if (counted != 0 || look == Look::kAfterTheRefusal) {
        ASSERT_TRUE(tovu_test::eventually([&] { return delivered.load(); }));
        EXPECT_EQ(RefusedQueueStarts::asked().load(), counted == 0 ? 1 : counted) << "the post asked for a thread";
      }
      const uint64_t sleeps = TeardownWaitSeams::sleeps();
      threads.add([&] {
        teardowns.await(1);
        returned = true;
      });
      if (look != Look::kAfterTheRefusal) {
        EXPECT_TRUE(tovu_test::eventually([&] { return TeardownWaitSeams::sleeps() > sleeps; }))
            << "the caller did not wait for the destroy";
        EXPECT_FALSE(returned.load()) << "the caller returned before the destroy was over";
        RefusedQueueStarts::gate().open();
        if (heldPosts) HeldPosts::gate().open();
      }
      if (look == Look::kBeforeARefusalWithNoWord) {
        // The refusals leave the runs to the thread at work, and tell
        // nobody: the caller looks again as the clock moves on.
        ASSERT_TRUE(RefusedQueueStarts::askedFor(counted));
        ASSERT_TRUE(tovu_test::eventually([] { return DeferredSdkCalls::threadsRefused(); }));
        DeferredSdkCalls::advanceClock(kStill);
      }
      const bool over = tovu_test::eventually([&] { return returned.load(); }, kLimit);
      EXPECT_TRUE(over) << "the caller waits for a run that no thread will make";
      // Failed: the clock runs again, and the caller looks.
      if (!over) DeferredSdkCalls::thawClock();
      EXPECT_TRUE(delivered.load());
      atWork.open();
    }
    EXPECT_EQ(object->sides.load(), 1) << "the destroy's SDK side did not run once";
    for (auto& q : others) q->drain();
    others.clear();
    queue.drain();
    DeferredSdkCalls::settleThreads(true);
  });
}

INSTANTIATE_TEST_SUITE_P(
    ObjectTeardowns, AWaitForADestroyLeftToARefusedQueue,
    ::testing::Values(Order{"LooksBeforeThePost", Look::kBeforeThePost},
                      Order{"LooksWhileItsStartIsUnderWay", Look::kWhileItsStartIsUnderWay},
                      Order{"LooksWhileOtherQueuesStartsAreUnderWay", Look::kWhileOthersStartsAreUnderWay},
                      Order{"LooksAfterTheRefusal", Look::kAfterTheRefusal},
                      Order{"LooksBeforeARefusalThatSendsNoWord", Look::kBeforeARefusalWithNoWord}),
    [](const ::testing::TestParamInfo<Order>& info) { return info.param.name; });

}  // namespace wait_for_a_destroy_left_to_a_refused_queue
