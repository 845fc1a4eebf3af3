// Queries, lists and messages: 64-bit results, caller-sized arrays, text
// buffers, uid lists and raw data with a 64-bit length.
#include <gtest/gtest.h>

#include <string>

#include "engine_test_support.h"

namespace {

using namespace tovu_engine_test;
using velmo::tovu::rtc::IRtcEngineWrapper;

class EngineQueries : public ::testing::Test {
 protected:
  Answer call(const char* api, const json& params) { return callApi(wrapper_, api, params); }
  Answer call(const char* api, const char* params = "{}") { return callApi(wrapper_, api, params); }

  RecordingEngine engine_;
  IRtcEngineWrapper wrapper_{&engine_, testLater()};
};

TEST_F(EngineQueries, NativeHandleIsTheEnginesAddressTwice) {
  const Answer a = call("RtcEngine_getNativeHandle", "null");
  // The static_cast takes the address of the engine's IRtcEngine base, which is what the wrapper
  // was handed; under multiple inheritance that can differ from the plain address of engine_.
  const uint64_t address = reinterpret_cast<uintptr_t>(static_cast<velmo::rtc::IRtcEngine*>(&engine_));
  EXPECT_EQ(a.code, 0);
  // The handle comes back twice: once as a JSON number and once as its decimal text under
  // "native_handle_str", both of the same address.
  EXPECT_EQ(a.result, json({{"result", address}, {"native_handle_str", std::to_string(address)}}));
}

TEST_F(EngineQueries, NtpTimeKeepsAll64Bits) {
  // The largest uint64_t value checks that the time passes through without being cut to a signed
  // or floating type; "result_str" carries the same value as decimal text.
  engine_.ntpTime = 18446744073709551615ull;
  EXPECT_EQ(call("RtcEngine_getNtpWallTimeInMs").result,
            json({{"result", 18446744073709551615ull}, {"result_str", "18446744073709551615"}}));
}

// With no "size" given, the wrapper allocates 32 entries, fills each with the preset below, and
// passes both the array and its size to the SDK.
TEST_F(EngineQueries, CodecCapabilityPassesPresetEntries) {
  const Answer a = call("RtcEngine_queryCodecCapability_ddf4f31");
  ASSERT_EQ(a.code, 0);
  const SdkCall* q = engine_.last("queryCodecCapability");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->args["size"], 32);
  const json preset = {{"codecType", 0}, {"codecCapMask", 0}, {"codecLevels", {{"hwDecodingLevel", -1}, {"swDecodingLevel", -1}}}};
  ASSERT_EQ(q->args["entries"].size(), 32u);
  for (const auto& e : q->args["entries"]) EXPECT_EQ(e, preset);
  EXPECT_EQ(a.result["result"], 0);
  EXPECT_EQ(a.result["size"], 32);
  ASSERT_EQ(a.result["codecInfo"].size(), 32u);
  // The recording engine overwrites only the first entry, so entry 1 onward must come back exactly
  // as preset.
  EXPECT_EQ(a.result["codecInfo"][0]["codecType"], 2);  // what the SDK wrote
  EXPECT_EQ(a.result["codecInfo"][1], preset);
}

struct CodecCase {
  const char* name;
  const char* params;
  // Size the recording engine reports back after the query; -1 keeps whatever size it was given.
  int sizeAfter;  // -1: the SDK leaves it
  int code;
  // Whether the SDK received a null array instead of an allocated one.
  bool nullArray;
  // Length of the "codecInfo" list in the answer, which is capped at the number of entries
  // allocated.
  size_t entries;
  // The "size" value in the answer, which echoes the SDK's size even when that exceeds the list.
  int size;
};

class CodecCapability : public ::testing::TestWithParam<CodecCase> {};

TEST_P(CodecCapability, NeverMoreEntriesThanAllocated) {
  RecordingEngine engine;
  IRtcEngineWrapper wrapper(&engine, testLater());
  engine.sizeAfterQuery = GetParam().sizeAfter;
  engine.codes["queryCodecCapability"] = GetParam().code;
  const Answer a = callApi(wrapper, "RtcEngine_queryCodecCapability_ddf4f31", GetParam().params);
  ASSERT_EQ(a.code, 0);
  EXPECT_EQ(engine.last("queryCodecCapability")->args["null"], GetParam().nullArray);
  EXPECT_EQ(a.result["result"], GetParam().code);
  EXPECT_EQ(a.result["codecInfo"].size(), GetParam().entries);
  EXPECT_EQ(a.result["size"], GetParam().size);
}

