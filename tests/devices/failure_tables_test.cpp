// The failure tables of the three device-side wrappers, one row per
// situation: no SDK engine, a failed interface query (its code and its log
// line), bad keys, and the names that are not supported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices_fixture.h"
#include "velmo_tovu.h"

namespace devices_test {
namespace {

// NoEngine builds the wrappers without an SDK engine; QueryFails keeps the engine but makes every
// interface query answer kQueryCode without handing anything out; Ready leaves the doubles
// reachable.
enum class Setup { NoEngine, QueryFails, Ready };

// Any nonzero code serves; it reappears as "ret: 3" in the log line and as "result":3 wherever the
// wrapper reports it.
constexpr int kQueryCode = 3;

// One row: which wrapper API is called, in which setup and with which JSON parameters, and the
// return code, result document and log line it must produce.
struct FailureCase {
  const char* name;
  Setup setup;
  const char* api;
  const char* params;
  int code;
  const char* result;  // "" when the result document stays untouched
  const char* log;     // "" when the wrapper writes no line
};

// Uses the fixture as it is; build and queryCode_ set it up for each row.
class FailureTable : public DevicesTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTable, AnswersCodeResultAndLogLine) {
  const FailureCase& c = GetParam();
  LogCapture log;
  // build replaces the wrappers that the fixture made, so the NoEngine rows run on wrappers that
  // never had an engine.
  build(c.setup != Setup::NoEngine);
  // Set after build and before the call, so the first query the wrapper makes already fails.
  if (c.setup == Setup::QueryFails) engine_.queryCode_ = kQueryCode;

