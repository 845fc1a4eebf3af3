#include "tovu_api_tables.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace velmo::tovu;

const std::string kStars(15, '*');

struct MaskCase {
  const char* name;
  LogMaskFunc mask;
  std::string in;
  std::string out;
};

class MaskerTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskerTest, HidesTheSecret) {
  std::string text = GetParam().in;
  GetParam().mask(text);
  EXPECT_EQ(text, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Secrets, MaskerTest,
    ::testing::Values(
        MaskCase{"TokenShowsFourAndFour", maskToken, R"({"channelId":"c","token":"abcd123456789012wxyz","uid":1})",
                 R"({"channelId":"c","token":"abcd)" + kStars + R"(wxyz","uid":1})"},
        MaskCase{"ShortTokenWhole", maskToken, R"({"token":"abcdwxyz"})", R"({"token":")" + kStars + R"("})"},
        MaskCase{"FifteenCharacterTokenWhole", maskToken, R"({"token":"abcd1234567wxyz"})",
                 R"({"token":")" + kStars + R"("})"},
        MaskCase{"EmptyTokenWhole", maskToken, R"({"token":""})", R"({"token":")" + kStars + R"("})"},
        MaskCase{"TokenWithWhiteSpace", maskToken, "{\"token\" :\n \"abcd123456789012wxyz\"}",
                 "{\"token\" :\n \"abcd" + kStars + "wxyz\"}"},
        MaskCase{"EveryTokenOccurrence", maskToken,
                 R"({"token":"abcd123456789012wxyz","options":{"token":"ABCD123456789012WXYZ"}})",
                 R"({"token":"abcd)" + kStars + R"(wxyz","options":{"token":"ABCD)" + kStars + R"(WXYZ"}})"},
        MaskCase{"TokenWithEscapedQuote", maskToken, R"({"token":"ab\"d123456789012wxyz","n":1})",
                 R"({"token":"ab\")" + kStars + R"(wxyz","n":1})"},
        MaskCase{"TokenOfAnotherKindWhole", maskToken, R"({"token":12345,"n":1})",
                 R"({"token":)" + kStars + R"(,"n":1})"},
        MaskCase{"CutTokenToTheEnd", maskToken, R"({"token":"abcd1234)", R"({"token":")" + kStars},
        MaskCase{"TokenAsAValueIsNoKey", maskToken, R"({"name":"token","token2":"x"})",
                 R"({"name":"token","token2":"x"})"},
        MaskCase{"AppIdShowsThreeAndThree", maskAppId, R"({"context":{"appId":"0123456789abcdef0123456789abcdef"}})",
                 R"({"context":{"appId":"012)" + kStars + R"(def"}})"},
        MaskCase{"AppIdWithDashes", maskAppId, R"({"appId":"0123-4567-89ab-cdef"})",
                 R"({"appId":"012)" + kStars + R"(def"})"},
        MaskCase{"ShortAppIdWhole", maskAppId, R"({"appId":"abc123"})", R"({"appId":")" + kStars + R"("})"},
        MaskCase{"Encryption", maskEncryption,
                 R"({"config":{"encryptionKdfSalt":[1,2,3],"encryptionKey":"secret","encryptionMode":7},"x":1})",
                 R"({"config":{"encryptionKdfSalt":[)" + kStars + R"(],"encryptionKey":")" + kStars +
                     R"(","encryptionMode":)" + kStars + R"(},"x":1})"},
        MaskCase{"EncryptionWithWhiteSpace", maskEncryption,
                 R"({"encryptionMode": 2, "encryptionKey": "k", "encryptionKdfSalt": [1, 2, 3]})",
                 R"({"encryptionMode": )" + kStars + R"(, "encryptionKey": ")" + kStars +
                     R"(", "encryptionKdfSalt": [)" + kStars + R"(]})"},
        MaskCase{"Passwd", maskPasswd, R"({"config":{"passwd":"hunter2","uid":3}})",
                 R"({"config":{"passwd":")" + kStars + R"(","uid":3}})"},
        MaskCase{"NothingToMask", maskPasswd, R"({"uid":3})", R"({"uid":3})"}),
    [](const ::testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

TEST(Maskers, HandleVeryLongValuesWithoutRecursion) {
  std::string text = "{\"token\":\"" + std::string(2000000, 'a') + "\"}";
  maskToken(text);
  EXPECT_EQ(text, "{\"token\":\"aaaa" + kStars + "aaaa\"}");
  std::string salt = "{\"encryptionKdfSalt\":[" + std::string(100000, '[') + "]}";
  maskEncryption(salt);
  EXPECT_EQ(salt, "{\"encryptionKdfSalt\":[" + kStars);
}

TEST(MaskForLog, RunsTheMaskersOfTheNameInOrder) {
  std::string text = R"({"appId":"0123456789abcdef","token":"abcd123456789012wxyz"})";
  maskForLog("MusicContentCenter_initialize_df70304", text);
  EXPECT_EQ(text, R"({"appId":"012)" + kStars + R"(def","token":"abcd)" + kStars + R"(wxyz"})");
  std::string untouched = R"({"token":"abcd123456789012wxyz"})";
  maskForLog("RtcEngine_leaveChannel", untouched);
  EXPECT_EQ(untouched, R"({"token":"abcd123456789012wxyz"})");
}

int a = 0, b = 0, c = 0;

json addr(const void* p) { return json(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p))); }

