// Settings that the library applies too: log settings, application type,
// debug-log switch, audio frame parameters.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine_test_support.h"
#include "fake_media_engine.h"
#include "fake_rtc_engine_factory.h"
#include "impl/IMediaEngine_Wrapper.h"
#include "tovu_base.h"
#include "tovu_logger.h"
#include "tovu_test_support.h"

namespace {

using namespace tovu_engine_test;
using velmo::tovu::rtc::IMediaEngineWrapper;
using velmo::tovu::rtc::IRtcEngineWrapper;

// Each test drives an IRtcEngineWrapper over a RecordingEngine. The logger settings and the app
// type are process-wide, so a value one test sets would still be in force in the next test unless
// TearDown puts it back.
class EngineSettings : public ::testing::Test {
 protected:
  // Puts back fixed values after every test, including the SetLogLevelApi cases that inherit this
  // fixture: level 2, debug mode off, a 5 * 1024 * 1024 = 5242880-byte file limit and app type 0.
  // The log path is not reset here.
  void TearDown() override {
    velmo::tovu::setLogLevel(2);
    velmo::tovu::setLogDebugMode(false);
    velmo::tovu::setLogMaxFileSize(5 * 1024 * 1024);
    velmo::tovu::setCurrentAppType(0);
  }
  // Returns both the wrapper's own code and the result document, so a test can tell a rejected
  // call (code -2) from an SDK failure (code 0 with the SDK's value in "result").
  Answer call(const char* api, const json& params) { return callApi(wrapper_, api, params); }

  // Declared before wrapper_ so that it is built first: members are built in declaration order,
  // and wrapper_ keeps engine_'s address.
  RecordingEngine engine_;
  IRtcEngineWrapper wrapper_{&engine_, testLater()};
};

TEST_F(EngineSettings, DebugLogSwitchInsideParameters) {
  // The debug switch sits inside the JSON text of the parameters string. The wrapper applies it to
  // the logger and also passes the whole string to the SDK unchanged.
  EXPECT_EQ(call("RtcEngine_setParameters_3a2037f", json{{"parameters", R"({"rtc.enable_debug_log": true})"}}).result,
            json({{"result", 0}}));
  EXPECT_TRUE(velmo::tovu::getLoggerConfig().debug_mode);
  EXPECT_EQ(engine_.last("setParameters")->args["parameters"], R"({"rtc.enable_debug_log": true})");
  // Applied whatever the SDK answers.
  engine_.codes["setParameters"] = -1;
  // The SDK answers -1 and that value comes back in "result", yet debug mode is still switched
  // off.
  EXPECT_EQ(call("RtcEngine_setParameters_3a2037f", json{{"parameters", R"({"rtc.enable_debug_log": false})"}}).result,
            json({{"result", -1}}));
  EXPECT_FALSE(velmo::tovu::getLoggerConfig().debug_mode);
  // A number where text is expected is rejected with -2 before the SDK is called, so the count
  // stays at the two earlier calls.
  EXPECT_EQ(call("RtcEngine_setParameters_3a2037f", json{{"parameters", 1}}).code, -2);
  EXPECT_EQ(engine_.count("setParameters"), 2u);
}

TEST_F(EngineSettings, AppTypeGoesToTheSdkAsTextAndToTheProcess) {
  // The call's own code stays 0 while the SDK's -4 is carried in "result". The process app type is
  // set even though the SDK failed.
  engine_.codes["setParameters"] = -4;
  const Answer a = call("RtcEngine_setAppType", json{{"appType", 2}});
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.result, json({{"result", -4}}));
  EXPECT_EQ(engine_.last("setParameters")->args["parameters"], R"({"rtc.set_app_type": 2})");
  EXPECT_EQ(velmo::tovu::getCurrentAppType(), 2);
  // The lowest 32-bit value is written into the parameters text exactly as given.
  call("RtcEngine_setAppType", json{{"appType", -2147483648LL}});
  EXPECT_EQ(engine_.last("setParameters")->args["parameters"], R"({"rtc.set_app_type": -2147483648})");
  // A string "2" is rejected with -2, and the app type keeps the value from the call before
  // (-2147483648).
  EXPECT_EQ(call("RtcEngine_setAppType", json{{"appType", "2"}}).code, -2);
  EXPECT_EQ(velmo::tovu::getCurrentAppType(), -2147483648LL);
}

TEST_F(EngineSettings, LogFileOnlyMovesTheLogForAPath) {
  tovu_test::TempDir dir;
  const std::string before = velmo::tovu::getLoggerConfig().log_path;
  // An empty path still goes to the SDK, but the logger's path stays as it was before the call.
  EXPECT_EQ(call("RtcEngine_setLogFile_3a2037f", json{{"filePath", ""}}).result, json({{"result", 0}}));
  EXPECT_EQ(engine_.last("setLogFile")->args["filePath"], "");
  EXPECT_EQ(velmo::tovu::getLoggerConfig().log_path, before);
  engine_.codes["setLogFile"] = -1;
  // A real path moves the logger's file into that path's directory under kLogFileName. For
  // example, dir/sdk.log gives dir/kLogFileName, and this happens even though the SDK answers -1.
  call("RtcEngine_setLogFile_3a2037f", json{{"filePath", dir.file("sdk.log")}});
  EXPECT_EQ(velmo::tovu::getLoggerConfig().log_path, dir.file(velmo::tovu::kLogFileName));
  // TearDown leaves the log path alone, so the test resets it itself.
  velmo::tovu::setLogPath("");
}

