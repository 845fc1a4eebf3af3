/*
 * Checks the API tables. maskForLog runs each masker listed for an API name over the log text and
 * leaves text unchanged for names with no maskers. The injectors write entries from a caller's
 * buffer array into a JSON parameter document as unsigned numbers, creating objects where needed
 * and failing on documents of other kinds. The routing sets match names exactly, and every entry
 * in the generated tables has non-null functions.
 */
#include "tovu_api_tables.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace velmo::tovu;

// The masked middle is these fifteen stars whatever its length: the 16-character appId keeps 3
// characters at each end, and the 20-character token keeps 4.
const std::string kStars(15, '*');

TEST(MaskForLog, RunsTheMaskersOfTheNameInOrder) {
  std::string text = R"({"appId":"0123456789abcdef","token":"abcd123456789012wxyz"})";
  maskForLog("MusicContentCenter_initialize_df70304", text);
  EXPECT_EQ(text, R"({"appId":"012)" + kStars + R"(def","token":"abcd)" + kStars + R"(wxyz"})");
  std::string untouched = R"({"token":"abcd123456789012wxyz"})";
  maskForLog("RtcEngine_leaveChannel", untouched);
  EXPECT_EQ(untouched, R"({"token":"abcd123456789012wxyz"})");
}

// Globals give addresses that stay valid and distinct for every test.
int a = 0, b = 0, c = 0;

// Converting through uintptr_t makes the expected value an unsigned JSON number, the kind the
// injectors write.
json addr(const void* p) { return json(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p))); }

TEST(Injectors, WriteAddressesAsUnsignedNumbersCreatingObjects) {
  void* buffer[] = {&a};
  json p;  // null
  // A null document becomes an object holding the address.
  EXPECT_TRUE(injectEvent(p, buffer, 1));
  EXPECT_EQ(p, json({{"event", addr(&a)}}));
  EXPECT_TRUE(p["event"].is_number_unsigned());

  json canvas = json::parse(R"({"canvas":{"uid":5},"x":1})");
  // The view is added inside the existing canvas object, keeping uid and the sibling x.
  EXPECT_TRUE(injectCanvasView(canvas, buffer, 1));
  EXPECT_EQ(canvas["canvas"], json({{"uid", 5}, {"view", addr(&a)}}));

  json overwritten = json::parse(R"({"data":"caller text"})");
  // A value already under the key, here a string, is replaced by the address.
  EXPECT_TRUE(injectData(overwritten, buffer, 1));
  EXPECT_EQ(overwritten["data"], addr(&a));

  json empty = json::object();
  EXPECT_TRUE(injectMetadataBuffer(empty, buffer, 1));
  EXPECT_EQ(empty, json({{"metadata", {{"buffer", addr(&a)}}}}));
}

TEST(Injectors, NullHandlersLeaveTheParametersAsSent) {
  void* nullEntry[] = {nullptr};
  json none;
  // A null entry leaves injectEvent's document as it was, whether it is null or an object.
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
  // With a count of 2, only buffer and eglContext come from the array. The other three fields are
  // written as 0 rather than read from entries past the count.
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
  // A null buffer array is treated like an array of null entries.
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
  // A key whose value is not an object, such as a number or null, makes the injector return false.
  json badCanvas = json::parse(R"({"canvas":5})");
  EXPECT_FALSE(injectCanvasView(badCanvas, buffer, 1));
  json nullFrame = json::parse(R"({"frame":null})");
  EXPECT_FALSE(injectFrameBuffer(nullFrame, buffer, 1));
}

TEST(RoutingSets, HoldTheNamesThatBypassThePrefix) {
  EXPECT_EQ(g_media_player_routed_apis.count("RtcEngine_createMediaPlayer"), 1u);
  EXPECT_EQ(g_media_player_routed_apis.count("MusicPlayer_open_303b92e"), 1u);
  EXPECT_EQ(g_media_recorder_routed_apis.count("RtcEngine_createMediaRecorder_f779617"), 1u);
  // A lower-cased name finds nothing.
  EXPECT_EQ(g_media_player_routed_apis.count("rtcengine_createmediaplayer"), 0u);
  EXPECT_EQ(g_media_player_routed_apis.count("RtcEngine_createMediaRecorder_f779617"), 0u);
}

TEST(GeneratedTables, EveryEntryNamesItsFunctions) {
  // Each function table must name a function, and each mask list must be non-empty with no null
  // maskers.
  for (const auto& entry : g_extended_params_funcs) EXPECT_NE(entry.second, nullptr) << entry.first;
  for (const auto& entry : g_log_mask_funcs) {
    EXPECT_FALSE(entry.second.empty()) << entry.first;
    for (LogMaskFunc mask : entry.second) EXPECT_NE(mask, nullptr) << entry.first;
  }
}

}  // namespace
