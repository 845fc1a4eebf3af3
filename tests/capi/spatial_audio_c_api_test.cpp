// What the spatial audio functions do beyond the common shape: zones and
// their lines, connections built from the arguments, null channel ids.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capi_log_capture.h"
#include "capi_test_doubles.h"
#include "velmo_tovu_high_performance.h"

namespace tovu_capi_test {
namespace {

// The C functions take the engine as an untyped handle. An IRtcEngine pointer converts implicitly
// to void*.
void* asEngine(velmo::rtc::IRtcEngine* engine) { return engine; }

// Every field is derived from id so each zone logs a distinct line. For example, zone(2) gives
// position 2,2.5,3, forward 3,3.5,4, right 4,4.5,5 and up 5,5.5,6; the lengths and attenuation are
// the same for all zones.
SpatialAudioZone zone(int id) {
  SpatialAudioZone z;
  z.zoneSetId = id;
  for (int i = 0; i < 3; ++i) {
    z.position[i] = id + 0.5f * i;
    z.forward[i] = id + 1.0f + 0.5f * i;
    z.right[i] = id + 2.0f + 0.5f * i;
    z.up[i] = id + 3.0f + 0.5f * i;
  }
  z.forwardLength = 1.5f;
  z.rightLength = 2.5f;
  z.upLength = 3.5f;
  z.audioAttenuation = 0.25f;
  return z;
}

// The log has one count line and then one line per zone, in array order. The SDK call is wrapped
// by AddRef and Release.
TEST(SpatialAudioSetZones, LogsEveryZoneAndHandsTheHostArrayToTheSdk) {
  LogCapture log(1);
  DoubleRtcEngine engine;
  SpatialAudioZone zones[3] = {zone(1), zone(2), zone(3)};

  EXPECT_EQ(ILocalSpatialAudioEngine_SetZones(asEngine(&engine), zones, 3), 0);

  // The array decays to a pointer here, so this checks that the SDK got the caller's array itself,
  // not equal contents.
  EXPECT_EQ(engine.spatial_.zones_, zones);
  EXPECT_EQ(engine.log_.calls_, (std::vector<std::string>{"AddRef", "setZones(3)", "Release"}));
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "hight performance:ILocalSpatialAudioEngine_SetZones,zoneCount:3",
                "zoneSetId:1,position:1,1.5,2,forward:2,2.5,3,right:3,3.5,4,up:4,4.5,5,forwardLength:1.5,"
                "rightLength:2.5,upLength:3.5,audioAttenuation:0.25",
                "zoneSetId:2,position:2,2.5,3,forward:3,3.5,4,right:4,4.5,5,up:5,5.5,6,forwardLength:1.5,"
                "rightLength:2.5,upLength:3.5,audioAttenuation:0.25",
                "zoneSetId:3,position:3,3.5,4,forward:4,4.5,5,right:5,5.5,6,up:6,6.5,7,forwardLength:1.5,"
                "rightLength:2.5,upLength:3.5,audioAttenuation:0.25",
            }));
}

// A null array with a nonzero count is refused before the engine is queried, called or logged.
TEST(SpatialAudioSetZones, NullArrayWithZonesIsRefusedBeforeAnything) {
  LogCapture log(1);
  DoubleRtcEngine engine;

  EXPECT_EQ(ILocalSpatialAudioEngine_SetZones(asEngine(&engine), nullptr, 3), TOVU_ERR_INVALID_PARAMS);

  EXPECT_TRUE(engine.queries_.empty());
  EXPECT_TRUE(engine.log_.calls_.empty());
  EXPECT_TRUE(log.messages().empty());
}

// The array still reaches the SDK, but with a count of 0 none of its zones are logged.
TEST(SpatialAudioSetZones, ZeroZonesWritesOnlyTheCountLine) {
  LogCapture log(1);
  DoubleRtcEngine engine;
  SpatialAudioZone zones[1] = {zone(1)};

  EXPECT_EQ(ILocalSpatialAudioEngine_SetZones(asEngine(&engine), zones, 0), 0);

  EXPECT_EQ(engine.spatial_.zones_, zones);
  EXPECT_EQ(engine.log_.calls_, (std::vector<std::string>{"AddRef", "setZones(0)", "Release"}));
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"hight performance:ILocalSpatialAudioEngine_SetZones,zoneCount:0"});
}