INSTANTIATE_TEST_SUITE_P(
    EngineQueries, CodecCapability,
    ::testing::Values(CodecCase{"ZeroSizeNullArray", R"({"size":0})", -1, 0, true, 0, 0},
                      CodecCase{"NegativeSize", R"({"size":-4})", -1, 0, true, 0, -4},
                      CodecCase{"SdkLowersTheSize", R"({"size":8})", 3, 0, false, 3, 3},
                      CodecCase{"SdkRaisesTheSize", R"({"size":2})", 50, 0, false, 2, 50},
                      CodecCase{"SdkFailsEmptyList", R"({"size":4})", -1, -9, false, 0, 4},
                      CodecCase{"MistypedSizeIsDefault", R"({"size":"4"})", -1, 0, false, 32, 32},
                      CodecCase{"HugeSizeGetsNoArray", R"({"size":2000000000})", -1, 0, true, 0, 2000000000}),
    [](const ::testing::TestParamInfo<CodecCase>& info) { return std::string(info.param.name); });

// A list the SDK hands out, released by the caller through the API.
class FakeSources : public velmo::rtc::IScreenCaptureSources {
 public:
  // A single source, so the answer's "result" list has exactly one element.
  size_t getCount() override { return 1; }
  velmo::rtc::ScreenCaptureSourceInfo getSourceInfo(size_t) override {
    velmo::rtc::ScreenCaptureSourceInfo info;
    info.type = 1;
    info.sourceName = "screen";
    return info;
  }
  bool empty() override { return false; }
  // Counts releases so the test can check that only the release API with a nonzero address reaches
  // this object.
  void release() override { ++released; }
  int released = 0;
};

TEST_F(EngineQueries, ScreenCaptureSourcesAndTheirRelease) {
  // The sizes are deliberately loose: height true is read as 1, and width 3.7 is truncated to 3,
  // as the recorded args below show.
  Answer a = call("RtcEngine_getScreenCaptureSources_f3e02cb",
                  R"({"thumbSize":{"width":10,"height":true},"iconSize":{"width":3.7,"height":4},"includeScreen":true})");
  ASSERT_EQ(a.code, 0);
  // With no sources object set on the recording engine, the answer is an empty list and a zero
  // address in both number and text form.
  EXPECT_EQ(a.result, json({{"result", json::array()}, {"sources", 0}, {"sources_str", "0"}}));
  EXPECT_EQ(engine_.last("getScreenCaptureSources")->args,
            json({{"thumb", {10, 1}}, {"icon", {3, 4}}, {"includeScreen", true}}));

  FakeSources sources;
  engine_.screenSources = &sources;
  a = call("RtcEngine_getScreenCaptureSources_f3e02cb",
           R"({"thumbSize":{"width":1,"height":1},"iconSize":{"width":1,"height":1},"includeScreen":false})");
  // The address is taken through the IScreenCaptureSources base, matching what the wrapper reports
  // for the list the SDK returned.
  const uint64_t address = reinterpret_cast<uintptr_t>(static_cast<velmo::rtc::IScreenCaptureSources*>(&sources));
  ASSERT_EQ(a.result["result"].size(), 1u);
  EXPECT_EQ(a.result["result"][0]["sourceName"], "screen");
  EXPECT_EQ(a.result["sources"], address);
  EXPECT_EQ(a.result["sources_str"], std::to_string(address));

  // Passing the reported address back releases that list exactly once.
  EXPECT_EQ(call("RtcEngine_releaseScreenCaptureSources", json{{"sources", address}}).result, json({{"result", 0}}));
  EXPECT_EQ(sources.released, 1);
  // A zero address is accepted and answers 0 without calling release; a missing "sources" key is
  // invalid, and the count stays at 1.
  EXPECT_EQ(call("RtcEngine_releaseScreenCaptureSources", R"({"sources":0})").result, json({{"result", 0}}));
  EXPECT_EQ(call("RtcEngine_releaseScreenCaptureSources", R"({})").code, -2);
  EXPECT_EQ(sources.released, 1);
}

TEST_F(EngineQueries, ScreenCaptureSourcesNeedEveryKey) {
  // Each entry breaks one rule: includeScreen missing, height missing, height as text, iconSize as
  // an array, and includeScreen as a number. A boolean height was accepted above, but these are
  // not.
  for (const char* params :
       {R"({"thumbSize":{"width":1,"height":1},"iconSize":{"width":1,"height":1}})",
        R"({"thumbSize":{"width":1},"iconSize":{"width":1,"height":1},"includeScreen":true})",
        R"({"thumbSize":{"width":1,"height":"1"},"iconSize":{"width":1,"height":1},"includeScreen":true})",
        R"({"thumbSize":{"width":1,"height":1},"iconSize":[],"includeScreen":true})",
        R"({"thumbSize":{"width":1,"height":1},"iconSize":{"width":1,"height":1},"includeScreen":1})"}) {
    const Answer a = call("RtcEngine_getScreenCaptureSources_f3e02cb", params);
    EXPECT_EQ(a.code, -2) << params;
    EXPECT_TRUE(a.result.is_null());
  }
  // Invalid parameters are rejected before any SDK operation is recorded.
  EXPECT_TRUE(engine_.calls.empty());
}

