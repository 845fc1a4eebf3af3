// The eight media engine APIs of the generated layer, row by row: what reaches
// the media engine, what comes back, and what a bad parameter answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media_wrapper_fixture.h"

namespace {

using media_test::containsAll;
using media_test::json;
using media_test::MediaWrapperTest;

// A key the API cannot do without; the required-key test sets it to null, sets it to wrongKind and
// removes it, and expects each variant to be refused with TOVU_ERR_INVALID_PARAMS.
struct RequiredKey {
  const char* key;
  json wrongKind;  // a value of a kind the key refuses
};

// One row per API. params is the JSON text sent, and expectedCall is matched with containsAll, so
// keys the row leaves out of it are not checked.
struct GeneratedRow {
  const char* name;  // test name
  const char* api;
  const char* params;
  json expectedCall;  // the recorded call, as far as it matters
  // May be empty; a row with no entries has nothing for the required-key test to vary.
  std::vector<RequiredKey> required;
  // True only for CreateCustomAudioTrack, whose double answers trackAnswer rather than answer, so
  // the expected result comes from the other field.
  bool unsignedResult;
};

const std::vector<GeneratedRow>& rows() {
  // Built once on first use. The rows also pin conversions. In SetExternalAudioSource, sampleRate
  // 48000.9 arrives as 48000 and channels -3.7 as -3, so fractions are cut toward zero. In
  // DestroyCustomAudioTrack, trackId 4294967295 (the largest uint32_t) passes through whole.
  static const std::vector<GeneratedRow> table = {
      {"PushAudioFrame",
       "MediaEngine_pushAudioFrame_c71f4ab",
       R"({"frame":{"samplesPerChannel":480,"channels":2,"samplesPerSec":48000,"buffer":4096},"trackId":3})",
       {{"op", "pushAudioFrame"},
        {"trackId", 3},
        // bytesPerSample starts at 2 when the caller leaves it out.
        {"frame", {{"samplesPerChannel", 480}, {"channels", 2}, {"bytesPerSample", 2}, {"buffer", 4096}}}},
       {{"frame", json("frame")}},
       false},
      {"SetExternalVideoSource",
       "MediaEngine_setExternalVideoSource_fff99b6",
       R"({"enabled":true,"useTexture":false,"sourceType":2,"encodedVideoOption":{"targetBitrate":800}})",
       {{"op", "setExternalVideoSource"},
        {"enabled", true},
        {"useTexture", false},
        {"sourceType", 2},
        {"encodedVideoOption", {{"ccMode", 0}, {"codecType", 3}, {"targetBitrate", 800}}}},
       {{"enabled", json(1)}, {"useTexture", json("no")}},
       false},
      {"SetExternalAudioSource",
       "MediaEngine_setExternalAudioSource_e6538be",
       R"({"enabled":true,"sampleRate":48000.9,"channels":-3.7,"localPlayback":true,"publish":false})",
       {{"op", "setExternalAudioSource"},
        {"enabled", true},
        {"sampleRate", 48000},
        {"channels", -3},
        {"localPlayback", true},
        {"publish", false}},
       {{"enabled", json(0)}, {"sampleRate", json("48000")}, {"channels", json(true)}},
       false},
      {"CreateCustomAudioTrack",
       "MediaEngine_createCustomAudioTrack_5a0bf1a",
       R"({"trackType":1,"config":{"enableAudioProcessing":true}})",
       {{"op", "createCustomAudioTrack"},
        {"trackType", 1},
        {"config", {{"enableLocalPlayback", true}, {"enableAudioProcessing", true}}}},
       {{"trackType", json(false)}, {"config", json::array()}},
       true},
      {"DestroyCustomAudioTrack",
       "MediaEngine_destroyCustomAudioTrack_6178b5d",
       R"({"trackId":4294967295})",
       {{"op", "destroyCustomAudioTrack"}, {"trackId", 4294967295u}},
       {{"trackId", json("7")}},
       false},
      {"SetExternalAudioSink",
       "MediaEngine_setExternalAudioSink_d275ce0",
       R"({"enabled":false,"sampleRate":16000,"channels":1})",
       {{"op", "setExternalAudioSink"}, {"enabled", false}, {"sampleRate", 16000}, {"channels", 1}},
       {{"enabled", json("false")}, {"sampleRate", json::object()}, {"channels", json::array()}},
       false},
      {"EnableCustomAudioLocalPlayback",
       "MediaEngine_enableCustomAudioLocalPlayback_5f38e8a",
       R"({"trackId":7,"enabled":true})",
       {{"op", "enableCustomAudioLocalPlayback"}, {"trackId", 7}, {"enabled", true}},
       {{"trackId", json(true)}, {"enabled", json(1)}},
       false},
      {"PushVideoFrame",
       "MediaEngine_pushVideoFrame_4e544e2",
       R"({"frame":{"format":1,"stride":640,"height":480,"buffer":4096,"alphaBuffer":8192},"videoTrackId":2})",
       {{"op", "pushVideoFrame"},
        {"videoTrackId", 2},
        {"frame",
         {{"type", 1},
          {"format", 1},
          {"stride", 640},
          {"height", 480},
          {"buffer", 4096},
          {"alphaBuffer", 8192},
          {"colorSpace", {{"primaries", 2}, {"transfer", 2}, {"matrix", 2}, {"range", 0}}}}}},
       {{"frame", json(1)}},
       false},
  };
  return table;
}

// The fixture gives call, callWith, the media_ and engine_ doubles, wrapper_ and result_; the
// parameter gives one row.
class GeneratedApi : public MediaWrapperTest, public ::testing::WithParamInterface<GeneratedRow> {};

TEST_P(GeneratedApi, PassesTheParametersAndAnswersTheResult) {
  const GeneratedRow& row = GetParam();
  // Both differ from the doubles' starting 0, so a result of 0 cannot pass by accident. 4000000000
  // is above INT32_MAX, so it would show an unsigned track id cut down to int.
  media_.answer = -17;
  media_.trackAnswer = 4000000000u;

  // 0 means the wrapper served the call; the media engine's own answer comes back inside result_
  // rather than as this code.
  ASSERT_EQ(call(row.api, row.params), 0);

  ASSERT_EQ(media_.calls.size(), 1u);
  // Exactly one recorded call, holding at least the row's expected keys.
  EXPECT_TRUE(containsAll(media_.calls[0], row.expectedCall));
  if (row.unsignedResult) {
    EXPECT_EQ(result_, json::parse(R"({"result":4000000000})"));
    // Equality alone would also accept a signed 4000000000, so the number kind is checked
    // separately.
    EXPECT_TRUE(result_["result"].is_number_unsigned());
  } else {
    EXPECT_EQ(result_, json::parse(R"({"result":-17})"));
  }
}

TEST_P(GeneratedApi, RefusesAMissingNullOrMistypedRequiredKey) {
  const GeneratedRow& row = GetParam();
  // Parsed once; each variant below starts from a fresh copy, so only one key differs from a good
  // request at a time.
  const json good = json::parse(row.params);
  for (const auto& required : row.required) {
    // json() is null, so each required key is tried both as null and as a value of a kind it
    // refuses.
    for (const json& bad : {json(), json(required.wrongKind)}) {
      json params = good;
      params[required.key] = bad;
      SCOPED_TRACE(params.dump());
      EXPECT_EQ(callWith(row.api, params), TOVU_ERR_INVALID_PARAMS);
      // A refused call leaves no result behind.
      EXPECT_TRUE(result_.is_null());
    }
    json params = good;
    // The third variant drops the key altogether.
    params.erase(required.key);
    SCOPED_TRACE(params.dump());
    EXPECT_EQ(callWith(row.api, params), TOVU_ERR_INVALID_PARAMS);
    EXPECT_TRUE(result_.is_null());
  }
  // No variant of any key reached the media engine: every refusal happens before the call is made.
  EXPECT_TRUE(media_.calls.empty());
}

TEST_P(GeneratedApi, AnswersAFailedQueryWithoutReadingParameters) {
  // The SDK engine double now fails its media engine query with 3.
  engine_.queryCode = 3;
  // No params are sent, yet the answer is 0 with result 3: the query runs, and fails, before any
  // parameter is read or checked.
  EXPECT_EQ(call(GetParam().api), 0);
  EXPECT_EQ(result_, json::parse(R"({"result":3})"));
  EXPECT_TRUE(media_.calls.empty());
}

TEST_P(GeneratedApi, AnswersNotAvailableWithoutAnSdkEngine) {
  // A wrapper built without an SDK engine answers TOVU_ERR_NOT_AVAILABLE even to good parameters,
  // and writes no result.
  wrapper_.reset(new media_test::ExposedMediaEngineWrapper(nullptr));
  EXPECT_EQ(call(GetParam().api, GetParam().params), TOVU_ERR_NOT_AVAILABLE);
  EXPECT_TRUE(result_.is_null());
}

// Test names come from row.name, so each name must be unique and usable as a gtest name.
INSTANTIATE_TEST_SUITE_P(Rows, GeneratedApi, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<GeneratedRow>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Optional keys: what an absent key passes, and which kinds a present one
// may have.

struct OptionalCase {
  const char* name;
  const char* api;
  const char* params;
  // The code the call must return; 0 means the call was served and expectedCall is compared.
  int code;
  json expectedCall;  // when code is 0
};

class OptionalKey : public MediaWrapperTest, public ::testing::WithParamInterface<OptionalCase> {};

// Optional keys accept more kinds than required ones. An integer key takes true as 1, false as 0
// and 2.9 as 2, but refuses text and null.
TEST_P(OptionalKey, TakesItsDefaultOrItsKinds) {
  const OptionalCase& c = GetParam();
  EXPECT_EQ(call(c.api, c.params), c.code);
  if (c.code == 0) {
    ASSERT_EQ(media_.calls.size(), 1u);
    EXPECT_TRUE(containsAll(media_.calls[0], c.expectedCall));
  } else {
    EXPECT_TRUE(media_.calls.empty());
    EXPECT_TRUE(result_.is_null());
  }
}

constexpr const char* kPushAudio = "MediaEngine_pushAudioFrame_c71f4ab";
constexpr const char* kPushVideo = "MediaEngine_pushVideoFrame_4e544e2";
constexpr const char* kVideoSource = "MediaEngine_setExternalVideoSource_fff99b6";
constexpr const char* kAudioSource = "MediaEngine_setExternalAudioSource_e6538be";

// A boolean key such as publish refuses the number 1. An absent key takes a start value: trackId
// 0, sourceType 0, localPlayback false, publish true. encodedVideoOption takes ccMode 0, codecType
// 3 and targetBitrate 6500, both when it is absent and when it is not an object.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionalKey,
    ::testing::Values(
        OptionalCase{"TrackIdAbsent", kPushAudio, R"({"frame":{}})", 0, {{"trackId", 0}}},
        OptionalCase{"TrackIdTrueIsOne", kPushAudio, R"({"frame":{},"trackId":true})", 0, {{"trackId", 1}}},
        OptionalCase{"TrackIdFalseIsZero", kPushAudio, R"({"frame":{},"trackId":false})", 0, {{"trackId", 0}}},
        OptionalCase{"TrackIdTruncated", kPushAudio, R"({"frame":{},"trackId":2.9})", 0, {{"trackId", 2}}},
        OptionalCase{"TrackIdText", kPushAudio, R"({"frame":{},"trackId":"3"})", TOVU_ERR_INVALID_PARAMS, {}},
        OptionalCase{"TrackIdNull", kPushAudio, R"({"frame":{},"trackId":null})", TOVU_ERR_INVALID_PARAMS, {}},
        OptionalCase{"VideoTrackIdTrue", kPushVideo, R"({"frame":{},"videoTrackId":true})", 0,
                     {{"videoTrackId", 1}}},
        OptionalCase{"VideoTrackIdObject", kPushVideo, R"({"frame":{},"videoTrackId":{}})", TOVU_ERR_INVALID_PARAMS,
                     {}},
        OptionalCase{"SourceAbsentWithStartOptions", kVideoSource, R"({"enabled":true,"useTexture":true})", 0,
                     {{"sourceType", 0}, {"encodedVideoOption", {{"ccMode", 0}, {"codecType", 3}, {"targetBitrate", 6500}}}}},
        OptionalCase{"SourceTypeBoolean", kVideoSource, R"({"enabled":true,"useTexture":true,"sourceType":true})",
                     TOVU_ERR_INVALID_PARAMS, {}},
        // A sender option of another kind leaves the start values.
        OptionalCase{"OptionNotAnObject", kVideoSource,
                     R"({"enabled":true,"useTexture":true,"encodedVideoOption":"fast"})", 0,
                     {{"encodedVideoOption", {{"ccMode", 0}, {"codecType", 3}, {"targetBitrate", 6500}}}}},
        OptionalCase{"PlaybackAndPublishAbsent", kAudioSource, R"({"enabled":true,"sampleRate":1,"channels":1})", 0,
                     {{"localPlayback", false}, {"publish", true}}},
        OptionalCase{"PublishAsNumber", kAudioSource,
                     R"({"enabled":true,"sampleRate":1,"channels":1,"publish":1})", TOVU_ERR_INVALID_PARAMS, {}}),
    [](const ::testing::TestParamInfo<OptionalCase>& info) { return info.param.name; });

// The media engine is asked for once and then kept, so a second call does not query again.
TEST_F(MediaWrapperTest, QueriesTheMediaEngineOnceForManyCalls) {
  EXPECT_EQ(call("MediaEngine_destroyCustomAudioTrack_6178b5d", R"({"trackId":1})"), 0);
  EXPECT_EQ(call("MediaEngine_destroyCustomAudioTrack_6178b5d", R"({"trackId":2})"), 0);
  EXPECT_EQ(engine_.queries, 1);
}

// A failed query is not kept. The first call answers result 3 and records nothing; the next call
// queries again, so queries reaches 2 and only one operation is recorded.
TEST_F(MediaWrapperTest, QueriesAgainAfterAFailedQuery) {
  engine_.queryCode = 3;
  EXPECT_EQ(call("MediaEngine_destroyCustomAudioTrack_6178b5d", R"({"trackId":1})"), 0);
  EXPECT_EQ(result_, json::parse(R"({"result":3})"));
  engine_.queryCode = 0;
  EXPECT_EQ(call("MediaEngine_destroyCustomAudioTrack_6178b5d", R"({"trackId":1})"), 0);
  EXPECT_EQ(result_, json::parse(R"({"result":0})"));
  EXPECT_EQ(engine_.queries, 2);
  EXPECT_EQ(media_.ops(), std::vector<std::string>{"destroyCustomAudioTrack"});
}

}  // namespace
