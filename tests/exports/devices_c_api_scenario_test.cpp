// What a C host does with the audio and video devices and local spatial
// audio, through the exported functions only, on the fake SDK: list and pick
// devices, read and set volumes and mutes, run the device tests, move the
// listener and the remote users, set zones; and engines coming and going on
// the process-wide fake engine while another keeps using its wrappers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tovu_call.h"
#include "tovu_json.h"
#include "velmo_tovu.h"

namespace {

using velmo::tovu::json;

struct Answer {
  int code;
  json result;
};

Answer call(void* engine, const char* api, const std::string& params = "", void* raw = nullptr) {
  const tovu_test::CallReply reply = tovu_test::callTovuApi(engine, api, params, raw);
  Answer a{reply.code, json()};
  if (!reply.text.empty()) velmo::tovu::jsonParse(reply.text.data(), reply.text.size(), a.result);
  return a;
}

json parse(const char* text) {
  json out;
  velmo::tovu::jsonParse(text, std::strlen(text), out);
  return out;
}

struct Step {
  const char* api;
  const char* params;
  const char* expected;  // the whole result document
};

// One pass over every family; each step answers 0 with the fake SDK's values.
const Step kSteps[] = {
    {"AudioDeviceManager_enumeratePlaybackDevices", "", R"({"result":[]})"},
    {"AudioDeviceManager_enumerateRecordingDevices", "", R"({"result":[]})"},
    {"AudioDeviceManager_getPlaybackDefaultDevice", "",
     R"({"result":0,"deviceName":"","deviceTypeName":"","deviceId":""})"},
    {"AudioDeviceManager_getRecordingDefaultDevice", "",
     R"({"result":0,"deviceName":"","deviceTypeName":"","deviceId":""})"},
    {"AudioDeviceManager_setPlaybackDevice_4ad5f6e", R"({"deviceId":"speaker-1"})", R"({"result":0})"},
    {"AudioDeviceManager_getPlaybackDevice_73b9872", "", R"({"result":0,"deviceId":""})"},
    {"AudioDeviceManager_setRecordingDevice_4ad5f6e", R"({"deviceId":"mic-1"})", R"({"result":0})"},
    {"AudioDeviceManager_getRecordingDeviceInfo_ed3a96d", "",
     R"({"result":0,"deviceId":"","deviceName":"","deviceTypeName":""})"},
    {"AudioDeviceManager_setRecordingDeviceVolume_46f8ab7", R"({"volume":55})", R"({"result":0})"},
    {"AudioDeviceManager_getRecordingDeviceVolume_915cb25", "", R"({"result":0,"volume":55})"},
    {"AudioDeviceManager_setPlaybackDeviceVolume_46f8ab7", R"({"volume":30})", R"({"result":0})"},
    {"AudioDeviceManager_getPlaybackDeviceVolume_915cb25", "", R"({"result":0,"volume":0})"},
    {"AudioDeviceManager_setPlaybackDeviceMute_5039d15", R"({"mute":true})", R"({"result":0})"},
    {"AudioDeviceManager_getPlaybackDeviceMute_d942327", "", R"({"result":0,"mute":false})"},
    {"AudioDeviceManager_startPlaybackDeviceTest_3a2037f", R"({"testAudioFilePath":"/tmp/tone.wav"})",
     R"({"result":0})"},
    {"AudioDeviceManager_stopPlaybackDeviceTest", "", R"({"result":0})"},
    {"AudioDeviceManager_startRecordingDeviceTest_46f8ab7", R"({"indicationInterval":200})", R"({"result":0})"},
    {"AudioDeviceManager_stopRecordingDeviceTest", "", R"({"result":0})"},
    {"AudioDeviceManager_startAudioDeviceLoopbackTest_46f8ab7", R"({"indicationInterval":200})", R"({"result":0})"},
    {"AudioDeviceManager_stopAudioDeviceLoopbackTest", "", R"({"result":0})"},
    {"AudioDeviceManager_followSystemPlaybackDevice_5039d15", R"({"enable":true})", R"({"result":0})"},
    {"VideoDeviceManager_enumerateVideoDevices", "", R"({"result":[]})"},
    {"VideoDeviceManager_setDevice_4ad5f6e", R"({"deviceIdUTF8":"cam-0"})", R"({"result":0})"},
    {"VideoDeviceManager_getDevice_73b9872", "", R"({"result":0,"deviceIdUTF8":""})"},
    {"VideoDeviceManager_getCapability_ddeefdd", R"({"deviceIdUTF8":"cam-0","deviceCapabilityNumber":0})",
     R"({"result":0,"capability":{"width":960,"height":540,"fps":15}})"},
    {"VideoDeviceManager_startDeviceTest_a55f55f", R"({"hwnd":4096})", R"({"result":0})"},
    {"VideoDeviceManager_stopDeviceTest", "", R"({"result":0})"},
    {"LocalSpatialAudioEngine_initialize_cf94fbf", "", R"({"result":0})"},
    {"LocalSpatialAudioEngine_updateSelfPosition_9c9930f",
     R"({"position":[0,0,0],"axisForward":[0,0,1],"axisRight":[1,0,0],"axisUp":[0,1,0]})", R"({"result":0})"},
    {"LocalSpatialAudioEngine_updateSelfPositionEx_502183a",
     R"({"position":[0,0,0],"axisForward":[0,0,1],"axisRight":[1,0,0],"axisUp":[0,1,0],
         "connection":{"channelId":"room","localUid":1}})",
     R"({"result":0})"},
    {"LocalSpatialAudioEngine_updateRemotePosition_adc0909",
     R"({"uid":7,"posInfo":{"position":[1,0,0],"forward":[0,0,1]}})", R"({"result":0})"},
    {"LocalSpatialAudioEngine_setZones_414a27e",
     R"({"zones":[{"zoneSetId":1,"position":[0,0,0],"forwardLength":2}],"zoneCount":1})", R"({"result":0})"},
    {"LocalSpatialAudioEngine_setZones_414a27e", R"({"zones":[],"zoneCount":1})", R"({"result":4})"},
    {"LocalSpatialAudioEngine_setRemoteAudioAttenuation_74c3e98", R"({"uid":7,"attenuation":0.5,"forceSet":true})",
     R"({"result":0})"},
    {"LocalSpatialAudioEngine_muteRemoteAudioStream_dbdc15a", R"({"uid":7,"mute":true})", R"({"result":0})"},
    {"LocalSpatialAudioEngine_setParameters_3a2037f", R"({"params":"{}"})", R"({"result":0})"},
    {"LocalSpatialAudioEngine_removeRemotePosition_c8d091a", R"({"uid":7})", R"({"result":0})"},
    {"LocalSpatialAudioEngine_clearRemotePositions", "", R"({"result":0})"},
    {"LocalSpatialAudioEngine_release", "", "null"},
};

