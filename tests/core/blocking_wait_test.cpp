// What a pool's thread tells its pool as it waits for handlers and runs
// handlers itself: a handler run inside a wait pauses it; one that hands
// off work it may wait for counts as waiting until it returns, and only it:
// the handler it runs inside, or the wait around them, counts as before.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tovu_blocking_wait.h"

namespace {

using velmo::tovu::BlockingWait;
using velmo::tovu::BlockingWaitListener;
using velmo::tovu::BlockingWaitListening;
using velmo::tovu::BlockingWaitPaused;

// Whether the thread counts as waiting, as its listener was told, and
// whether it was told twice the same (which would count a wait twice).
struct Told {
  bool waiting = false;
  bool twice = false;
  static void began(void* self) {
    Told& t = *static_cast<Told*>(self);
    t.twice = t.twice || t.waiting;
    t.waiting = true;
  }
  static void ended(void* self) {
    Told& t = *static_cast<Told*>(self);
    t.twice = t.twice || !t.waiting;
    t.waiting = false;
  }
};

// Each step opens a scope (its letter) or closes the innermost one ("-"),
// or the innermost handler hands work off ("!"); after each, the thread
// waits or not as the row says.
struct Steps {
  const char* name;
  std::vector<std::string> steps;  // "w": a wait, "h": a handler, "!", "-"
  std::vector<bool> waiting;
};

class TellingThePool : public ::testing::TestWithParam<Steps> {};

TEST_P(TellingThePool, CountsTheThreadAsItsInnermostHandlerDoes) {
  const Steps& row = GetParam();
  ASSERT_EQ(row.steps.size(), row.waiting.size());
  Told told;
  const BlockingWaitListener listener{&Told::began, &Told::ended, &told};
  {
    const BlockingWaitListening listening(&listener);
    // Scopes open in order, closed innermost first (as a stack of calls).
    std::vector<std::unique_ptr<BlockingWait>> waits;
    std::vector<std::unique_ptr<BlockingWaitPaused>> handlers;
    std::vector<char> open;
    for (size_t i = 0; i < row.steps.size(); ++i) {
      const std::string& step = row.steps[i];
      if (step == "w") {
        waits.emplace_back(new BlockingWait());
        open.push_back('w');
      } else if (step == "h") {
        handlers.emplace_back(new BlockingWaitPaused());
        open.push_back('h');
      } else if (step == "!") {
        BlockingWaitPaused::waitsAgain();
      } else {
        ASSERT_FALSE(open.empty());
        if (open.back() == 'w') {
          waits.pop_back();
        } else {
          handlers.pop_back();
        }
        open.pop_back();
      }
      EXPECT_EQ(told.waiting, row.waiting[i]) << "after step " << i << " (" << step << ")";
    }
  }
  EXPECT_FALSE(told.twice);
  EXPECT_FALSE(told.waiting);
}

INSTANTIATE_TEST_SUITE_P(
    BlockingWaits, TellingThePool,
    ::testing::Values(
        // A handler run inside a wait: at work while it runs, waiting again
        // once it hands work off, until it returns into the wait.
        Steps{"AHandlerInsideAWait", {"w", "h", "!", "-", "-"}, {true, false, true, true, false}},
        // A handler that another runs inside it, with no wait between them:
        // its hand-off counts until it returns, not while the outer one runs
        // on.
        Steps{"AHandlerInsideAHandler", {"w", "h", "h", "!", "-", "-", "-"}, {true, false, false, true, false, true, false}},
        // A handler run with no wait around it that hands work off waits
        // until it returns.
        Steps{"AHandlerOutsideWaits", {"h", "!", "-"}, {false, true, false}},
        // A wait of the handler's own, then a hand-off: the wait told it.
        Steps{"AHandlersOwnWait", {"w", "h", "w", "!", "-", "!", "-", "-"},
              {true, false, true, true, false, true, true, false}}),
    [](const ::testing::TestParamInfo<Steps>& info) { return std::string(info.param.name); });

}  // namespace
