// The local spatial audio wrapper's hand-written APIs over a recording
// spatial audio engine: own position, zones, initialisation, release, and the
// reference it holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices_fixture.h"
#include "velmo_tovu.h"

namespace devices_test {
namespace {

// The API names the cases call, each passed whole to call(); a name's suffix is part of the name
// and tells an overload apart.
constexpr const char* kSelf = "LocalSpatialAudioEngine_updateSelfPosition_9c9930f";
constexpr const char* kSelfEx = "LocalSpatialAudioEngine_updateSelfPositionEx_502183a";
constexpr const char* kZones = "LocalSpatialAudioEngine_setZones_414a27e";

// One self-position case: name becomes the test's name, params is the JSON sent to api, and call
// is the single line the recording spatial engine must hold afterwards, with its vectors separated
// by " | ".
struct PositionCase {
  const char* name;
  const char* api;
  const char* params;
  const char* call;
};

class SelfPosition : public DevicesTest, public ::testing::WithParamInterface<PositionCase> {};

// Every case must leave exactly one recorded SDK call and answer result 7; the recorded line shows
// how each JSON vector arrived as three numbers.
TEST_P(SelfPosition, PassesThreeFloatsPerVector) {
  ASSERT_EQ(call(GetParam().api, GetParam().params), 0);
  EXPECT_EQ(result_, parse(R"({"result":7})"));
  EXPECT_EQ(engine_.spatial_.calls_, std::vector<std::string>{GetParam().call});
}

// Booleans in a vector arrive as numbers: [true,0,false] is recorded as 1 0 0. A connection
// {"channelId":"room","localUid":9} is recorded as room/9. An empty connection object still
// reaches the SDK, recorded as <null>/0: no channel id and uid 0.
INSTANTIATE_TEST_SUITE_P(
    Calls, SelfPosition,
    ::testing::Values(
        PositionCase{"Numbers", kSelf,
                     R"({"position":[1.5,-2,3],"axisForward":[0,0,1],"axisRight":[1,0,0],"axisUp":[0,1,0]})",
                     "updateSelfPosition 1.5 -2 3 | 0 0 1 | 1 0 0 | 0 1 0"},
        PositionCase{"BooleansCountAsOneAndZero", kSelf,
                     R"({"position":[true,0,false],"axisForward":[0,0,1],"axisRight":[1,0,0],"axisUp":[0,1,0]})",
                     "updateSelfPosition 1 0 0 | 0 0 1 | 1 0 0 | 0 1 0"},
        PositionCase{"OnAConnection", kSelfEx,
                     R"({"position":[1,2,3],"axisForward":[0,0,1],"axisRight":[1,0,0],"axisUp":[0,1,0],
                         "connection":{"channelId":"room","localUid":9}})",
                     "updateSelfPositionEx 1 2 3 | 0 0 1 | 1 0 0 | 0 1 0 | room/9"},
        PositionCase{"EmptyConnection", kSelfEx,
                     R"({"position":[1,2,3],"axisForward":[0,0,1],"axisRight":[1,0,0],"axisUp":[0,1,0],
                         "connection":{}})",
                     "updateSelfPositionEx 1 2 3 | 0 0 1 | 1 0 0 | 0 1 0 | <null>/0"}),
    [](const ::testing::TestParamInfo<PositionCase>& info) { return info.param.name; });

// One setZones case: params carries both the zones array and a zoneCount that may disagree with
// it.
struct ZonesCase {
  const char* name;
  const char* params;
  size_t passed;  // zones the SDK receives; 0: the SDK is not called
};

class Zones : public DevicesTest, public ::testing::WithParamInterface<ZonesCase> {};

// The SDK never gets a count above the zones the caller sent; with none to
// set it is not called and "result" is 4.
TEST_P(Zones, CountNeverExceedsTheZonesSent) {
  // Per case, the count reaching the SDK is checked against the zones actually sent, along with
  // the zones' order.
  const ZonesCase& c = GetParam();
  // Captures the wrapper's log lines during the call, so the zero-count case can check its single
  // info line.
  LogCapture log;
  ASSERT_EQ(call(kZones, c.params), 0);
  // With nothing to set, the wrapper answers 4 without touching the SDK and logs why.
  if (c.passed == 0) {
    EXPECT_EQ(result_, parse(R"({"result":4})"));
    EXPECT_TRUE(engine_.spatial_.calls_.empty());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"I setZones: parameter zoneCount is 0, no zone to set"});
    return;
  }
  EXPECT_EQ(result_, parse(R"({"result":7})"));
  EXPECT_EQ(engine_.spatial_.calls_, std::vector<std::string>{"setZones " + std::to_string(c.passed)});
  ASSERT_EQ(engine_.spatial_.zones_.size(), c.passed);
  // Zones keep array order: the params give zone i the zoneSetId i + 1, so each position shows
  // which element landed there.
  for (size_t i = 0; i < c.passed; ++i) EXPECT_EQ(engine_.spatial_.zones_[i].zoneSetId, static_cast<int>(i + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Counts, Zones,
    ::testing::Values(
        ZonesCase{"CountAboveTheArray", R"({"zones":[{"zoneSetId":1},{"zoneSetId":2}],"zoneCount":5})", 2},
        ZonesCase{"CountBelowTheArray", R"({"zones":[{"zoneSetId":1},{"zoneSetId":2}],"zoneCount":1})", 1},
        ZonesCase{"NegativeCount", R"({"zones":[{"zoneSetId":1},{"zoneSetId":2}],"zoneCount":-1})", 2},
        ZonesCase{"FractionalCount",
                  R"({"zones":[{"zoneSetId":1},{"zoneSetId":2},{"zoneSetId":3}],"zoneCount":2.7})", 2},
        ZonesCase{"HugeCount", R"({"zones":[{"zoneSetId":1}],"zoneCount":1e30})", 1},
        ZonesCase{"NoZones", R"({"zones":[],"zoneCount":3})", 0},
        ZonesCase{"CountZero", R"({"zones":[{"zoneSetId":1}],"zoneCount":0})", 0}),
    [](const ::testing::TestParamInfo<ZonesCase>& info) { return info.param.name; });

// Both elements are passed because zoneCount 2 equals the array length; what matters here is how
// each element is decoded.
TEST_F(DevicesTest, ZonesAreDecodedMemberByMemberAndNonObjectsStayZero) {
  ASSERT_EQ(call(kZones, R"({"zoneCount":2,"zones":[
      {"zoneSetId":4,"position":[1,2,3],"forward":[0,0,1],"right":[1,0,0],"up":[0,1,0],
       "forwardLength":2.5,"rightLength":3.5,"upLength":4.5,"audioAttenuation":0.5,"extra":1},
      "not a zone"]})"),
            0);
  ASSERT_EQ(engine_.spatial_.zones_.size(), 2u);
  json first;
  velmo::rtc::to_json(first, engine_.spatial_.zones_[0]);
  // The key "extra" has no member and is dropped; every other key lands in its own field.
  EXPECT_EQ(first, parse(R"({"zoneSetId":4,"position":[1,2,3],"forward":[0,0,1],"right":[1,0,0],"up":[0,1,0],
                            "forwardLength":2.5,"rightLength":3.5,"upLength":4.5,"audioAttenuation":0.5})"));
  json second;
  velmo::rtc::to_json(second, engine_.spatial_.zones_[1]);
  // The string element decodes to a value-initialised zone, compared through the same to_json so
  // that every member must be zero.
  velmo::rtc::SpatialAudioZone zero{};
  json expected;
  velmo::rtc::to_json(expected, zero);
  EXPECT_EQ(second, expected);
}

