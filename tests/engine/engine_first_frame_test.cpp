// First rendered frames become the engine's first-frame events, timed from
// the joins and preview starts of the channel and preview APIs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine_test_support.h"
// After the support header: it brings the wrapper runtime, which must see
// the SDK namespace before this one.
#include "engine_test_clock.h"
#include "impl/first_frame_tracker.h"

namespace {

using namespace tovu_engine_test;
using velmo::tovu::rtc::FirstFrameTracker;
using velmo::tovu::rtc::IRtcEngineWrapper;

// Event names the recording handler receives for first local and first remote frames.
constexpr const char* kLocalEvent = "RtcEngineEventHandler_onFirstLocalVideoFrame_ebdfd19";
constexpr const char* kRemoteEvent = "RtcEngineEventHandler_onFirstRemoteVideoFrame_a68170a";

// Each test first registers `handler_` by its address; without that the wrapper's first-frame
// events would have no receiver.
class EngineFirstFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(callApi(wrapper_, "RtcEngine_registerEventHandler_5fc0465", json{{"event", handler_.address()}}).code,
              0);
  }
  // `config` starts zeroed, and copying at most size - 1 bytes keeps a terminator even for long
  // channel names. In these tests types 0 and 2 give local events with that source, and type 9
  // gives a remote event.
  void frame(int type, uint32_t uid, const char* channel, int width = 640, int height = 360) {
    TovuRtcVideoFrameConfig config{};
    config.type = type;
    config.uid = uid;
    std::strncpy(config.channelId, channel, sizeof(config.channelId) - 1);
    wrapper_.OnFirstVideoFrameReceived(&config, width, height);
  }
  // The data of the n-th event (1-based), once it has arrived.
  json event(size_t n, const char* name) {
    // Events are delivered later, not during `frame`, so this waits for the n-th one. On timeout
    // it returns a string that fails any comparison instead of indexing past the end.
    if (!handler_.waitFor(n)) return json("no event");
    const auto seen = handler_.events().at(n - 1);
    EXPECT_EQ(seen.event, name);
    return seen.data;
  }
  void api(const char* name, const char* params = "{}") { ASSERT_EQ(callApi(wrapper_, name, params).code, 0); }

  // Tests move this clock forward to set the elapsed time, e.g. `advance(150)` between preview and
  // frame gives elapsed 150.
  ManualClock clock_;
  RecordingEngine engine_;
  RecordingHandler handler_;
  // Declared last, so the wrapper is destroyed before the handler and engine it refers to.
  IRtcEngineWrapper wrapper_{&engine_, testLater()};
};

TEST_F(EngineFirstFrame, LocalFrameCountsFromItsPreviewStart) {
  api("RtcEngine_startPreview");
  clock_.advance(150);
  frame(0, 0, "");
  // The preview has no channel, so the empty channel makes this a local frame timed from the
  // source 0 preview.
  EXPECT_EQ(event(1, kLocalEvent), json({{"source", 0}, {"width", 640}, {"height", 360}, {"elapsed", 150}}));
}

TEST_F(EngineFirstFrame, RemoteFrameCarriesTheJoinsUidAndTime) {
  api("RtcEngine_joinChannel_f097389", R"({"channelId":"ch","uid":1234})");
  clock_.advance(80);
  frame(9, 42, "ch", 320, 240);
  // `localUid` is the uid from the join (1234). The frame's own uid 42 becomes `remoteUid`.
  EXPECT_EQ(event(1, kRemoteEvent), json({{"connection", {{"channelId", "ch"}, {"localUid", 1234}}},
                                          {"remoteUid", 42},
                                          {"width", 320},
                                          {"height", 240},
                                          {"elapsed", 80}}));
}

// A frame for an unknown channel is still reported, with localUid 0 and elapsed 0.
TEST_F(EngineFirstFrame, UntrackedRemoteFrameReportsZeros) {
  frame(9, 42, "nowhere");
  const json data = event(1, kRemoteEvent);
  EXPECT_EQ(data["connection"], json({{"channelId", "nowhere"}, {"localUid", 0}}));
  EXPECT_EQ(data["elapsed"], 0);
}