void runSteps(void* engine) {
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.api);
    const Answer a = call(engine, s.api, s.params);
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.result, parse(s.expected)) << a.result.dump();
  }
}

TEST(DevicesCApi, EveryFamilyAnswersOnTheFakeSdk) {
  void* engine = CreateTovuApiEngine(nullptr);
  ASSERT_NE(engine, nullptr);
  runSteps(engine);
  // The window handle can also come as the call's raw buffer.
  int window = 0;
  EXPECT_EQ(call(engine, "VideoDeviceManager_startDeviceTest_a55f55f", "{}", &window).code, 0);
  // Names that are not supported, and only those, answer -4.
  EXPECT_EQ(call(engine, "AudioDeviceManager_release").code, TOVU_ERR_NOT_SUPPORTED);
  EXPECT_EQ(call(engine, "VideoDeviceManager_release").code, TOVU_ERR_NOT_SUPPORTED);
  DestroyTovuApiEngine(engine);
}

// API engines share the process-wide fake engine; each one's wrappers keep
// their interfaces valid while others come and go, in either order.
TEST(DevicesCApi, InterfacesStayValidWhileOtherEnginesComeAndGo) {
  void* first = CreateTovuApiEngine(nullptr);
  runSteps(first);
  for (int i = 0; i < 3; ++i) {
    void* other = CreateTovuApiEngine(nullptr);
    runSteps(other);
    DestroyTovuApiEngine(other);
    runSteps(first);
  }
  void* last = CreateTovuApiEngine(nullptr);
  runSteps(last);
  DestroyTovuApiEngine(first);
  runSteps(last);
  DestroyTovuApiEngine(last);
}

}  // namespace
