// Every API name the engine wrapper registers itself: it answers, and each
// of its required keys, left out, makes it answer -2 with nothing written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_test_support.h"
#include "tovu_logger.h"

namespace {

using namespace tovu_engine_test;
using velmo::tovu::rtc::IRtcEngineWrapper;

// One API name checked by `HandRows`.
struct Row {
  const char* name;
  const char* params;  // typical values
  // Keys that are removed one at a time; each removal must give -2 and no SDK call.
  std::vector<const char*> required;
  int code;  // answer to the typical values
};

// A JSON fragment giving "event" the address number 4096, used by the handler and observer rows.
const char* kHandler = R"("event":4096)";

// `Row` keeps only `const char*`, so the two composed strings are static to keep their `c_str()`
// pointers valid after this function returns. Rows whose code is -4 are expected to answer with a
// null result.
std::vector<Row> rows() {
  const std::string h = kHandler;
  static const std::string handlerOnly = "{" + h + "}";
  static const std::string encoded = "{" + h + R"(,"config":{}})";
  return {
      {"RtcEngine_getNativeHandle", "{}", {}, 0},
      {"RtcEngine_initialize_0320339", R"({"context":{}})", {"context"}, 0},
      {"RtcEngine_queryInterface_257d192", "{}", {}, -4},
      {"RtcEngine_release", "{}", {}, 0},
      {"RtcEngine_registerEventHandler_5fc0465", handlerOnly.c_str(), {"event"}, 0},
      {"RtcEngine_unregisterEventHandler_5fc0465", handlerOnly.c_str(), {"event"}, 0},
      {"RtcEngine_setAppType", R"({"appType":0})", {"appType"}, 0},
      {"RtcEngine_queryCodecCapability_ddf4f31", R"({"size":2})", {}, 0},
      {"RtcEngine_setSubscribeAudioBlocklist_2d31fd5", R"({"uidNumber":1,"uidList":[1]})", {"uidNumber", "uidList"}, 0},
      {"RtcEngine_setSubscribeAudioAllowlist_2d31fd5", R"({"uidNumber":1,"uidList":[1]})", {"uidNumber", "uidList"}, 0},
      {"RtcEngine_setSubscribeVideoBlocklist_2d31fd5", R"({"uidNumber":1,"uidList":[1]})", {"uidNumber", "uidList"}, 0},
      {"RtcEngine_setSubscribeVideoAllowlist_2d31fd5", R"({"uidNumber":1,"uidList":[1]})", {"uidNumber", "uidList"}, 0},
      {"RtcEngine_setLogFile_3a2037f", R"({"filePath":""})", {"filePath"}, 0},
      {"RtcEngine_setLogLevel_f125d83", R"({"level":1})", {"level"}, 0},
      {"RtcEngine_setLogFileSize_2626ac7", R"({"fileSizeInKBytes":0})", {"fileSizeInKBytes"}, 0},
      {"RtcEngine_setRecordingAudioFrameParameters_bd46d1d",
       R"({"sampleRate":1,"channel":1,"mode":0,"samplesPerCall":1})",
       {"sampleRate", "channel", "mode", "samplesPerCall"},
       0},
      {"RtcEngine_setPlaybackAudioFrameParameters_bd46d1d",
       R"({"sampleRate":1,"channel":1,"mode":0,"samplesPerCall":1})",
       {"sampleRate", "channel", "mode", "samplesPerCall"},
       0},
      {"RtcEngine_setMixedAudioFrameParameters_ee7e270", R"({"sampleRate":1,"channel":1,"samplesPerCall":1})",
       {"sampleRate", "channel", "samplesPerCall"},
       0},
      {"RtcEngine_setEarMonitoringAudioFrameParameters_bd46d1d",
       R"({"sampleRate":1,"channel":1,"mode":0,"samplesPerCall":1})",
       {"sampleRate", "channel", "mode", "samplesPerCall"},
       0},
      {"RtcEngine_getScreenCaptureSources_f3e02cb",
       R"({"thumbSize":{"width":1,"height":1},"iconSize":{"width":1,"height":1},"includeScreen":false})",
       {"thumbSize", "iconSize", "includeScreen"},
       0},
      {"RtcEngine_releaseScreenCaptureSources", R"({"sources":0})", {"sources"}, 0},
      {"RtcEngine_unregisterAudioEncodedFrameObserver", handlerOnly.c_str(), {"event"}, 0},
      {"RtcEngine_setHighPriorityUserList_ab88726", R"({"uidNum":1,"uidList":[1],"option":0})",
       {"uidNum", "uidList", "option"},
       0},
      {"RtcEngine_getExtensionProperty_18768d4", R"({"provider":"p","extension":"e","extensionInfo":{},"key":"k"})",
       {"provider", "extension", "extensionInfo", "key"},
       0},
      {"RtcEngine_getExtensionProperty_38c9723", R"({"provider":"p","extension":"e","key":"k"})",
       {"provider", "extension", "key"},
       0},
      {"RtcEngine_joinChannelWithUserAccountEx_268b977", R"({"channelId":"c","userAccount":"u","options":{}})",
       {"channelId", "userAccount", "options"},
       0},
      {"RtcEngine_startDirectCdnStreaming_ed8d77b", R"({"publishUrl":"u","options":{}})", {"publishUrl", "options"}, 0},
      {"RtcEngine_getNtpWallTimeInMs", "{}", {}, 0},
      {"RtcEngine_sendAudioMetadata_878f309", R"({"metadata":1,"length":1})", {"length"}, 0},
      {"RtcEngine_setParameters_3a2037f", R"({"parameters":"{}"})", {"parameters"}, 0},
      {"RtcEngine_sendMetaData", R"({"metadata":{},"source_type":0})", {"metadata", "source_type"}, 0},
      {"RtcEngine_setMaxMetadataSize", R"({"size":512})", {"size"}, 0},
      {"RtcEngine_joinChannel_f097389", R"({"channelId":"c","uid":1})", {"channelId", "uid"}, 0},
      {"RtcEngine_joinChannel_cdbb747", R"({"channelId":"c","uid":1,"options":{}})", {"channelId", "uid", "options"},
       0},
      {"RtcEngine_sendStreamMessage_8715a45", R"({"streamId":1,"data":1,"length":1})", {"streamId", "data", "length"},
       0},
      {"RtcEngine_preloadChannel_a0779eb", R"({"channelId":"c","uid":1})", {"channelId", "uid"}, 0},
      {"RtcEngine_preloadChannelWithUserAccount_0e4f59e", R"({"channelId":"c","userAccount":"u"})",
       {"channelId", "userAccount"},
       0},
      {"RtcEngine_registerAudioSpectrumObserver_0406ea7", handlerOnly.c_str(), {"event"}, 0},
      {"RtcEngine_unregisterAudioSpectrumObserver_0406ea7", handlerOnly.c_str(), {"event"}, 0},
      {"RtcEngine_registerMediaMetadataObserver_8701fec", handlerOnly.c_str(), {"event"}, 0},
      {"RtcEngine_unregisterMediaMetadataObserver_8701fec", handlerOnly.c_str(), {"event"}, 0},
      {"RtcEngine_registerAudioEncodedFrameObserver_ed4a177", encoded.c_str(), {"event", "config"}, 0},
      {"RtcEngine_createMediaRecorder_f779617", "{}", {}, -4},
      {"RtcEngine_destroyMediaRecorder_95cdef5", "{}", {}, -4},
      {"RtcEngine_createMediaPlayer", "{}", {}, -4},
      {"RtcEngine_destroyMediaPlayer_328a49b", "{}", {}, -4},
      {"RtcEngine_registerPacketObserver_f8b44dd", "{}", {}, -4},
      {"RtcEngine_queryCameraFocalLengthCapability_2dee6af", "{}", {}, -4},
      {"RtcEngine_setExternalMediaProjection_f337cbf", "{}", {}, -4},
      {"RtcEngine_joinChannelWithUserAccount_0e4f59e", R"({"channelId":"c","userAccount":"u"})",
       {"channelId", "userAccount"},
       0},
      {"RtcEngine_joinChannelWithUserAccount_4685af9", R"({"channelId":"c","userAccount":"u","options":{}})",
       {"channelId", "userAccount", "options"},
       0},
      {"RtcEngine_leaveChannel", "{}", {}, 0},
      {"RtcEngine_leaveChannel_2c0e3aa", R"({"options":{}})", {"options"}, 0},
      {"RtcEngine_startPreview", "{}", {}, 0},
      {"RtcEngine_startPreview_4fd718e", R"({"sourceType":0})", {"sourceType"}, 0},
      {"RtcEngine_stopPreview", "{}", {}, 0},
      {"RtcEngine_stopPreview_4fd718e", R"({"sourceType":0})", {"sourceType"}, 0},
  };
}

// The logger is process-wide, so each row resets the level to 2 and the file size to 5 MB to keep
// an `initialize` row from changing later tests.
class HandRows : public ::testing::TestWithParam<Row> {
 protected:
  // initialize applies the context's log settings to the process's logger.
  void TearDown() override {
    velmo::tovu::setLogLevel(2);
    velmo::tovu::setLogMaxFileSize(5 * 1024 * 1024);
  }
};

// A fresh engine and wrapper per row, so call counts and state never carry across rows.
TEST_P(HandRows, AnswersTypicalValuesAndRefusesEachMissingKey) {
  RecordingEngine engine;
  IRtcEngineWrapper wrapper(&engine, testLater());
  const json typical = json::parse(GetParam().params);
  const Answer a = callApi(wrapper, GetParam().name, typical);
  EXPECT_EQ(a.code, GetParam().code);
  // Code 0 means the SDK was reached and its return is in "result"; any other code comes with a
  // null result.
  if (GetParam().code == 0) {
    ASSERT_TRUE(a.result.is_object());
    EXPECT_TRUE(a.result.contains("result"));
  } else {
    EXPECT_TRUE(a.result.is_null());
  }
  for (const char* key : GetParam().required) {
    json without = typical;
    without.erase(key);
    const size_t calls = engine.calls.size();
    const Answer missing = callApi(wrapper, GetParam().name, without);
    EXPECT_EQ(missing.code, -2) << key;
    EXPECT_TRUE(missing.result.is_null()) << key;
    EXPECT_EQ(engine.calls.size(), calls) << key;
  }
}

INSTANTIATE_TEST_SUITE_P(EngineWrapper, HandRows, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           // Drops the 10-character "RtcEngine_" prefix; the suffix keeps
                           // overloads distinct in test names.
                           return std::string(info.param.name).substr(10);
                         });

// The wrapper's own names complete the generated ones: a generated name and
// one of each kind of its own all answer, an unknown one does not.
TEST(EngineWrapper, GeneratedAndOwnNamesShareOneTable) {
  RecordingEngine engine;
  IRtcEngineWrapper wrapper(&engine, testLater());
  // "RtcEngine_enableVideo" is not among the rows above; it answers through the same table as the
  // wrapper's own names.
  EXPECT_EQ(callApi(wrapper, "RtcEngine_enableVideo").code, 0);
  EXPECT_EQ(callApi(wrapper, "RtcEngine_leaveChannel").code, 0);
  // A known method with an unknown suffix is not registered and answers -1009.
  EXPECT_EQ(callApi(wrapper, "RtcEngine_leaveChannel_0000000").code, -1009);
}

}  // namespace
