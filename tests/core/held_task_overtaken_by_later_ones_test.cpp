// A handler destroys an object whose SDK side, run on a queue thread while
// the delivery is under way, leaves its last task held for that delivery's
// end (as a recorder's destroy does). The handler then leaves another task,
// which the queue's thread takes and which stays at work (as one waiting
// for a handler that waits for the host would). Once the delivery has
// ended, a wait for the destroy runs the held task itself, beside the later
// one: it never waits for a task posted after its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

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
      queue_.postAfter({delivery}, end.queued([this, end] { heldRan = true; }), end.tag());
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

}  // namespace held_task_overtaken_by_later_ones
