// Tasks held for a delivery's end (as a recorder's SDK destroy is held for
// the handlers that brought the recorder down) and the tasks posted after
// them, which overtake them:
// - a wait for the destroy runs its held task itself, beside a later task
//   at work (one that may wait for a handler that waits for the host): it
//   never waits for a task posted after its own;
// - and so beside a later held task at work too (one whose delivery ended
//   first: its SDK destroy may wait for a handler as well);
// - a queue's thread, and a caller whose own work comes later, wait for
//   nothing of it and do not: they leave the held task until the later one
//   is over;
// - a wait that, as it looked, did not wait for the held task (its delivery
//   was under way) stops once the rest of the destroy is over, and runs no
//   task posted after.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "impl/deferred_sdk_calls.h"
#include "impl/object_teardowns.h"
#include "test_deferred_calls.h"
#include "tovu_event_handler.h"
#include "tovu_test_support.h"

namespace held_task_overtaken_by_later_ones {

using tovu_test::Gate;
using tovu_test::Signal;
using velmo::tovu::DeliveryEnd;
using velmo::tovu::EventHandlerList;
using velmo::tovu::TovuEventHandler;
using velmo::tovu::rtc::DeferredSdkCalls;
using velmo::tovu::rtc::ObjectTeardowns;
using velmo::tovu::rtc::TeardownEnd;

constexpr std::chrono::seconds kLimit(10);

bool refuse(void* (*)(void*), void*) { return false; }

struct Object {};

class Destroying : public TovuEventHandler {
 public:
  Destroying(DeferredSdkCalls& queue, ObjectTeardowns<int, Object>& teardowns)
      : queue_(queue), teardowns_(teardowns) {}

  void onEvent(EventParam*) override {
    const std::shared_ptr<DeliveryEnd> delivery = DeliveryEnd::current();
    const auto object = std::make_shared<Object>();
    Signal leftHeld;
    teardowns_.begin(1, object);
    teardowns_.finish(object, nullptr, [this, delivery, &leftHeld](Object&, const TeardownEnd& end) {
      end.postAfter(queue_, {delivery}, [this, end] { heldRan = true; });
      leftHeld.raise();
      return 0;
    });
    EXPECT_TRUE(leftHeld.await(kLimit)) << "the destroy's SDK side did not run during the delivery";
    queue_.post([this] { later.enter(2 * kLimit); });
    EXPECT_TRUE(later.awaitEntered(kLimit)) << "the later task did not overtake the held one";
  }

  Gate later;  // where the later task stays at work
  std::atomic<bool> heldRan{false};

 private:
  DeferredSdkCalls& queue_;
  ObjectTeardowns<int, Object>& teardowns_;
};

TEST(ObjectTeardowns, AWaitRunsItsHeldTaskBesideALaterOneAtWork) {
  tovu_test::runWithin(60, [] {
    DeferredSdkCalls queue;
    ObjectTeardowns<int, Object> teardowns(queue);
    Destroying handler(queue, teardowns);
    EventHandlerList list;
    ASSERT_TRUE(list.addEventHandler(&handler));
    list.dispatch("e", "{}", nullptr, nullptr, nullptr, 0);
    std::atomic<bool> returned{false};
    {
      tovu_test::ThreadGroup threads;
      threads.add([&] {
        teardowns.await(1);
        returned = true;
      });
      EXPECT_TRUE(tovu_test::eventually([&] { return returned.load(); }, kLimit))
          << "the wait waited for a task posted after its own";
      EXPECT_TRUE(handler.heldRan.load());
      handler.later.open();
    }
    queue.drain();
    list.clearEventHandlers();
    DeferredSdkCalls::settleThreads(true);
  });
}

// Leaves a held task, then a later task of a caller's (tagged), then one
// of another caller's, and stays in its delivery until the test lets it
// end.
class HoldsThenLater : public TovuEventHandler {
 public:
  explicit HoldsThenLater(DeferredSdkCalls& queue) : queue_(queue) {}
  void onEvent(EventParam*) override {
    queue_.postAfter({DeliveryEnd::current()}, [this] { heldRan = true; });
    queue_.post([this] { later.enter(2 * kLimit); }, kCallers);
    queue_.post([] {}, kOthers);
    posted.raise();
    stay.pass(2 * kLimit);
  }
  static constexpr DeferredSdkCalls::Tag kCallers = 1;
  static constexpr DeferredSdkCalls::Tag kOthers = 2;
  Signal posted;
  Gate later;
  Gate stay;
  std::atomic<bool> heldRan{false};