// A null channel id reaches the SDK as null and is logged as empty text.
struct NullChannelCase {
  // Also used as the generated test's name suffix.
  const char* name;
  // Calls one C function with a null channel id and 3 as the connection's other argument.
  int32_t (*invoke)(void* engine);
  // How the engine records the call, with <null> for the missing id.
  const char* sdkCall;
  // The single expected log line, including each function's own labels.
  const char* line;
};

const NullChannelCase kNullChannelCases[] = {
    {"ClearRemotePositionsEx", [](void* e) { return ILocalSpatialAudioEngine_ClearRemotePositionsEx(e, nullptr, 3); },
     "clearRemotePositionsEx(<null>/3)",
     "hight performance:ILocalSpatialAudioEngine_ClearRemotePositionsEx:connection:,3"},
    {"RemoveRemotePositionEx",
     [](void* e) { return ILocalSpatialAudioEngine_RemoveRemotePositionEx(e, 8, nullptr, 3); },
     "removeRemotePositionEx(8,<null>/3)",
     "hight performance:ILocalSpatialAudioEngine_RemoveRemotePositionEx,uid:8,connection:,3"},
    {"UpdateRemotePositionEx",
     [](void* e) {
       // uid 8, a position of 0.5 on each axis and a forward of 1.5 on each axis.
       return ILocalSpatialAudioEngine_UpdateRemotePositionEx(e, 8, 0.5f, 0.5f, 0.5f, 1.5f, 1.5f, 1.5f, nullptr, 3);
     },
     "updateRemotePositionEx(8,[0.5 0.5 0.5][1.5 1.5 1.5],<null>/3)",
     "hight performance:ILocalSpatialAudioEngine_UpdateRemotePositionEx,uid:8,position:0.5,0.5,0.5,"
     "forward:1.5,1.5,1.5,connection:,3"},
    {"UpdateSelfPositionEx",
     [](void* e) {
       // The position, then the forward, right and up axes, each with one value on all three
       // components.
       return ILocalSpatialAudioEngine_UpdateSelfPositionEx(e, 0.5f, 0.5f, 0.5f, 1.5f, 1.5f, 1.5f, 2.5f, 2.5f, 2.5f,
                                                            3.5f, 3.5f, 3.5f, nullptr, 3);
     },
     "updateSelfPositionEx([0.5 0.5 0.5],[1.5 1.5 1.5],[2.5 2.5 2.5],[3.5 3.5 3.5],<null>/3)",
     "hight performance:ILocalSpatialAudioEngine_UpdateSelfPositionEx,position:0.5,0.5,0.5,axisForward:1.5,1.5,1.5,"
     "axisRight:2.5,2.5,2.5,axisUp:3.5,3.5,3.5,Rtcconnection:,3"},
};

class SpatialAudioNullChannel : public ::testing::TestWithParam<NullChannelCase> {};

// Each case returns 0, makes exactly one SDK call between AddRef and Release, and writes exactly
// one log line.
TEST_P(SpatialAudioNullChannel, PassesNullOnAndLogsItEmpty) {
  const NullChannelCase& c = GetParam();
  LogCapture log(1);
  DoubleRtcEngine engine;

  EXPECT_EQ(c.invoke(asEngine(&engine)), 0);

  EXPECT_EQ(engine.log_.calls_, (std::vector<std::string>{"AddRef", c.sdkCall, "Release"}));
  EXPECT_EQ(log.messages(), std::vector<std::string>{c.line});
}

// Test names come from the case names, which must therefore be unique identifiers.
INSTANTIATE_TEST_SUITE_P(ConnectionFunctions, SpatialAudioNullChannel, ::testing::ValuesIn(kNullChannelCases),
                         [](const ::testing::TestParamInfo<NullChannelCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tovu_capi_test
