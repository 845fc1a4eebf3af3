#include "tovu_event_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using velmo::tovu::CEventHandlerAdapter;
using velmo::tovu::EventHandlerList;
using velmo::tovu::TovuEventHandler;
using velmo::tovu::json;

// Records what it receives; optionally runs an action from inside onEvent.
struct Recorder : TovuEventHandler {
  std::string name;
  std::vector<std::string>* journal = nullptr;
  std::function<void(EventParam*)> action;
  std::vector<std::string> events;
  void onEvent(EventParam* p) override {
    events.emplace_back(p->event);
    if (journal) journal->push_back(name + ":" + p->event);
    if (action) action(p);
  }
};

TEST(EventHandlerList, AddsEachHandlerOnceAndNeverNull) {
  EventHandlerList list;
  Recorder r;
  EXPECT_TRUE(list.isEmpty());
  EXPECT_TRUE(list.addEventHandler(&r));
  EXPECT_FALSE(list.addEventHandler(&r));
  EXPECT_FALSE(list.addEventHandler(nullptr));
  EXPECT_FALSE(list.isEmpty());
  list.dispatch("e", "{}", nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(r.events.size(), 1u);
}

TEST(EventHandlerList, RemovesKeepingTheOrderOfTheOthers) {
  EventHandlerList list;
  std::vector<std::string> journal;
  Recorder a, b, c, stranger;
  a.name = "a";
  b.name = "b";
  c.name = "c";
  for (Recorder* r : {&a, &b, &c}) {
    r->journal = &journal;
    list.addEventHandler(r);
  }
  EXPECT_FALSE(list.removeEventHandler(&stranger));
  EXPECT_TRUE(list.removeEventHandler(&b));
  EXPECT_FALSE(list.removeEventHandler(&b));
  list.dispatch("e", "{}", nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(journal, (std::vector<std::string>{"a:e", "c:e"}));
  list.clearEventHandlers();
  EXPECT_TRUE(list.isEmpty());
  list.dispatch("f", "{}", nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(journal.size(), 2u);
}

// Every handler sees the same record contents; the last reply written wins.
TEST(EventHandlerList, HandsEveryHandlerTheSameFieldsAndSharedReplyBuffer) {
  EventHandlerList list;
  Recorder first, second;
  std::vector<EventParam> seen;
  first.action = [&](EventParam* p) {
    seen.push_back(*p);
    std::strcpy(p->result, R"({"result":1})");
  };
  second.action = [&](EventParam* p) {
    seen.push_back(*p);
    std::strcpy(p->result, R"({"result":2})");
  };
  list.addEventHandler(&first);
  list.addEventHandler(&second);

  char reply[TOVU_REPLY_BUFFER_SIZE] = {0};
  int frame = 0;
  void* buffers[1] = {&frame};
  uint32_t lengths[1] = {4};
  const std::string data = R"({"k":"v"})";
  list.dispatch("Bridge_onThing", data, reply, buffers, lengths, 1);

  ASSERT_EQ(seen.size(), 2u);
  for (const EventParam& p : seen) {
    EXPECT_STREQ(p.event, "Bridge_onThing");
    EXPECT_STREQ(p.data, data.c_str());
    EXPECT_EQ(p.data_size, data.size());
    EXPECT_EQ(p.result, reply);
    EXPECT_EQ(p.buffer, buffers);
    EXPECT_EQ(p.length, lengths);
    EXPECT_EQ(p.buffer_count, 1u);
  }
  json answer;
  ASSERT_TRUE(velmo::tovu::parseEventReply(reply, sizeof(reply), answer));
  EXPECT_EQ(answer["result"], 2);
}

TEST(EventHandlerList, RespectsAMaximumCount) {
  struct Limited : EventHandlerList {
    Limited() { max_count_ = 1; }
  } list;
  Recorder a, b;
  EXPECT_TRUE(list.addEventHandler(&a));
  EXPECT_FALSE(list.addEventHandler(&b));
}

// A handler may change the list or raise another event from inside onEvent:
// handlers removed meanwhile are skipped, added ones wait for the next event.
TEST(EventHandlerList, HandlersMayChangeTheListAndDispatchFromInsideOnEvent) {
  EventHandlerList list;
  std::vector<std::string> journal;
  Recorder a, b, late;
  a.name = "a";
  b.name = "b";
  late.name = "late";
  for (Recorder* r : {&a, &b, &late}) r->journal = &journal;
  a.action = [&](EventParam* p) {
    if (std::string(p->event) != "first") return;
    list.removeEventHandler(&b);
    list.addEventHandler(&late);
    list.dispatch("nested", "{}", nullptr, nullptr, nullptr, 0);
  };
  list.addEventHandler(&a);
  list.addEventHandler(&b);
  list.dispatch("first", "{}", nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(journal, (std::vector<std::string>{"a:first", "a:nested", "late:nested"}));
}

// Once removeEventHandler has returned on another thread, the handler is not
// called again: removal waits for a running dispatch.
TEST(EventHandlerList, RemovalFromAnotherThreadWaitsForTheRunningDispatch) {
  EventHandlerList list;
  Recorder r;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool removedBeforeReturn = false;
  std::atomic<bool> removed{false};
  r.action = [&](EventParam*) {
    entered.set_value();
    released.wait();
    removedBeforeReturn = removed.load();
  };
  list.addEventHandler(&r);
  std::thread dispatcher([&] { list.dispatch("e", "{}", nullptr, nullptr, nullptr, 0); });
  entered.get_future().wait();
  std::thread remover([&] {
    list.removeEventHandler(&r);
    removed = true;
  });
  release.set_value();
  dispatcher.join();
  remover.join();
  EXPECT_FALSE(removedBeforeReturn);
  EXPECT_TRUE(list.isEmpty());
}

// A bridge the library owns and lets go through releaseBridge; it says when
// its memory goes.
struct CountedBridge : EventHandlerList {
  explicit CountedBridge(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
  ~CountedBridge() override { destroyed_->fetch_add(1); }
  std::atomic<int>* destroyed_;
};

// The first of two handlers lets its own bridge go (a host destroying a
// player from inside its "completed" event): the second is not called, the
// delivery ends without touching freed memory (AddressSanitizer would stop
// it), and the bridge goes once, when the delivery returns.
TEST(BridgeLifetime, ReleasedFromInsideItsOwnDeliveryGoesWhenTheDeliveryEnds) {
  std::atomic<int> destroyed{0};
  auto* bridge = new CountedBridge(&destroyed);
  Recorder first, second;
  int destroyedDuringHandler = -1;
  first.action = [&](EventParam*) {
    velmo::tovu::releaseBridge(bridge);
    destroyedDuringHandler = destroyed.load();
  };
  bridge->addEventHandler(&first);
  bridge->addEventHandler(&second);
  bridge->dispatch("e", "{}", nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(destroyedDuringHandler, 0);
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_EQ(first.events.size(), 1u);
  EXPECT_TRUE(second.events.empty());
}

// Nested deliveries of one bridge: the memory waits for the outermost.
TEST(BridgeLifetime, ReleasedInsideANestedDeliveryWaitsForTheOuterOne) {
  std::atomic<int> destroyed{0};
  auto* bridge = new CountedBridge(&destroyed);
  Recorder r;
  int destroyedAfterNested = -1;
  r.action = [&](EventParam* p) {
    if (std::string(p->event) == "inner") {
      velmo::tovu::releaseBridge(bridge);
      return;
    }
    bridge->dispatch("inner", "{}", nullptr, nullptr, nullptr, 0);
    destroyedAfterNested = destroyed.load();
  };
  bridge->addEventHandler(&r);
  bridge->dispatch("outer", "{}", nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(destroyedAfterNested, 0);
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(BridgeLifetime, ReleasedWithNoDeliveryGoesAtOnce) {
  std::atomic<int> destroyed{0};
  Recorder r;
  {
    velmo::tovu::BridgePtr<CountedBridge> bridge(new CountedBridge(&destroyed));
    bridge->addEventHandler(&r);
  }
  EXPECT_EQ(destroyed.load(), 1);
  velmo::tovu::releaseBridge(nullptr);
}

// Released on another thread while a handler runs: the release, like a
// removal, returns only once the handler has returned, and the memory goes
// exactly once, whichever thread ends last.
TEST(BridgeLifetime, ReleasedFromAnotherThreadWaitsForTheRunningHandler) {
  for (int round = 0; round < 10; ++round) {
    std::atomic<int> destroyed{0};
    auto* bridge = new CountedBridge(&destroyed);
    Recorder r;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> releaseReturned{false};
    bool returnedBeforeHandlerEnded = false;
    r.action = [&](EventParam*) {
      entered.set_value();
      released.wait();
      returnedBeforeHandlerEnded = releaseReturned.load();
    };
    bridge->addEventHandler(&r);
    std::thread dispatcher([&] { bridge->dispatch("e", "{}", nullptr, nullptr, nullptr, 0); });
    entered.get_future().wait();
    std::thread releaser([&] {
      velmo::tovu::releaseBridge(bridge);
      releaseReturned = true;
    });
    // Time for a release that does not wait to return.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    release.set_value();
    dispatcher.join();
    releaser.join();
    EXPECT_FALSE(returnedBeforeHandlerEnded);
    EXPECT_EQ(destroyed.load(), 1);
  }
}

TEST(EventReply, NeverReadsPastTheBuffer) {
  char reply[8];
  std::memset(reply, 'x', sizeof(reply));  // a handler that wrote no NUL
  EXPECT_EQ(velmo::tovu::eventReplyText(reply, sizeof(reply)), std::string(8, 'x'));
  json out;
  EXPECT_FALSE(velmo::tovu::parseEventReply(reply, sizeof(reply), out));
  EXPECT_EQ(velmo::tovu::eventReplyText(nullptr, 8), "");
  const char empty[4] = {0};
  EXPECT_FALSE(velmo::tovu::parseEventReply(empty, sizeof(empty), out));
}

int g_c_calls = 0;
void countingCallback(EventParam* p) {
  if (p && std::string(p->event) == "e") ++g_c_calls;
}

TEST(CEventHandlerAdapter, ForwardsToTheCFunctionOrIgnoresWithout) {
  g_c_calls = 0;
  CEventHandlerAdapter adapter(&countingCallback);
  CEventHandlerAdapter silent(nullptr);
  EventHandlerList list;
  list.addEventHandler(&adapter);
  list.addEventHandler(&silent);
  list.dispatch("e", "{}", nullptr, nullptr, nullptr, 0);
  adapter.onEvent(nullptr);
  EXPECT_EQ(g_c_calls, 1);
}

}  // namespace
