// A handler destroys an object: the destroy takes effect at once, and its SDK
// side goes to the engine's queue, whose run needs a thread that the system
// refuses. A caller outside handlers waits for that destroy
// (ObjectTeardowns::await). Whatever the order of its look, the post of the
// SDK side and the refusal of the thread (playOrder), the caller runs the
// side itself and returns: told so by the queue, or, where the refusal sends
// no word (a thread at work on another queue's task will take the run, once
// it is done), looking again once the queues' clock has moved on by the
// pools' short stillness.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "impl/deferred_sdk_calls.h"
#include "impl/object_teardowns.h"
#include "test_deferred_calls.h"
#include "tovu_event_handler.h"
#include "tovu_test_support.h"

namespace wait_for_a_destroy_left_to_a_refused_queue {

using tovu_test::Order;
using velmo::tovu::EventHandlerList;
using velmo::tovu::TovuEventHandler;
using velmo::tovu::rtc::DeferredSdkCalls;
using velmo::tovu::rtc::ObjectTeardowns;
using velmo::tovu::rtc::TeardownEnd;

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

class AWaitForADestroyLeftToARefusedQueue : public ::testing::TestWithParam<Order> {};

TEST_P(AWaitForADestroyLeftToARefusedQueue, RunsItsSdkSideAndReturns) {
  tovu_test::runWithin(60, [] {
    DeferredSdkCalls queue;
    ObjectTeardowns<int, Object> teardowns(queue);
    const auto object = std::make_shared<Object>();
    Destroying handler(teardowns, object);
    EventHandlerList list;
    ASSERT_TRUE(list.addEventHandler(&handler));
    ASSERT_NO_FATAL_FAILURE(tovu_test::playOrder(
        GetParam().look, [&list] { list.dispatch("e", "{}", nullptr, nullptr, nullptr, 0); },
        [&teardowns] { teardowns.await(1); }));
    EXPECT_EQ(object->sides.load(), 1) << "the destroy's SDK side did not run once";
    queue.drain();
    DeferredSdkCalls::settleThreads(true);
  });
}

INSTANTIATE_TEST_SUITE_P(ObjectTeardowns, AWaitForADestroyLeftToARefusedQueue,
                         ::testing::ValuesIn(tovu_test::everyOrder()),
                         [](const ::testing::TestParamInfo<Order>& info) { return info.param.name; });

}  // namespace wait_for_a_destroy_left_to_a_refused_queue