// One level case: the level given to the API and the level the logger must end with.
struct LevelCase {
  int sdk;
  int logger;
};

class SetLogLevelApi : public EngineSettings, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(SetLogLevelApi, MapsTheSdkLevel) {
  // The SDK's -7 comes back in "result", but the logger level is still changed.
  engine_.codes["setLogLevel"] = -7;  // applied whatever the SDK answers
  EXPECT_EQ(call("RtcEngine_setLogLevel_f125d83", json{{"level", GetParam().sdk}}).result, json({{"result", -7}}));
  EXPECT_EQ(engine_.last("setLogLevel")->args["level"], GetParam().sdk);
  EXPECT_EQ(velmo::tovu::getLoggerConfig().log_level, GetParam().logger);
}

// Each pair is an SDK level and the logger level expected for it, for example sdk 1 gives 2, 32
// gives 1 and 0 gives 6. The lambda names each case after its SDK value, as in Sdk32.
INSTANTIATE_TEST_SUITE_P(EngineSettings, SetLogLevelApi,
                         ::testing::Values(LevelCase{4, 4}, LevelCase{1, 2}, LevelCase{32, 1}, LevelCase{0, 6},
                                           LevelCase{8, 5}, LevelCase{2, 3}),
                         [](const ::testing::TestParamInfo<LevelCase>& info) {
                           return "Sdk" + std::to_string(info.param.sdk);
                         });

TEST_F(EngineSettings, LogFileSizeInKilobytes) {
  // Starts from 3 MiB, which differs from TearDown's 5 MiB, so the zero case below can show that
  // nothing changed.
  velmo::tovu::setLogMaxFileSize(3 * 1024 * 1024);
  // A size of 0 KB leaves the logger limit at 3 * 1024 * 1024.
  EXPECT_EQ(call("RtcEngine_setLogFileSize_2626ac7", json{{"fileSizeInKBytes", 0}}).result, json({{"result", 0}}));
  EXPECT_EQ(velmo::tovu::getLoggerConfig().max_file_size, 3 * 1024 * 1024);
  // Kilobytes become bytes: 1024 * 1024 = 1048576.
  call("RtcEngine_setLogFileSize_2626ac7", json{{"fileSizeInKBytes", 1024}});
  EXPECT_EQ(velmo::tovu::getLoggerConfig().max_file_size, 1048576);
  // 3000000 KB is 3072000000 bytes, which is above 2147483647, so the limit is clamped to that
  // value while the SDK still receives the raw 3000000.
  call("RtcEngine_setLogFileSize_2626ac7", json{{"fileSizeInKBytes", 3000000}});
  EXPECT_EQ(velmo::tovu::getLoggerConfig().max_file_size, 2147483647);
  EXPECT_EQ(engine_.last("setLogFileSize")->args["kb"], 3000000);
  // Without fileSizeInKBytes the call is rejected with -2.
  EXPECT_EQ(call("RtcEngine_setLogFileSize_2626ac7", json::object()).code, -2);
}

// The media engine wrapper's audio frame bridge answers the SDK's questions
// about the audio parameters with what the engine accepted.
struct AudioParamsCase {
  // Used as the test name.
  const char* name;
  const char* api;
  // The operation name that RecordingEngine records and looks up in codes.
  const char* op;
  json params;
  // The argument array the SDK must receive, in call order.
  json sdkArgs;
  // Points to the observer getter for this case's parameter set, and is called through ->* on
  // observer_.
  velmo::rtc::AudioParams (velmo::rtc::IAudioFrameObserver::*read)();
  velmo::rtc::AudioParams expected;
};

// A fake engine is wrapped in an IMediaEngineWrapper, which is attached to wrapper_, while
// wrapper_ itself speaks to a RecordingEngine. A frame-parameter call on wrapper_ therefore goes
// to the recording engine and, on success, to the audio frame observer.
class AudioFrameParameters : public ::testing::TestWithParam<AudioParamsCase> {
 protected:
  // Registration must come before the observer is fetched, because the fake media engine only
  // holds an observer once one is registered. Otherwise the ASSERT on observer_ fails.
  void SetUp() override {
    fake_ = createVelmoRtcEngine();
    media_ = std::make_shared<IMediaEngineWrapper>(fake_, testLater());
    wrapper_.setMediaEngineAndRendering(media_, nullptr);
    json reg = {{"event", handler_.address()}};
    ASSERT_EQ(callApi(*media_, "MediaEngine_registerAudioFrameObserver_d873a64", reg).code, 0);
    void* mediaEngine = nullptr;
    fake_->queryInterface(velmo::rtc::MediaEngine, &mediaEngine);
    observer_ = static_cast<velmo::rtc::FakeIMediaEngine*>(mediaEngine)->getIAudioFrameObserver();
    ASSERT_NE(observer_, nullptr);
  }
  // Drops the media wrapper before releasing the fake engine that it was given.
  void TearDown() override {
    media_.reset();
    velmo::rtc::IRtcEngine::release(true);
  }
  // Compares the four fields one by one.
  bool sameParams(const velmo::rtc::AudioParams& a, const velmo::rtc::AudioParams& b) {
    return a.sample_rate == b.sample_rate && a.channels == b.channels && a.mode == b.mode &&
           a.samples_per_call == b.samples_per_call;
  }

