// Join, leave, preload and preview APIs: what reaches the SDK.
#include <gtest/gtest.h>

#include <string>

#include "engine_test_support.h"

namespace {

using namespace tovu_engine_test;
using velmo::tovu::rtc::IRtcEngineWrapper;

// One SDK-call case: op is the name the recording engine logs, and args lists only the arguments
// checked; any other argument of the recorded call goes unchecked.
struct ChannelCase {
  const char* name;
  const char* api;
  const char* params;
  const char* op;
  json args;  // the SDK call's arguments that the case checks
};

class ChannelApis : public ::testing::TestWithParam<ChannelCase> {};

// A fresh recording engine per case. The SDK's answer for op is set to 5, so a result of 5 shows
// the wrapper passed the SDK's code through rather than making its own.
TEST_P(ChannelApis, PassWhatTheCallerGave) {
  RecordingEngine engine;
  IRtcEngineWrapper wrapper(&engine, testLater());
  engine.codes[GetParam().op] = 5;
  const Answer a = callApi(wrapper, GetParam().api, GetParam().params);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.result, json({{"result", 5}}));
  ASSERT_EQ(engine.calls.size(), 1u);
  EXPECT_EQ(engine.calls[0].op, GetParam().op);
  // Only the keys listed in the case are compared, each reported by name on mismatch.
  for (const auto& item : GetParam().args.items()) {
    EXPECT_EQ(engine.calls[0].args[item.key()], item.value()) << item.key();
  }
}

// Stands for an argument the SDK receives as null, such as an absent token or info.
const json kNull = json();

// Traced cases: for joinChannel an empty token stays "" but a numeric token becomes null. A uid of
// -1 arrives as 4294967295, wrapped to 32 unsigned bits. The unknown option "x" is dropped, and
// empty leave options set all three stops to true. Unlike joinChannel,
// joinChannelWithUserAccountEx turns an empty token into null. A sourceType of 2.9 arrives as 2,
// and "null" params are accepted by an API that takes none.
INSTANTIATE_TEST_SUITE_P(
    EngineChannel, ChannelApis,
    ::testing::Values(
        ChannelCase{"JoinWithoutTokenOrInfo", "RtcEngine_joinChannel_f097389", R"({"channelId":"c","uid":7})",
                    "joinChannel", {{"token", kNull}, {"channelId", "c"}, {"info", kNull}, {"uid", 7}}},
        ChannelCase{"JoinWithEmptyToken", "RtcEngine_joinChannel_f097389",
                    R"({"token":"","channelId":"c","info":"i","uid":4294967295})", "joinChannel",
                    {{"token", ""}, {"info", "i"}, {"uid", 4294967295u}}},
        ChannelCase{"JoinMistypedTokenIsNoToken", "RtcEngine_joinChannel_f097389",
                    R"({"token":5,"channelId":"c","uid":-1})", "joinChannel", {{"token", kNull}, {"uid", 4294967295u}}},
        ChannelCase{"JoinWithOptions", "RtcEngine_joinChannel_cdbb747",
                    R"({"token":"t","channelId":"c","uid":3,"options":{"autoSubscribeAudio":false,"x":1}})",
                    "joinChannelWithOptions",
                    {{"token", "t"}, {"uid", 3}, {"options", {{"autoSubscribeAudio", false}}}}},
        ChannelCase{"JoinWithEmptyOptionsSetsNone", "RtcEngine_joinChannel_cdbb747",
                    R"({"channelId":"c","uid":3,"options":{}})", "joinChannelWithOptions",
                    {{"options", json::object()}}},
        ChannelCase{"JoinByAccount", "RtcEngine_joinChannelWithUserAccount_0e4f59e",
                    R"({"channelId":"c","userAccount":"me"})", "joinChannelWithUserAccount",
                    {{"token", kNull}, {"userAccount", "me"}}},
        ChannelCase{"JoinByAccountWithOptions", "RtcEngine_joinChannelWithUserAccount_4685af9",
                    R"({"token":"","channelId":"c","userAccount":"me","options":{"clientRoleType":1}})",
                    "joinChannelWithUserAccountOptions", {{"token", ""}, {"options", {{"clientRoleType", 1}}}}},
        ChannelCase{"JoinByAccountExEmptyTokenIsNone", "RtcEngine_joinChannelWithUserAccountEx_268b977",
                    R"({"token":"","channelId":"c","userAccount":"me","options":{}})", "joinChannelWithUserAccountEx",
                    {{"token", kNull}, {"handler", 0}}},
        ChannelCase{"JoinByAccountExWithToken", "RtcEngine_joinChannelWithUserAccountEx_268b977",
                    R"({"token":"t","channelId":"c","userAccount":"me","options":{}})", "joinChannelWithUserAccountEx",
                    {{"token", "t"}, {"handler", 0}}},
        ChannelCase{"Leave", "RtcEngine_leaveChannel", "{}", "leaveChannel", json::object()},
        ChannelCase{"LeaveWithEmptyOptionsStopsAll", "RtcEngine_leaveChannel_2c0e3aa", R"({"options":{}})",
                    "leaveChannelWithOptions",
                    {{"options", {{"stopAudioMixing", true}, {"stopAllEffect", true}, {"stopMicrophoneRecording", true}}}}},
        ChannelCase{"LeaveKeepingAudioMixing", "RtcEngine_leaveChannel_2c0e3aa",
                    R"({"options":{"stopAudioMixing":false}})", "leaveChannelWithOptions",
                    {{"options",
                      {{"stopAudioMixing", false}, {"stopAllEffect", true}, {"stopMicrophoneRecording", true}}}}},
        ChannelCase{"Preload", "RtcEngine_preloadChannel_a0779eb", R"({"channelId":"c","uid":9})", "preloadChannel",
                    {{"token", kNull}, {"channelId", "c"}, {"uid", 9}}},
        ChannelCase{"PreloadByAccount", "RtcEngine_preloadChannelWithUserAccount_0e4f59e",
                    R"({"token":"t","channelId":"c","userAccount":"me"})", "preloadChannelWithUserAccount",
                    {{"token", "t"}, {"userAccount", "me"}}},
        ChannelCase{"StartPreview", "RtcEngine_startPreview", "null", "startPreview", json::object()},
        ChannelCase{"StartPreviewOfSource", "RtcEngine_startPreview_4fd718e", R"({"sourceType":2.9})",
                    "startPreviewOf", {{"sourceType", 2}}},
        ChannelCase{"StopPreview", "RtcEngine_stopPreview", "{}", "stopPreview", json::object()},
        ChannelCase{"StopPreviewOfSource", "RtcEngine_stopPreview_4fd718e", R"({"sourceType":3})", "stopPreviewOf",
                    {{"sourceType", 3}}}),
    [](const ::testing::TestParamInfo<ChannelCase>& info) { return std::string(info.param.name); });