TEST_F(EngineQueries, ExtensionPropertyTextBuffer) {
  Answer a = call("RtcEngine_getExtensionProperty_38c9723", R"({"provider":"p","extension":"e","key":"k"})");
  EXPECT_EQ(a.result, json({{"result", 0}, {"value", ""}}));
  // The wrapper passes a 1024-byte buffer and, with no "type" given, type 100.
  EXPECT_EQ(engine_.last("getExtensionProperty")->args,
            json({{"provider", "p"}, {"key", "k"}, {"bufLen", 1024}, {"type", 100}}));

  engine_.extensionValue = std::string(2000, 'v');  // the SDK fills its whole buffer
  a = call("RtcEngine_getExtensionProperty_18768d4",
           R"({"provider":"p","extension":"e","extensionInfo":{"remoteUid":5},"key":"k"})");
  // Of the 2000 characters the SDK wrote, the answer keeps 1023, one less than the buffer length.
  EXPECT_EQ(a.result["value"], std::string(1023, 'v'));
  EXPECT_EQ(engine_.last("getExtensionPropertyWithInfo")->args["info"],
            json({{"mediaSourceType", 100}, {"remoteUid", 5}, {"channelId", ""}, {"localUid", 0}}));

  EXPECT_EQ(call("RtcEngine_getExtensionProperty_38c9723", R"({"provider":"p","extension":"e","key":"k","type":3})")
                .code,
            0);
  EXPECT_EQ(engine_.last("getExtensionProperty")->args["type"], 3);
  // An explicit numeric type is passed through, while a type given as text is rejected.
  EXPECT_EQ(call("RtcEngine_getExtensionProperty_38c9723", R"({"provider":"p","extension":"e","key":"k","type":"3"})")
                .code,
            -2);
  // The info variant requires "extensionInfo" to be present.
  EXPECT_EQ(call("RtcEngine_getExtensionProperty_18768d4", R"({"provider":"p","extension":"e","key":"k"})").code, -2);
}

struct UidListCase {
  const char* api;
  const char* op;
  // Name of the count parameter; only setHighPriorityUserList uses "uidNum", and that name also
  // decides whether "option" is sent.
  const char* countKey;
};

class UidListApis : public ::testing::TestWithParam<UidListCase> {};

TEST_P(UidListApis, PassTheSmallerCount) {
  RecordingEngine engine;
  IRtcEngineWrapper wrapper(&engine, testLater());
  const std::string key = GetParam().countKey;
  const bool withOption = key == "uidNum";
  auto params = [&](int count, json list) {
    json p = {{key, count}, {"uidList", list}};
    if (withOption) p["option"] = 1;
    return p;
  };
  // The SDK receives the smaller of the given count and the list length. Count 3 with two uids
  // passes n 2, count 1 passes just uid 1, and count -1 passes n 0.
  ASSERT_EQ(callApi(wrapper, GetParam().api, params(3, {1, 2})).result, json({{"result", 0}}));
  EXPECT_EQ(engine.last(GetParam().op)->args["uids"], json({1, 2}));
  EXPECT_EQ(engine.last(GetParam().op)->args["n"], 2);
  callApi(wrapper, GetParam().api, params(1, {1, 2}));
  EXPECT_EQ(engine.last(GetParam().op)->args["uids"], json({1}));
  callApi(wrapper, GetParam().api, params(-1, {1, 2}));
  EXPECT_EQ(engine.last(GetParam().op)->args["n"], 0);
  if (withOption) {
    EXPECT_EQ(engine.last(GetParam().op)->args["option"], 1);
  }

  // None of the invalid calls below may reach the SDK: a non-numeric uid, a missing count, or a
  // missing list.
  const size_t calls = engine.calls.size();
  EXPECT_EQ(callApi(wrapper, GetParam().api, params(2, {1, "2"})).code, -2);
  EXPECT_EQ(callApi(wrapper, GetParam().api, json{{"uidList", {1}}}).code, -2);
  EXPECT_EQ(callApi(wrapper, GetParam().api, json{{key, 1}}).code, -2);
  EXPECT_EQ(engine.calls.size(), calls);
}