TEST_F(EngineFirstFrame, NoticesBecomeEventsInTheirOrder) {
  // Alternating local and remote frames; the width i identifies each one, so the order check below
  // has something to match.
  for (int i = 0; i < 20; ++i) frame(i % 2 ? 9 : 0, static_cast<uint32_t>(i), "", i, i);
  ASSERT_TRUE(handler_.waitFor(20));
  const auto seen = handler_.events();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(seen[static_cast<size_t>(i)].event, i % 2 ? kRemoteEvent : kLocalEvent);
    EXPECT_EQ(seen[static_cast<size_t>(i)].data["width"], i);
  }
}

// The first join at t=0 is kept when the join by account comes at t=100, so a frame at t=150
// reports 150 and uid 7. After the leave both are 0, and a join by account tracks no uid.
TEST_F(EngineFirstFrame, RepeatedJoinKeepsTheFirstTimeAndLeaveForgetsIt) {
  api("RtcEngine_joinChannel_cdbb747", R"({"channelId":"ch","uid":7,"options":{}})");
  clock_.advance(100);
  api("RtcEngine_joinChannelWithUserAccount_0e4f59e", R"({"channelId":"ch","userAccount":"me"})");
  clock_.advance(50);
  frame(9, 1, "ch");
  json data = event(1, kRemoteEvent);
  EXPECT_EQ(data["elapsed"], 150);
  EXPECT_EQ(data["connection"]["localUid"], 7);

  api("RtcEngine_leaveChannel");
  frame(9, 1, "ch");
  data = event(2, kRemoteEvent);
  EXPECT_EQ(data["elapsed"], 0);
  EXPECT_EQ(data["connection"]["localUid"], 0);

  api("RtcEngine_joinChannelWithUserAccountEx_268b977", R"({"channelId":"ch","userAccount":"me","options":{}})");
  clock_.advance(5);
  frame(9, 1, "ch");
  data = event(3, kRemoteEvent);
  EXPECT_EQ(data["elapsed"], 5);
  EXPECT_EQ(data["connection"]["localUid"], 0);  // joined by account: no uid
}

// With a channel named on the frame, the join's clock is used rather than the preview's: 1030 -
// 1000 = 30.
TEST_F(EngineFirstFrame, LocalFrameInAJoinedChannelCountsFromTheJoin) {
  api("RtcEngine_startPreview");
  clock_.advance(1000);
  api("RtcEngine_joinChannel_f097389", R"({"channelId":"ch","uid":1})");
  clock_.advance(30);
  frame(0, 0, "ch");
  EXPECT_EQ(event(1, kLocalEvent)["elapsed"], 30);
}

// The plain `stopPreview` stops only source 0, so source 2's clock keeps running (elapsed 40)
// until its own stop.
TEST_F(EngineFirstFrame, PreviewClocksArePerSource) {
  api("RtcEngine_startPreview_4fd718e", R"({"sourceType":2})");
  clock_.advance(40);
  api("RtcEngine_stopPreview");  // source 0 only
  frame(2, 0, "");
  EXPECT_EQ(event(1, kLocalEvent), json({{"source", 2}, {"width", 640}, {"height", 360}, {"elapsed", 40}}));
  api("RtcEngine_stopPreview_4fd718e", R"({"sourceType":2})");
  frame(2, 0, "");
  EXPECT_EQ(event(2, kLocalEvent)["elapsed"], 0);
}