// A call the wrapper must refuse: a required key is missing or has the wrong JSON type, such as a
// boolean uid, a numeric channelId, array options, or a string sourceType.
struct InvalidCase {
  const char* api;
  const char* params;
};

class ChannelInvalid : public ::testing::TestWithParam<InvalidCase> {};

// A refusal answers -2 with no result, and the SDK is never reached.
TEST_P(ChannelInvalid, AnswersMinusTwoWithoutCallingTheSdk) {
  RecordingEngine engine;
  IRtcEngineWrapper wrapper(&engine, testLater());
  const Answer a = callApi(wrapper, GetParam().api, GetParam().params);
  EXPECT_EQ(a.code, -2);
  EXPECT_TRUE(a.result.is_null());
  EXPECT_TRUE(engine.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    EngineChannel, ChannelInvalid,
    ::testing::Values(InvalidCase{"RtcEngine_joinChannel_f097389", R"({"uid":7})"},
                      InvalidCase{"RtcEngine_joinChannel_f097389", R"({"channelId":"c"})"},
                      InvalidCase{"RtcEngine_joinChannel_f097389", R"({"channelId":"c","uid":true})"},
                      InvalidCase{"RtcEngine_joinChannel_f097389", R"({"channelId":1,"uid":1})"},
                      InvalidCase{"RtcEngine_joinChannel_cdbb747", R"({"channelId":"c","uid":1})"},
                      InvalidCase{"RtcEngine_joinChannel_cdbb747", R"({"channelId":"c","uid":1,"options":[]})"},
                      InvalidCase{"RtcEngine_joinChannelWithUserAccount_0e4f59e", R"({"channelId":"c"})"},
                      InvalidCase{"RtcEngine_joinChannelWithUserAccount_4685af9",
                                  R"({"channelId":"c","userAccount":"me"})"},
                      InvalidCase{"RtcEngine_joinChannelWithUserAccountEx_268b977",
                                  R"({"channelId":"c","userAccount":"me"})"},
                      InvalidCase{"RtcEngine_leaveChannel_2c0e3aa", R"({})"},
                      InvalidCase{"RtcEngine_leaveChannel_2c0e3aa", R"({"options":true})"},
                      InvalidCase{"RtcEngine_preloadChannel_a0779eb", R"({"channelId":"c"})"},
                      InvalidCase{"RtcEngine_preloadChannelWithUserAccount_0e4f59e", R"({"userAccount":"me"})"},
                      InvalidCase{"RtcEngine_startPreview_4fd718e", R"({})"},
                      InvalidCase{"RtcEngine_startPreview_4fd718e", R"({"sourceType":"2"})"},
                      InvalidCase{"RtcEngine_stopPreview_4fd718e", R"(null)"}),
    [](const ::testing::TestParamInfo<InvalidCase>& info) {
      // Drops the 10-character "RtcEngine_" prefix and keeps up to 20 characters:
      // "RtcEngine_joinChannelWithUserAccount_0e4f59e" gives "joinChannelWithUserA". The index is
      // appended because truncated names repeat across cases.
      return std::string(info.param.api).substr(10, 20) + "_" + std::to_string(info.index);
    });

}  // namespace