INSTANTIATE_TEST_SUITE_P(
    EngineQueries, UidListApis,
    ::testing::Values(
        UidListCase{"RtcEngine_setSubscribeAudioBlocklist_2d31fd5", "setSubscribeAudioBlocklist", "uidNumber"},
        UidListCase{"RtcEngine_setSubscribeAudioAllowlist_2d31fd5", "setSubscribeAudioAllowlist", "uidNumber"},
        UidListCase{"RtcEngine_setSubscribeVideoBlocklist_2d31fd5", "setSubscribeVideoBlocklist", "uidNumber"},
        UidListCase{"RtcEngine_setSubscribeVideoAllowlist_2d31fd5", "setSubscribeVideoAllowlist", "uidNumber"},
        UidListCase{"RtcEngine_setHighPriorityUserList_ab88726", "setHighPriorityUserList", "uidNum"}),
    [](const ::testing::TestParamInfo<UidListCase>& info) { return std::string(info.param.op); });

TEST_F(EngineQueries, StreamMessageLengthFromTextOrNumber) {
  // When "length_str" is present it wins over "length": here 10 is sent, not 4.
  ASSERT_EQ(call("RtcEngine_sendStreamMessage_8715a45", R"({"streamId":3,"data":4096,"length_str":"10","length":4})")
                .result,
            json({{"result", 0}}));
  EXPECT_EQ(engine_.last("sendStreamMessage")->args, json({{"streamId", 3}, {"data", 4096}, {"length", 10}}));
  call("RtcEngine_sendStreamMessage_8715a45", R"({"streamId":3,"data":4096,"length":4})");
  EXPECT_EQ(engine_.last("sendStreamMessage")->args["length"], 4);
  // An unparsable "length_str" is an error and does not fall back to "length"; a missing data,
  // length or streamId key is also rejected.
  for (const char* params : {R"({"streamId":3,"data":4096,"length_str":"abc","length":4})",
                             R"({"streamId":3,"data":4096})", R"({"streamId":3,"length":4})",
                             R"({"data":4096,"length":4})"}) {
    EXPECT_EQ(call("RtcEngine_sendStreamMessage_8715a45", params).code, -2) << params;
  }
  // Only the two valid calls reached the SDK.
  EXPECT_EQ(engine_.count("sendStreamMessage"), 2u);
}

TEST_F(EngineQueries, AudioMetadataAddressIsOptional) {
  ASSERT_EQ(call("RtcEngine_sendAudioMetadata_878f309", R"({"length":6})").code, 0);
  // Without "metadata", a zero address is sent.
  EXPECT_EQ(engine_.last("sendAudioMetadata")->args, json({{"metadata", 0}, {"length", 6}}));
  ASSERT_EQ(call("RtcEngine_sendAudioMetadata_878f309", R"({"metadata":8192,"length_str":"18446744073709551615"})")
                .code,
            sizeof(size_t) == 8 ? 0 : -2);
  // An address given as text is rejected, and so is a call with no length at all.
  EXPECT_EQ(call("RtcEngine_sendAudioMetadata_878f309", R"({"metadata":"8192","length":6})").code, -2);
  EXPECT_EQ(call("RtcEngine_sendAudioMetadata_878f309", R"({"metadata":8192})").code, -2);
}

class UnsupportedApis : public ::testing::TestWithParam<const char*> {};

// Each of these APIs answers -4 with a null result for any params, even null, and never reaches
// the SDK.
TEST_P(UnsupportedApis, AnswerMinusFourAndWriteNothing) {
  RecordingEngine engine;
  IRtcEngineWrapper wrapper(&engine, testLater());
  for (const char* params : {"null", "{}", R"({"x":1})"}) {
    const Answer a = callApi(wrapper, GetParam(), params);
    EXPECT_EQ(a.code, -4);
    EXPECT_TRUE(a.result.is_null());
  }
  EXPECT_TRUE(engine.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(EngineQueries, UnsupportedApis,
                         ::testing::Values("RtcEngine_queryInterface_257d192",
                                           "RtcEngine_queryCameraFocalLengthCapability_2dee6af",
                                           "RtcEngine_setExternalMediaProjection_f337cbf", "RtcEngine_createMediaPlayer",
                                           "RtcEngine_destroyMediaPlayer_328a49b",
                                           "RtcEngine_createMediaRecorder_f779617",
                                           "RtcEngine_destroyMediaRecorder_95cdef5",
                                           "RtcEngine_registerPacketObserver_f8b44dd"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Drops the ten-character "RtcEngine_" prefix so each test is named
                           // after its operation.
                           return std::string(info.param).substr(10);
                         });

}  // namespace
