// The media engine's observer slots under sharing: two API engines on one
// SDK engine, and registrations of one bridge running on several threads at
// once (they run without the wrapper's table lock).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fake_rtc_engine.h"
#include "media_test_support.h"
#include "tovu_rtc_api_engine.h"
#include "velmo_tovu.h"
#include "velmo_tovu_debug.h"

namespace {

using media_test::json;
using media_test::ObserverApis;
using media_test::RecordingHandler;
using velmo::tovu::TovuRtcApiEngineImpl;

EventParam eventOf(const ObserverApis& kind) {
  EventParam p{};
  p.event = kind.event;
  p.data = "{}";
  p.data_size = 2;
  return p;
}

// Calls `api` on `engine` with `handler` as its event handler; the answer,
// or -1000 when the call answered 0 with another result than {"result":0}.
template <typename Call>
int callWithHandler(Call&& callApi, const char* api, void* handler) {
  char result[TOVU_RESULT_BUFFER_SIZE] = {};
  void* buffers[1] = {handler};
  ApiParam p{};
  p.api_name = api;
  p.params = "{}";
  p.params_size = 2;
  p.result = result;
  p.buffer = buffers;
  p.buffer_count = 1;
  const int code = callApi(&p);
  if (code == 0 && json::parse(result) != json::parse(R"({"result":0})")) return -1000;
  return code;
}

// Two plain API engines share the fake SDK's media engine, which keeps one
// observer per slot. The engine that goes first takes its bridge back
// even though the other one attached after it, and whether or not its last
// handler had left before (the record then names the other engine's bridge,
// and that unregister reaches nothing); else the media engine would call the
// freed bridge once the other engine's handler has left too.
class SharedMediaEngine : public ::testing::TestWithParam<std::tuple<ObserverApis, bool>> {
 protected:
  static int hostCall(void* engine, const char* api, void* handler) {
    return callWithHandler([engine](ApiParam* p) { return CallTovuApi(engine, p); }, api, handler);
  }
};

TEST_P(SharedMediaEngine, TheEngineThatGoesFirstTakesItsBridgeBack) {
  const ObserverApis& kind = std::get<0>(GetParam());
  const bool leftBeforeGoing = std::get<1>(GetParam());
  void* fake = CreateFakeRtcEngine();
  void* first = CreateTovuApiEngine(nullptr);
  void* second = CreateTovuApiEngine(nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  RecordingHandler mine;
  RecordingHandler theirs;
  ASSERT_EQ(hostCall(first, kind.registerApi, &mine), 0);
  ASSERT_EQ(hostCall(second, kind.registerApi, &theirs), 0);
  if (leftBeforeGoing) {
    ASSERT_EQ(hostCall(first, kind.unregisterApi, &mine), 0);
  }
  DestroyTovuApiEngine(first);

  EventParam event = eventOf(kind);
  EXPECT_EQ(TriggerEventWithFakeRtcEngine(fake, &event), 0) << "the other engine's bridge stays";
  EXPECT_EQ(theirs.events.size(), 1u);

  ASSERT_EQ(hostCall(second, kind.unregisterApi, &theirs), 0);
  EXPECT_EQ(TriggerEventWithFakeRtcEngine(fake, &event), TOVU_ERR_NOT_AVAILABLE);
  EXPECT_TRUE(mine.events.empty());
  EXPECT_EQ(theirs.events.size(), 1u);

  DestroyTovuApiEngine(second);
  DestroyFakeRtcEngine();
}

INSTANTIATE_TEST_SUITE_P(Kinds, SharedMediaEngine,
                         ::testing::Combine(::testing::ValuesIn(media_test::observerApis()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<ObserverApis, bool>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "LeftBeforeGoing" : "StillListening");
                         });

// Counts events from any thread.
class CountingHandler : public velmo::tovu::TovuEventHandler {
 public:
  void onEvent(EventParam*) override { events.fetch_add(1, std::memory_order_relaxed); }
  std::atomic<int> events{0};
};

// Two threads register and unregister a handler each on the same bridge while
// a third fires the bridge's event, all starting on a wrapper that has not
// queried its media engine yet. Whatever the interleaving, the media engine
// ends up holding the bridge exactly when a handler is left.
class ConcurrentRegistration : public ::testing::TestWithParam<ObserverApis> {
 protected:
  static constexpr int kRounds = 200;

  int call(const char* api, void* handler) {
    return callWithHandler([this](ApiParam* p) { return engine_->CallTovuApi(p); }, api, handler);
  }
  int trigger() {
    EventParam event = eventOf(GetParam());
    return TriggerEventWithFakeRtcEngine(static_cast<velmo::rtc::IRtcEngine*>(&fake_), &event);
  }

  // The rounds; the first handler is registered once more at the end when
  // `firstStays`.
  void churn(bool firstStays) {
    const ObserverApis& kind = GetParam();
    std::atomic<int> ready{0};
    auto start = [&ready] {
      ready.fetch_add(1);
      while (ready.load() < 3) std::this_thread::yield();
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        start();
        for (int round = 0; round < kRounds; ++round) {
          EXPECT_EQ(call(kind.registerApi, &handlers_[i]), 0);
          EXPECT_EQ(call(kind.unregisterApi, &handlers_[i]), 0);
        }
        if (i == 0 && firstStays) {
          EXPECT_EQ(call(kind.registerApi, &handlers_[0]), 0);
        }
      });
    }
    threads.emplace_back([&] {
      start();
      for (int round = 0; round < kRounds; ++round) {
        const int code = trigger();
        EXPECT_TRUE(code == 0 || code == TOVU_ERR_NOT_AVAILABLE) << code;
      }
    });
    for (std::thread& t : threads) t.join();
  }

  int heard() const { return handlers_[0].events.load() + handlers_[1].events.load(); }

  velmo::rtc::FakeIRtcEngine fake_;
  std::unique_ptr<TovuRtcApiEngineImpl> engine_{new TovuRtcApiEngineImpl(&fake_)};
  CountingHandler handlers_[2];
};

TEST_P(ConcurrentRegistration, WithEveryHandlerGoneTheBridgeIsDetached) {
  churn(false);
  const int before = heard();
  EXPECT_EQ(trigger(), TOVU_ERR_NOT_AVAILABLE);
  EXPECT_EQ(heard(), before);
}

TEST_P(ConcurrentRegistration, AHandlerLeftRegisteredStillHearsItsEvents) {
  churn(true);
  const int first = handlers_[0].events.load();
  const int second = handlers_[1].events.load();
  EXPECT_EQ(trigger(), 0);
  EXPECT_EQ(handlers_[0].events.load(), first + 1);
  EXPECT_EQ(handlers_[1].events.load(), second);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConcurrentRegistration, ::testing::ValuesIn(media_test::observerApis()),
                         [](const ::testing::TestParamInfo<ObserverApis>& info) { return info.param.name; });

}  // namespace
