// The H.265 transcoder from the C surface: its three calls, its events, the
// bridge joining and leaving the transcoder with its first and last handler,
// and every answer of the family's error paths.
#include <gtest/gtest.h>

#include <string>

#include "c_api_fixture.h"

namespace tovu_media_objects_test {
namespace {

constexpr const char kRegister[] = "H265Transcoder_registerTranscoderObserver_e1ee996";
constexpr const char kUnregister[] = "H265Transcoder_unregisterTranscoderObserver_e1ee996";
constexpr const char kEnabled[] = "H265TranscoderObserver_onEnableTranscode_6ba6646";
constexpr const char kQueried[] = "H265TranscoderObserver_onQueryChannel_31ba3df";
constexpr const char kTriggered[] = "H265TranscoderObserver_onTriggerTranscode_6ba6646";

class TranscoderFromTheHost : public HostFixture {};

TEST_F(TranscoderFromTheHost, DriveAndObserve) {
  for (const char* api : {"H265Transcoder_enableTranscode_a0779eb", "H265Transcoder_queryChannel_a0779eb",
                          "H265Transcoder_triggerTranscode_a0779eb"}) {
    const Answer a = call(api, R"({"token":"t","channel":"c","uid":9})");
    EXPECT_EQ(a.code, TOVU_OK) << api;
    EXPECT_EQ(a.result, (json{{"result", 0}})) << api;
  }

  CHandler first(0), second(1);
  EXPECT_EQ(trigger(kEnabled, "{}"), TOVU_ERR_NOT_AVAILABLE) << "nothing registered yet";
  Answer a = call(kRegister, "{}", first.address());
  EXPECT_EQ(a.code, TOVU_OK);
  EXPECT_EQ(a.result, (json{{"result", 0}}));
  a = call(kRegister, "{}", second.address());
  EXPECT_EQ(a.result, (json{{"result", 0}}));

  ASSERT_EQ(trigger(kEnabled, R"({"result":3})"), TOVU_OK);
  ASSERT_EQ(trigger(kQueried, R"({"result":0,"originChannel":"o","transcodeChannel":"t"})"), TOVU_OK);
  ASSERT_EQ(trigger(kTriggered, "{}"), TOVU_OK);
  for (const CHandler* h : {&first, &second}) {
    const std::vector<Seen>& events = h->sink().events;
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].event, kEnabled);
    EXPECT_EQ(events[0].data, (json{{"result", 3}}));
    EXPECT_EQ(events[1].event, kQueried);
    EXPECT_EQ(events[1].data, (json{{"result", 0}, {"originChannel", "o"}, {"transcodeChannel", "t"}}));
    EXPECT_EQ(events[2].event, kTriggered);
    EXPECT_EQ(events[2].data, (json{{"result", -1}}));
  }

  // The first handler leaves; the bridge stays for the second.
  a = call(kUnregister, "{}", first.address());
  EXPECT_EQ(a.result, (json{{"result", 0}}));
  ASSERT_EQ(trigger(kEnabled, "{}"), TOVU_OK);
  EXPECT_EQ(first.sink().events.size(), 3u);
  EXPECT_EQ(second.sink().events.size(), 4u);
  // A handler that is not listed changes nothing.
  a = call(kUnregister, "{}", first.address());
  EXPECT_EQ(a.result, (json{{"result", 0}}));
  ASSERT_EQ(trigger(kEnabled, "{}"), TOVU_OK);
  EXPECT_EQ(second.sink().events.size(), 5u);
  // The last handler leaves, and the bridge with it; a new registration
  // brings it back.
  a = call(kUnregister, "{}", second.address());
  EXPECT_EQ(a.result, (json{{"result", 0}}));
  EXPECT_EQ(trigger(kEnabled, "{}"), TOVU_ERR_NOT_AVAILABLE);
  ASSERT_EQ(call(kRegister, "{}", first.address()).result, (json{{"result", 0}}));
  ASSERT_EQ(trigger(kEnabled, "{}"), TOVU_OK);
  EXPECT_EQ(first.sink().events.size(), 4u);
}