TEST_F(DevicesTest, InitializeNamesTheWrappersOwnEngine) {
  // Both the config's rtcEngine 1234 and the top-level rtcEngine 99 are ignored.
  ASSERT_EQ(call("LocalSpatialAudioEngine_initialize_cf94fbf", R"({"config":{"rtcEngine":1234},"rtcEngine":99})"),
            0);
  EXPECT_EQ(result_, parse(R"({"result":7})"));
  // The config reaching the SDK names the fixture's engine_ itself.
  EXPECT_EQ(engine_.spatial_.configEngine_, static_cast<velmo::rtc::IRtcEngine*>(&engine_));
}

TEST_F(DevicesTest, RemotePositionRecordTakesTheElementsPresent) {
  // The position has only two elements, and no forward vector is given.
  ASSERT_EQ(call("LocalSpatialAudioEngine_updateRemotePosition_adc0909", R"({"uid":3,"posInfo":{"position":[1,2]}})"),
            0);
  // The missing third coordinate becomes 0, and the absent forward vector becomes 0 0 0.
  EXPECT_EQ(engine_.spatial_.calls_, std::vector<std::string>{"updateRemotePosition 3 1 2 0 | 0 0 0"});
}

// Release changes nothing: no query, nothing written, and later calls use
// the interface cached before.
TEST_F(DevicesTest, SpatialReleaseKeepsTheCachedInterface) {
  // The first call queries the engine for the spatial interface and caches it, before release is
  // tried.
  ASSERT_EQ(call("LocalSpatialAudioEngine_clearRemotePositions"), 0);
  ASSERT_EQ(call("LocalSpatialAudioEngine_release"), 0);
  // Release answers no "result" at all.
  EXPECT_TRUE(result_.is_null());
  ASSERT_EQ(call("LocalSpatialAudioEngine_setRemoteAudioAttenuation_74c3e98",
                 R"({"uid":5,"attenuation":0.25,"forceSet":true})"),
            0);
  // One query in all: the call after release reuses the cached interface instead of asking again.
  EXPECT_EQ(engine_.queries_, std::vector<int>{velmo::rtc::LocalSpatialAudioEngine});
  EXPECT_EQ(engine_.spatial_.calls_.back(), "setRemoteAudioAttenuation 5 0.25 1");
  // The SDK's own release was never reached.
  EXPECT_EQ(engine_.spatial_.counts_.sdkReleases, 0);
}

// Every reference the wrapper takes is given back, on the error paths too,
// and the SDK's own release is never called.
TEST_F(DevicesTest, SpatialReferencesBalanceWhenTheWrapperGoes) {
  // Several of these calls carry malformed or missing params: an axisUp of two elements, a count
  // above an empty array, an empty zone object, no params, and a string maxCount.
  call(kSelf, R"({"position":[0,0,0],"axisForward":[0,0,1],"axisRight":[1,0,0],"axisUp":[0,1]})");
  call(kZones, R"({"zones":[],"zoneCount":1})");
  call(kZones, R"({"zones":[{}],"zoneCount":1})");
  call("LocalSpatialAudioEngine_initialize_cf94fbf");
  call("LocalSpatialAudioEngine_setMaxAudioRecvCount_46f8ab7", R"({"maxCount":"x"})");
  // Whatever path each call took, only the one reference cached by the wrapper is still
  // outstanding.
  EXPECT_EQ(engine_.spatial_.counts_.addRefs, engine_.spatial_.counts_.releases + 1) << "the cached reference";
  // Destroying the wrapper gives back the cached reference, so the counts then balance exactly.
  spatial_.reset();
  EXPECT_EQ(engine_.spatial_.counts_.addRefs, engine_.spatial_.counts_.releases);
  EXPECT_EQ(engine_.spatial_.counts_.sdkReleases, 0);
}

}  // namespace
}  // namespace devices_test