  RecordingHandler handler_;
  RecordingEngine engine_;
  velmo::rtc::IRtcEngine* fake_ = nullptr;
  std::shared_ptr<IMediaEngineWrapper> media_;
  velmo::rtc::IAudioFrameObserver* observer_ = nullptr;
  // Declared last, so it is built after engine_ and destroyed before the other members.
  IRtcEngineWrapper wrapper_{&engine_, testLater()};
};

TEST_P(AudioFrameParameters, MirroredOnlyWhenTheSdkAccepts) {
  // Reads the observer's parameters for this case before any call.
  const velmo::rtc::AudioParams before = (observer_->*GetParam().read)();
  // A failing SDK must leave the observer's parameters as they were.
  engine_.codes[GetParam().op] = -1;
  EXPECT_EQ(callApi(wrapper_, GetParam().api, GetParam().params).result, json({{"result", -1}}));
  EXPECT_TRUE(sameParams((observer_->*GetParam().read)(), before));

  // After success, the SDK arguments and the observer's parameters both match the case.
  engine_.codes[GetParam().op] = 0;
  EXPECT_EQ(callApi(wrapper_, GetParam().api, GetParam().params).result, json({{"result", 0}}));
  EXPECT_EQ(engine_.last(GetParam().op)->args, GetParam().sdkArgs);
  EXPECT_TRUE(sameParams((observer_->*GetParam().read)(), GetParam().expected));
}

TEST_P(AudioFrameParameters, MissingKeyChangesNothing) {
  const velmo::rtc::AudioParams before = (observer_->*GetParam().read)();
  json params = GetParam().params;
  // Removing one required key makes the wrapper reject the call with -2 before it reaches the SDK,
  // so calls stays empty.
  params.erase("samplesPerCall");
  EXPECT_EQ(callApi(wrapper_, GetParam().api, params).code, -2);
  EXPECT_TRUE(engine_.calls.empty());
  EXPECT_TRUE(sameParams((observer_->*GetParam().read)(), before));
}

TEST_P(AudioFrameParameters, GoneMediaWrapperIsSkipped) {
  // With the fixture's media wrapper gone, the call still answers with the SDK's 0.
  media_.reset();
  EXPECT_EQ(callApi(wrapper_, GetParam().api, GetParam().params).result, json({{"result", 0}}));
}

// Four-key parameters shared by the three cases that take a mode.
const json kFour = {{"sampleRate", 48000}, {"channel", 2}, {"mode", 1}, {"samplesPerCall", 960}};

// The mixed case has no mode argument. Its mode 3 is ignored, the SDK gets three values, and the
// observer reports mode 0.
INSTANTIATE_TEST_SUITE_P(
    EngineSettings, AudioFrameParameters,
    ::testing::Values(
        AudioParamsCase{"Recording", "RtcEngine_setRecordingAudioFrameParameters_bd46d1d",
                        "setRecordingAudioFrameParameters", kFour, {48000, 2, 1, 960},
                        &velmo::rtc::IAudioFrameObserver::getRecordAudioParams, {48000, 2, 1, 960}},
        AudioParamsCase{"Playback", "RtcEngine_setPlaybackAudioFrameParameters_bd46d1d",
                        "setPlaybackAudioFrameParameters", kFour, {48000, 2, 1, 960},
                        &velmo::rtc::IAudioFrameObserver::getPlaybackAudioParams, {48000, 2, 1, 960}},
        AudioParamsCase{"EarMonitoring", "RtcEngine_setEarMonitoringAudioFrameParameters_bd46d1d",
                        "setEarMonitoringAudioFrameParameters", kFour, {48000, 2, 1, 960},
                        &velmo::rtc::IAudioFrameObserver::getEarMonitoringAudioParams, {48000, 2, 1, 960}},
        AudioParamsCase{"MixedHasNoMode", "RtcEngine_setMixedAudioFrameParameters_ee7e270",
                        "setMixedAudioFrameParameters",
                        {{"sampleRate", 48000}, {"channel", 2}, {"samplesPerCall", 960}, {"mode", 3}}, {48000, 2, 960},
                        &velmo::rtc::IAudioFrameObserver::getMixedAudioParams, {48000, 2, 0, 960}}),
    [](const ::testing::TestParamInfo<AudioParamsCase>& info) { return std::string(info.param.name); });

}  // namespace