 private:
  DeferredSdkCalls& queue_;
};

TEST(DeferredQueueRuns, OnlyItsWaiterRunsAHeldTaskBesideALaterOne) {
  tovu_test::runWithin(60, [] {
    ASSERT_TRUE(tovu_test::queueThreadsGone()) << "an earlier test's threads are left to take the runs";
    DeferredSdkCalls queue;
    HoldsThenLater handler(queue);
    EventHandlerList list;
    ASSERT_TRUE(list.addEventHandler(&handler));
    std::atomic<bool> delivered{false};
    {
      tovu_test::ThreadGroup threads;
      {
        // The later task runs on a caller's thread, none starting for it.
        const tovu_test::QueueRunStarts starts(&refuse);
        threads.add([&] {
          list.dispatch("e", "{}", nullptr, nullptr, nullptr, 0);
          delivered = true;
        });
        ASSERT_TRUE(handler.posted.await(kLimit));
        threads.add([&] { queue.runIfStalled(nullptr, nullptr, true, {HoldsThenLater::kCallers}); });
        ASSERT_TRUE(handler.later.awaitEntered(kLimit));
      }
      // The delivery ends: the held task asks for a thread, which comes,
      // finds the later task at work, and goes.
      handler.stay.open();
      ASSERT_TRUE(tovu_test::eventually([&] { return delivered.load(); }));
      EXPECT_TRUE(tovu_test::queueThreadsGone());
      EXPECT_FALSE(handler.heldRan.load()) << "a queue's thread ran the held task beside the later one";
      queue.runIfStalled(nullptr, nullptr, true, {HoldsThenLater::kOthers});
      EXPECT_FALSE(handler.heldRan.load()) << "a caller whose work comes later ran the held task beside the later one";
      handler.later.open();
    }
    queue.drain();
    EXPECT_TRUE(handler.heldRan.load());
    list.clearEventHandlers();
    DeferredSdkCalls::settleThreads(true);
  });
}

// Leaves a task held for its delivery, and stays in the delivery until
// the test lets it end.
class Holds : public TovuEventHandler {
 public:
  Holds(DeferredSdkCalls& queue, DeferredSdkCalls::Tag tag) : queue_(queue), tag_(tag) {}
  void onEvent(EventParam*) override {
    queue_.postAfter({DeliveryEnd::current()}, [this] {
      ran = true;
      atWork.enter(2 * kLimit);
    }, tag_);
    posted.raise();
    stay.pass(2 * kLimit);
  }
  Signal posted;
  Gate stay;
  Gate atWork;
  std::atomic<bool> ran{false};