// A failed join or preview start sets no clock, so both frames report 0. A failed leave keeps the
// clock of an earlier successful join, so 10 ms later the frame reports 10.
TEST_F(EngineFirstFrame, FailedSdkCallsLeaveTheClocksAlone) {
  engine_.codes["joinChannel"] = -17;
  engine_.codes["startPreview"] = -1;
  EXPECT_EQ(callApi(wrapper_, "RtcEngine_joinChannel_f097389", R"({"channelId":"ch","uid":1})").result,
            json({{"result", -17}}));
  EXPECT_EQ(callApi(wrapper_, "RtcEngine_startPreview").result, json({{"result", -1}}));
  clock_.advance(10);
  frame(9, 2, "ch");
  frame(0, 0, "");
  EXPECT_EQ(event(1, kRemoteEvent)["elapsed"], 0);
  EXPECT_EQ(event(2, kLocalEvent)["elapsed"], 0);

  engine_.codes.clear();
  api("RtcEngine_joinChannel_f097389", R"({"channelId":"ch","uid":1})");
  engine_.codes["leaveChannel"] = -3;
  EXPECT_EQ(callApi(wrapper_, "RtcEngine_leaveChannel").result, json({{"result", -3}}));
  clock_.advance(10);
  frame(9, 2, "ch");
  EXPECT_EQ(event(3, kRemoteEvent)["elapsed"], 10);
}

// A wall clock set back while a channel is joined would make the elapsed
// time negative; the event never carries such garbage.
TEST_F(EngineFirstFrame, ElapsedIsNeverNegativeNorWrapped) {
  // Moving the clock back 5000 ms is clamped to 0. Moving it forward 2^40 ms is capped at the
  // int32 maximum, 2147483647.
  api("RtcEngine_joinChannel_f097389", R"({"channelId":"ch","uid":1})");
  clock_.advance(-5000);
  frame(9, 2, "ch");
  EXPECT_EQ(event(1, kRemoteEvent)["elapsed"], 0);
  clock_.advance(int64_t{1} << 40);
  frame(9, 2, "ch");
  EXPECT_EQ(event(2, kRemoteEvent)["elapsed"], 2147483647);
}

// The tracker serves every engine wrapper of the process; one going away
// must not wipe the clocks of another that is still in its channel.
TEST_F(EngineFirstFrame, AnotherWrapperGoingLeavesTheClocksAlone) {
  // The second wrapper is built and destroyed inside the block while the fixture's wrapper stays
  // in channel "ch".
  api("RtcEngine_joinChannel_f097389", R"({"channelId":"ch","uid":99})");
  {
    RecordingEngine other;
    IRtcEngineWrapper second(&other, testLater());
  }
  clock_.advance(20);
  frame(9, 2, "ch");
  const json data = event(1, kRemoteEvent);
  EXPECT_EQ(data["elapsed"], 20);
  EXPECT_EQ(data["connection"]["localUid"], 99);
}

// No fixture here, so the wrapper in the block is the only one alive. Destroying it clears the
// tracker, and the channel is gone.
TEST(EngineFirstFrameLifetime, TheLastWrapperGoingStartsTheNextAfresh) {
  ManualClock clock;
  RecordingEngine engine;
  {
    IRtcEngineWrapper wrapper(&engine, testLater());
    ASSERT_EQ(callApi(wrapper, "RtcEngine_joinChannel_f097389", R"({"channelId":"ch","uid":5})").code, 0);
  }
  int64_t elapsed = 0;
  uint32_t uid = 0;
  EXPECT_FALSE(FirstFrameTracker::instance().channelElapsed("ch", elapsed, uid));
}

// Events still waiting when the wrapper goes are dropped or delivered, but
// never run against a destroyed bridge (the sanitizer build checks).
TEST(EngineFirstFrameLifetime, DestructionWithEventsPendingIsSafe) {
  RecordingEngine engine;
  RecordingHandler handler;
  // Each round queues 50 local-frame notices from a zeroed config and destroys the wrapper at
  // once, before they can all be delivered.
  for (int round = 0; round < 20; ++round) {
    auto wrapper = std::make_unique<IRtcEngineWrapper>(&engine, testLater());
    callApi(*wrapper, "RtcEngine_registerEventHandler_5fc0465", json{{"event", handler.address()}});
    TovuRtcVideoFrameConfig config{};
    for (int i = 0; i < 50; ++i) wrapper->OnFirstVideoFrameReceived(&config, i, i);
    wrapper.reset();
  }
  SUCCEED();
}

}  // namespace