TEST(Injectors, WriteAddressesAsUnsignedNumbersCreatingObjects) {
  void* buffer[] = {&a};
  json p;  // null
  EXPECT_TRUE(injectEvent(p, buffer, 1));
  EXPECT_EQ(p, json({{"event", addr(&a)}}));
  EXPECT_TRUE(p["event"].is_number_unsigned());

  json canvas = json::parse(R"({"canvas":{"uid":5},"x":1})");
  EXPECT_TRUE(injectCanvasView(canvas, buffer, 1));
  EXPECT_EQ(canvas["canvas"], json({{"uid", 5}, {"view", addr(&a)}}));

  json overwritten = json::parse(R"({"data":"caller text"})");
  EXPECT_TRUE(injectData(overwritten, buffer, 1));
  EXPECT_EQ(overwritten["data"], addr(&a));

  json empty = json::object();
  EXPECT_TRUE(injectMetadataBuffer(empty, buffer, 1));
  EXPECT_EQ(empty, json({{"metadata", {{"buffer", addr(&a)}}}}));
}

TEST(Injectors, NullHandlersLeaveTheParametersAsSent) {
  void* nullEntry[] = {nullptr};
  json none;
  EXPECT_TRUE(injectEvent(none, nullEntry, 1));
  EXPECT_TRUE(none.is_null());
  json some = json::parse(R"({"k":1})");
  EXPECT_TRUE(injectEvent(some, nullEntry, 1));
  EXPECT_EQ(some, json::parse(R"({"k":1})"));
  // Other injectors write a null address as 0.
  json view;
  EXPECT_TRUE(injectView(view, nullEntry, 1));
  EXPECT_EQ(view, json({{"view", 0u}}));
}

TEST(Injectors, NeverReadPastTheCount) {
  void* buffer[] = {&a, &b, &c, &a, &b};
  json frame = json::parse(R"({"frame":{"width":4}})");
  EXPECT_TRUE(injectVideoFrameBuffers(frame, buffer, 2));
  EXPECT_EQ(frame["frame"], json({{"width", 4},
                                  {"buffer", addr(&a)},
                                  {"eglContext", addr(&b)},
                                  {"metadataBuffer", 0u},
                                  {"alphaBuffer", 0u},
                                  {"d3d11Texture2d", 0u}}));
  json event;
  EXPECT_TRUE(injectEvent(event, buffer, 0));
  EXPECT_TRUE(event.is_null());
  json nullArray;
  EXPECT_TRUE(injectHwnd(nullArray, nullptr, 3));
  EXPECT_EQ(nullArray, json({{"hwnd", 0u}}));
}

TEST(Injectors, RefuseDocumentsOfOtherKinds) {
  void* buffer[] = {&a};
  json array = json::array();
  EXPECT_FALSE(injectEvent(array, buffer, 1));
  EXPECT_FALSE(injectData(array, buffer, 1));
  json number = 3;
  EXPECT_FALSE(injectVideoFrameBuffers(number, buffer, 1));
  json badCanvas = json::parse(R"({"canvas":5})");
  EXPECT_FALSE(injectCanvasView(badCanvas, buffer, 1));
  json nullFrame = json::parse(R"({"frame":null})");
  EXPECT_FALSE(injectFrameBuffer(nullFrame, buffer, 1));
}

TEST(RoutingSets, HoldTheNamesThatBypassThePrefix) {
  EXPECT_EQ(g_media_player_routed_apis.count("RtcEngine_createMediaPlayer"), 1u);
  EXPECT_EQ(g_media_player_routed_apis.count("MusicPlayer_open_303b92e"), 1u);
  EXPECT_EQ(g_media_recorder_routed_apis.count("RtcEngine_createMediaRecorder_f779617"), 1u);
  EXPECT_EQ(g_media_player_routed_apis.count("rtcengine_createmediaplayer"), 0u);
  EXPECT_EQ(g_media_player_routed_apis.count("RtcEngine_createMediaRecorder_f779617"), 0u);
}

TEST(GeneratedTables, EveryEntryNamesItsFunctions) {
  for (const auto& entry : g_extended_params_funcs) EXPECT_NE(entry.second, nullptr) << entry.first;
  for (const auto& entry : g_log_mask_funcs) {
    EXPECT_FALSE(entry.second.empty()) << entry.first;
    for (LogMaskFunc mask : entry.second) EXPECT_NE(mask, nullptr) << entry.first;
  }
}

}  // namespace
