#include "tovu_event_handler.h"

#include <gtest/gtest.h>

namespace {

using velmo::tovu::EventHandlerList;
using velmo::tovu::TovuEventHandler;

struct Recorder : TovuEventHandler {
  std::vector<std::string> events;
  void onEvent(EventParam* p) override { events.emplace_back(p->event); }
};

TEST(EventHandlerList, AddsEachHandlerOnce) {
  EventHandlerList list;
  Recorder r;
  EXPECT_TRUE(list.addEventHandler(&r));
  EXPECT_FALSE(list.addEventHandler(&r));
  EXPECT_FALSE(list.addEventHandler(nullptr));
  list.dispatch("e", "{}", nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(r.events.size(), 1u);
}

}  // namespace