 private:
  DeferredSdkCalls& queue_;
  const DeferredSdkCalls::Tag tag_;
};

TEST(DeferredQueueRuns, AWaitRunsItsHeldTaskBesideALaterHeldOne) {
  tovu_test::runWithin(60, [] {
    DeferredSdkCalls queue;
    Holds first(queue, 1);
    Holds second(queue, 0);
    EventHandlerList firsts;
    EventHandlerList seconds;
    ASSERT_TRUE(firsts.addEventHandler(&first));
    ASSERT_TRUE(seconds.addEventHandler(&second));
    std::atomic<bool> firstDelivered{false};
    {
      tovu_test::ThreadGroup threads;
      threads.add([&] {
        firsts.dispatch("e", "{}", nullptr, nullptr, nullptr, 0);
        firstDelivered = true;
      });
      ASSERT_TRUE(first.posted.await(kLimit));
      threads.add([&] { seconds.dispatch("e", "{}", nullptr, nullptr, nullptr, 0); });
      ASSERT_TRUE(second.posted.await(kLimit));
      // The second's delivery ends first: a queue's thread takes it.
      second.stay.open();
      ASSERT_TRUE(second.atWork.awaitEntered(kLimit));
      first.stay.open();
      ASSERT_TRUE(tovu_test::eventually([&] { return firstDelivered.load(); }));
      threads.add([&] { queue.runIfStalled(nullptr, nullptr, true, {1}); });
      EXPECT_TRUE(first.atWork.awaitEntered(kLimit)) << "the wait waited for a later held task";
      first.atWork.open();
      second.atWork.open();
    }
    queue.drain();
    EXPECT_TRUE(first.ran.load());
    firsts.clearEventHandlers();
    seconds.clearEventHandlers();
    DeferredSdkCalls::settleThreads(true);
  });
}

// Destroys an object whose SDK side, once its rest is over, leaves the SDK
// destroy held for the delivery; then leaves a task of its own and stays in
// the delivery until the test lets it end.
class DestroysThenLeavesATask : public TovuEventHandler {
 public:
  DestroysThenLeavesATask(DeferredSdkCalls& queue, ObjectTeardowns<int, Object>& teardowns)
      : queue_(queue), teardowns_(teardowns) {}
  void onEvent(EventParam*) override {
    const std::shared_ptr<DeliveryEnd> delivery = DeliveryEnd::current();
    const auto object = std::make_shared<Object>();
    teardowns_.begin(1, object);
    teardowns_.finish(
        object, nullptr,
        [this, delivery](Object&, const TeardownEnd& end) {
          sideRunner = std::this_thread::get_id();
          end.restOver();
          end.postAfter(queue_, {delivery}, [this, end] { heldRan = true; });
          return 0;
        },
        {delivery});
    queue_.post([this] { laterRunner = std::this_thread::get_id(); });
    posted.raise();
    stay.pass(2 * kLimit);
  }
  Signal posted;
  Gate stay;
  std::atomic<bool> heldRan{false};
  std::thread::id sideRunner;
  std::thread::id laterRunner;

 private:
  DeferredSdkCalls& queue_;
  ObjectTeardowns<int, Object>& teardowns_;
};

TEST(ObjectTeardowns, AWaitThatNeedsOnlyTheRestRunsNoLaterTask) {
  tovu_test::runWithin(60, [] {
    ASSERT_TRUE(tovu_test::queueThreadsGone()) << "an earlier test's threads are left to take the runs";
    DeferredSdkCalls queue;
    ObjectTeardowns<int, Object> teardowns(queue);
    DestroysThenLeavesATask handler(queue, teardowns);
    EventHandlerList list;
    ASSERT_TRUE(list.addEventHandler(&handler));
    std::thread::id waiter;
    std::atomic<bool> returned{false};
    {
      const tovu_test::QueueRunStarts starts(&refuse);
      tovu_test::ThreadGroup threads;
      threads.add([&] { list.dispatch("e", "{}", nullptr, nullptr, nullptr, 0); });
      ASSERT_TRUE(handler.posted.await(kLimit));
      threads.add([&] {
        waiter = std::this_thread::get_id();
        teardowns.await(1);
        returned = true;
      });
      EXPECT_TRUE(tovu_test::eventually([&] { return returned.load(); }, kLimit));
      handler.stay.open();
    }
    EXPECT_EQ(handler.sideRunner, waiter) << "the wait did not run the side that no thread would";
    EXPECT_NE(handler.laterRunner, waiter) << "the wait ran a task posted after its destroy's";
    queue.drain();
    EXPECT_TRUE(handler.heldRan.load());
    list.clearEventHandlers();
    DeferredSdkCalls::settleThreads(true);
  });
}

}  // namespace held_task_overtaken_by_later_ones