  // The call helper routes by the API's prefix to the wrapper under test.
  EXPECT_EQ(call(c.api, c.params), c.code);
  // parse("") gives an empty json, so a row with no result demands that the wrapper left result_
  // as the call helper reset it.
  EXPECT_EQ(result_, parse(c.result)) << result_.dump();
  const std::vector<std::string> lines = log.lines();
  if (c.log[0] == '\0') {
    // The message is streamed only when the check fails, so front() is reached only when there is
    // at least one line to show.
    EXPECT_TRUE(lines.empty()) << lines.front();
  } else {
    // Exactly one line, matched as level letter and message, for example "E rtc engine is not
    // initialized".
    EXPECT_EQ(lines, std::vector<std::string>{c.log});
  }
  // Nothing failed that reached the SDK's device collections or spatial calls.
  EXPECT_TRUE(engine_.audio_.handedOut_.empty());
  EXPECT_TRUE(engine_.video_.handedOut_.empty());
  EXPECT_TRUE(engine_.spatial_.calls_.empty());
}

// With no engine, every API except the release names answers TOVU_ERR_NOT_AVAILABLE with one error
// line and an untouched result. A failed query returns 0 and puts its code in the result, or an
// empty array for the lists. A missing key, or a value of the wrong type or length, answers
// TOVU_ERR_INVALID_PARAMS with no line. The audio and video release names answer
// TOVU_ERR_NOT_SUPPORTED even with an engine, while the spatial one answers 0 without one.
const FailureCase kFailures[] = {
    // Audio device manager.
    {"AudioListNoEngine", Setup::NoEngine, "AudioDeviceManager_enumeratePlaybackDevices", "", TOVU_ERR_NOT_AVAILABLE,
     "", "E rtc engine is not initialized"},
    {"AudioDefaultNoEngine", Setup::NoEngine, "AudioDeviceManager_getRecordingDefaultDevice", "",
     TOVU_ERR_NOT_AVAILABLE, "", "E rtc engine is not initialized"},
    {"AudioGeneratedNoEngine", Setup::NoEngine, "AudioDeviceManager_setPlaybackDeviceVolume_46f8ab7",
     R"({"volume":3})", TOVU_ERR_NOT_AVAILABLE, "", "E rtc engine is not initialized"},
    {"AudioReleaseNoEngine", Setup::NoEngine, "AudioDeviceManager_release", "", TOVU_ERR_NOT_SUPPORTED, "", ""},
    {"AudioPlaybackListQueryFails", Setup::QueryFails, "AudioDeviceManager_enumeratePlaybackDevices", "", 0,
     R"({"result":[]})", "E queryInterface(1) failed, ret: 3"},
    {"AudioRecordingListQueryFails", Setup::QueryFails, "AudioDeviceManager_enumerateRecordingDevices", "", 0,
     R"({"result":[]})", "E queryInterface(1) failed, ret: 3"},
    {"AudioDefaultQueryFails", Setup::QueryFails, "AudioDeviceManager_getPlaybackDefaultDevice", "", 0,
     R"({"result":3})", "E queryInterface(1) failed, ret: 3"},
    {"AudioGeneratedQueryFails", Setup::QueryFails, "AudioDeviceManager_setRecordingDevice_4ad5f6e", "", 0,
     R"({"result":3})", "E queryInterface(1) failed, ret: 3"},
    {"AudioMuteAsNumber", Setup::Ready, "AudioDeviceManager_setPlaybackDeviceMute_5039d15", R"({"mute":1})",
     TOVU_ERR_INVALID_PARAMS, "", ""},
    {"AudioDeviceIdAsNumber", Setup::Ready, "AudioDeviceManager_setPlaybackDevice_4ad5f6e", R"({"deviceId":5})",
     TOVU_ERR_INVALID_PARAMS, "", ""},
    {"AudioVolumeMissing", Setup::Ready, "AudioDeviceManager_setRecordingDeviceVolume_46f8ab7", "{}",
     TOVU_ERR_INVALID_PARAMS, "", ""},
    {"AudioRelease", Setup::Ready, "AudioDeviceManager_release", "", TOVU_ERR_NOT_SUPPORTED, "", ""},

    // Video device manager.
    {"VideoListNoEngine", Setup::NoEngine, "VideoDeviceManager_enumerateVideoDevices", "", TOVU_ERR_NOT_AVAILABLE,
     "", "E rtc engine is not initialized"},
    {"VideoDeviceTestNoEngine", Setup::NoEngine, "VideoDeviceManager_startDeviceTest_a55f55f", R"({"hwnd":64})",
     TOVU_ERR_NOT_AVAILABLE, "", "E rtc engine is not initialized"},
    {"VideoGeneratedNoEngine", Setup::NoEngine, "VideoDeviceManager_getDevice_73b9872", "", TOVU_ERR_NOT_AVAILABLE,
     "", "E rtc engine is not initialized"},
    {"VideoReleaseNoEngine", Setup::NoEngine, "VideoDeviceManager_release", "", TOVU_ERR_NOT_SUPPORTED, "", ""},
    {"VideoListQueryFails", Setup::QueryFails, "VideoDeviceManager_enumerateVideoDevices", "", 0,
     R"({"result":[]})", "E queryInterface(2) failed, ret: 3"},
    {"VideoDeviceTestQueryFails", Setup::QueryFails, "VideoDeviceManager_startDeviceTest_a55f55f", "", 0,
     R"({"result":3})", "E queryInterface(2) failed, ret: 3"},
    {"VideoGeneratedQueryFails", Setup::QueryFails, "VideoDeviceManager_getCapability_ddeefdd", "", 0,
     R"({"result":3})", "E queryInterface(2) failed, ret: 3"},
    {"VideoDeviceTestWithoutWindow", Setup::Ready, "VideoDeviceManager_startDeviceTest_a55f55f", "{}",
     TOVU_ERR_INVALID_PARAMS, "", ""},
    {"VideoDeviceTestWindowAsText", Setup::Ready, "VideoDeviceManager_startDeviceTest_a55f55f", R"({"hwnd":"64"})",
     TOVU_ERR_INVALID_PARAMS, "", ""},
    {"VideoDeviceIdAsNumber", Setup::Ready, "VideoDeviceManager_setDevice_4ad5f6e", R"({"deviceIdUTF8":5})",
     TOVU_ERR_INVALID_PARAMS, "", ""},
    {"VideoRelease", Setup::Ready, "VideoDeviceManager_release", "", TOVU_ERR_NOT_SUPPORTED, "", ""},

    // Local spatial audio.
    {"SpatialPositionNoEngine", Setup::NoEngine, "LocalSpatialAudioEngine_updateSelfPosition_9c9930f", "",
     TOVU_ERR_NOT_AVAILABLE, "", "E rtc engine is not initialized"},
    {"SpatialZonesNoEngine", Setup::NoEngine, "LocalSpatialAudioEngine_setZones_414a27e", "", TOVU_ERR_NOT_AVAILABLE,
     "", "E rtc engine is not initialized"},
    {"SpatialInitializeNoEngine", Setup::NoEngine, "LocalSpatialAudioEngine_initialize_cf94fbf", "",
     TOVU_ERR_NOT_AVAILABLE, "", "E rtc engine is not initialized"},
    {"SpatialGeneratedNoEngine", Setup::NoEngine, "LocalSpatialAudioEngine_setMaxAudioRecvCount_46f8ab7",
     R"({"maxCount":2})", TOVU_ERR_NOT_AVAILABLE, "", "E rtc engine is not initialized"},
    {"SpatialReleaseNoEngine", Setup::NoEngine, "LocalSpatialAudioEngine_release", "", 0, "", ""},
    {"SpatialZonesQueryFails", Setup::QueryFails, "LocalSpatialAudioEngine_setZones_414a27e", "", 0,
     R"({"result":3})", "E queryInterface(11) failed, ret: 3"},
    {"SpatialPositionExQueryFails", Setup::QueryFails, "LocalSpatialAudioEngine_updateSelfPositionEx_502183a", "",
     0, R"({"result":3})", "E queryInterface(11) failed, ret: 3"},
    {"SpatialGeneratedQueryFails", Setup::QueryFails, "LocalSpatialAudioEngine_clearRemotePositions", "", 0,
     R"({"result":3})", "E queryInterface(11) failed, ret: 3"},
    {"SpatialAxisOfTwo", Setup::Ready, "LocalSpatialAudioEngine_updateSelfPosition_9c9930f",
     R"({"position":[0,0,0],"axisForward":[0,0,1],"axisRight":[1,0,0],"axisUp":[0,1]})", TOVU_ERR_INVALID_PARAMS,
     "", ""},
    {"SpatialAxisOfFour", Setup::Ready, "LocalSpatialAudioEngine_updateSelfPosition_9c9930f",
     R"({"position":[0,0,0,0],"axisForward":[0,0,1],"axisRight":[1,0,0],"axisUp":[0,1,0]})",
     TOVU_ERR_INVALID_PARAMS, "", ""},
    {"SpatialPositionWithText", Setup::Ready, "LocalSpatialAudioEngine_updateSelfPosition_9c9930f",
     R"({"position":[1,2,"3"],"axisForward":[0,0,1],"axisRight":[1,0,0],"axisUp":[0,1,0]})",
     TOVU_ERR_INVALID_PARAMS, "", ""},
    {"SpatialPositionWithNull", Setup::Ready, "LocalSpatialAudioEngine_updateSelfPosition_9c9930f",
     R"({"position":[1,2,null],"axisForward":[0,0,1],"axisRight":[1,0,0],"axisUp":[0,1,0]})",
     TOVU_ERR_INVALID_PARAMS, "", ""},
    {"SpatialPositionExWithoutConnection", Setup::Ready, "LocalSpatialAudioEngine_updateSelfPositionEx_502183a",
     R"({"position":[0,0,0],"axisForward":[0,0,1],"axisRight":[1,0,0],"axisUp":[0,1,0]})",
     TOVU_ERR_INVALID_PARAMS, "", ""},
    {"SpatialZonesNotAnArray", Setup::Ready, "LocalSpatialAudioEngine_setZones_414a27e",
     R"({"zones":{},"zoneCount":1})", TOVU_ERR_INVALID_PARAMS, "", ""},
    {"SpatialZoneCountMissing", Setup::Ready, "LocalSpatialAudioEngine_setZones_414a27e", R"({"zones":[{}]})",
     TOVU_ERR_INVALID_PARAMS, "", ""},
    {"SpatialZoneCountAsText", Setup::Ready, "LocalSpatialAudioEngine_setZones_414a27e",
     R"({"zones":[{}],"zoneCount":"1"})", TOVU_ERR_INVALID_PARAMS, "", ""},
    {"SpatialForceSetAsNumber", Setup::Ready, "LocalSpatialAudioEngine_setRemoteAudioAttenuation_74c3e98",
     R"({"uid":1,"attenuation":0.5,"forceSet":0})", TOVU_ERR_INVALID_PARAMS, "", ""},
};

// Each row becomes a test named after its name field, so a failure points straight at its row.
INSTANTIATE_TEST_SUITE_P(Rows, FailureTable, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// Picks the ten QueryFails rows, from audio, video and spatial alike, for the retry test below.
std::vector<FailureCase> failedQueries() {
  std::vector<FailureCase> out;
  for (const FailureCase& c : kFailures) {
    if (c.setup == Setup::QueryFails) out.push_back(c);
  }
  return out;
}

class FailedQuery : public DevicesTest, public ::testing::WithParamInterface<FailureCase> {};

// A failed query is not remembered. Each call asks again, so two failing calls make two queries.
// Once a query succeeds its interface is kept, so of the last two calls only the first queries,
// which leaves three queries in all.
TEST_P(FailedQuery, IsAskedAgainOnTheNextCallUntilOneSucceeds) {
  const FailureCase& c = GetParam();
  engine_.queryCode_ = kQueryCode;
  // Return codes are ignored here; only the queries the engine counted matter.
  call(c.api, c.params);
  call(c.api, c.params);
  ASSERT_EQ(engine_.queries_.size(), 2u);
  // Clearing the code lets the next query hand out the double; whatever the call then answers, the
  // query itself has succeeded.
  engine_.queryCode_ = 0;
  call(c.api, c.params);
  call(c.api, c.params);
  EXPECT_EQ(engine_.queries_.size(), 3u) << "a successful query is not repeated";
}

INSTANTIATE_TEST_SUITE_P(Rows, FailedQuery, ::testing::ValuesIn(failedQueries()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// A collection the SDK does not give: -1, nothing written.
struct NoCollectionCase {
  // The API to call with no parameters on the fixture's wrappers, whose managers have no
  // collection prepared.
  const char* api;
  // The single expected line, or "" when the wrapper writes none.
  const char* log;
};

class NoCollection : public DevicesTest, public ::testing::WithParamInterface<NoCollectionCase> {};

// The manager doubles hand out null when no collection was set, and the wrapper turns that into
// TOVU_ERR_FAILED without writing a result.
TEST_P(NoCollection, AnswersFailedWithNothingWritten) {
  LogCapture log;
  EXPECT_EQ(call(GetParam().api), TOVU_ERR_FAILED);
  // Null rather than an empty array: a missing collection counts as a failure, not as an empty
  // list.
  EXPECT_TRUE(result_.is_null()) << result_.dump();
  const std::vector<std::string> lines = log.lines();
  if (GetParam().log[0] == '\0') {
    EXPECT_TRUE(lines.empty());
  } else {
    EXPECT_EQ(lines, std::vector<std::string>{GetParam().log});
  }
}

// All four audio APIs, lists and defaults alike, log "error code: -1" for the missing collection;
// the video list answers with the same code but logs nothing.
INSTANTIATE_TEST_SUITE_P(Apis, NoCollection,
                         ::testing::Values(NoCollectionCase{"AudioDeviceManager_enumeratePlaybackDevices",
                                                            "E error code: -1"},
                                           NoCollectionCase{"AudioDeviceManager_enumerateRecordingDevices",
                                                            "E error code: -1"},
                                           NoCollectionCase{"AudioDeviceManager_getPlaybackDefaultDevice",
                                                            "E error code: -1"},
                                           NoCollectionCase{"AudioDeviceManager_getRecordingDefaultDevice",
                                                            "E error code: -1"},
                                           NoCollectionCase{"VideoDeviceManager_enumerateVideoDevices", ""}));

}  // namespace
}  // namespace devices_test