// The fake's transcoder lives with the SDK engine, shared by the API engines
// made without the debug layer: the API engine going takes its bridge off it.
TEST_F(TranscoderFromTheHost, DestroyedWrapperLeavesNoBridgeBehind) {
  void* fake = CreateFakeRtcEngine();
  void* plain = CreateTovuApiEngine(fake);
  CHandler handler(0);
  ASSERT_EQ(callOn(plain, kRegister, "{}", handler.address()).code, TOVU_OK);
  EventParam param{};
  param.event = kEnabled;
  param.data = "{}";
  ASSERT_EQ(TriggerEventWithFakeRtcEngine(fake, &param), TOVU_OK);
  DestroyTovuApiEngine(plain);
  EXPECT_EQ(TriggerEventWithFakeRtcEngine(fake, &param), TOVU_ERR_NOT_AVAILABLE);
  EXPECT_EQ(handler.sink().events.size(), 1u);
  DestroyFakeRtcEngine();
}

// Two plain API engines share the SDK engine's one transcoder, which keeps
// one observer. The engine that goes first leaves the other's bridge with
// it, whether its own handler still listened or had left (the record then
// names the other engine's bridge, and that unregister reaches nothing);
// once both have gone, the transcoder holds no bridge.
TEST_F(TranscoderFromTheHost, TheEngineThatGoesFirstLeavesTheOthersBridge) {
  for (const bool leftBeforeGoing : {false, true}) {
    void* fake = CreateFakeRtcEngine();
    void* first = CreateTovuApiEngine(fake);
    void* other = CreateTovuApiEngine(fake);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(other, nullptr);
    CHandler mine(0), theirs(1);
    ASSERT_EQ(callOn(first, kRegister, "{}", mine.address()).code, TOVU_OK);
    ASSERT_EQ(callOn(other, kRegister, "{}", theirs.address()).code, TOVU_OK);
    if (leftBeforeGoing) {
      ASSERT_EQ(callOn(first, kUnregister, "{}", mine.address()).code, TOVU_OK);
    }
    DestroyTovuApiEngine(first);
    EventParam param{};
    param.event = kEnabled;
    param.data = "{}";
    EXPECT_EQ(TriggerEventWithFakeRtcEngine(fake, &param), TOVU_OK) << leftBeforeGoing;
    EXPECT_EQ(theirs.sink().events.size(), 1u) << leftBeforeGoing;
    EXPECT_EQ(mine.sink().events.size(), 0u) << leftBeforeGoing;
    DestroyTovuApiEngine(other);
    EXPECT_EQ(TriggerEventWithFakeRtcEngine(fake, &param), TOVU_ERR_NOT_AVAILABLE) << leftBeforeGoing;
    DestroyFakeRtcEngine();
  }
}

struct TranscoderErrorCase {
  const char* label;
  const char* api;
  const char* params;
  int code;
  const char* result;
};

class TranscoderErrors : public HostFixture, public ::testing::WithParamInterface<TranscoderErrorCase> {};

TEST_P(TranscoderErrors, Answer) {
  const TranscoderErrorCase& c = GetParam();
  const Answer a = call(c.api, c.params);
  EXPECT_EQ(a.code, c.code);
  EXPECT_EQ(a.text, c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TranscoderErrors,
    ::testing::Values(
        TranscoderErrorCase{"EnableWithoutUid", "H265Transcoder_enableTranscode_a0779eb",
                            R"({"token":"t","channel":"c"})", -2, "null"},
        TranscoderErrorCase{"EnableWithUidAsText", "H265Transcoder_enableTranscode_a0779eb",
                            R"({"token":"t","channel":"c","uid":"9"})", -2, "null"},
        TranscoderErrorCase{"QueryWithoutToken", "H265Transcoder_queryChannel_a0779eb", R"({"channel":"c","uid":9})",
                            -2, "null"},
        TranscoderErrorCase{"TriggerWithChannelNull", "H265Transcoder_triggerTranscode_a0779eb",
                            R"({"token":"t","channel":null,"uid":9})", -2, "null"},
        TranscoderErrorCase{"RegisterWithoutEvent", kRegister, "{}", -2, "null"},
        TranscoderErrorCase{"RegisterWithEventNotANumber", kRegister, R"({"event":true})", -2, "null"},
        TranscoderErrorCase{"RegisterWithEventZero", kRegister, R"({"event":0})", 0, R"({"result":0})"},
        TranscoderErrorCase{"UnregisterWithoutEvent", kUnregister, "{}", -2, "null"},
        TranscoderErrorCase{"UnregisterOfAnUnlistedHandler", kUnregister, R"({"event":77})", 0, R"({"result":0})"},
        TranscoderErrorCase{"UnknownName", "H265Transcoder_pause", "{}", -1009, "null"}),
    [](const ::testing::TestParamInfo<TranscoderErrorCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tovu_media_objects_test
