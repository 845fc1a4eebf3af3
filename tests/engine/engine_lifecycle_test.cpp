// Construction, initialisation, release and destruction of the engine wrapper.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine_test_support.h"
#include "fake_rtc_engine_factory.h"
#include "impl/IVelmoRtcEngine_wrapper.h"
#include "rendering/tovu_rtc_rendering_impl.h"
#include "tovu_logger.h"
#include "tovu_test_support.h"

namespace {

using namespace tovu_engine_test;
using velmo::tovu::TovuRtcRenderingImpl;
using velmo::tovu::rtc::IRtcEngineWrapper;

// Lines the wrapper logs while it lives, read back from a log in a folder of
// the test's own.
class EngineLog {
 public:
  // Points the process-wide logger at this object's temporary folder at level 1, so the lifecycle
  // lines the tests search for are written to a file they can read back.
  EngineLog() {
    velmo::tovu::setLogPath(dir_.str());
    velmo::tovu::setLogLevel(1);
  }
  // Puts the level back to 2, the value other tests here also restore, and empties the path so
  // later logging stops going into this folder.
  ~EngineLog() {
    velmo::tovu::setLogLevel(2);
    velmo::tovu::setLogPath("");
  }
  // Rereads the whole file on each call, so the text holds every line written up to that moment.
  std::string text() const { return tovu_test::readFile(dir_.file(velmo::tovu::kLogFileName)); }
  // Positions of the lines in `text`, in the order given; npos for a line
  // that is missing.
  std::vector<size_t> positions(const std::vector<std::string>& lines) const {
    // Read once so that every position indexes the same snapshot of the log.
    const std::string t = text();
    std::vector<size_t> out;
    // find returns the first occurrence, so an earlier copy of a line decides its position.
    for (const auto& l : lines) out.push_back(t.find(l));
    return out;
  }

 private:
  // Constructed before the constructor body runs, which is why the constructor can already hand
  // out its path.
  tovu_test::TempDir dir_;
};

// True only when every line was found and each position is at or after the one before it; an empty
// list passes. Example: {10, 40, 25} fails at the third entry because 25 is less than 40, and {10,
// npos} fails on the missing line.
bool inOrder(const std::vector<size_t>& positions) {
  for (size_t i = 0; i < positions.size(); ++i) {
    if (positions[i] == std::string::npos) return false;
    if (i > 0 && positions[i] < positions[i - 1]) return false;
  }
  return true;
}

// A null engine makes the wrapper take the process-wide engine itself; it is never initialised, so
// it has nothing to unregister and must release exactly once.
TEST(EngineLifecycle, OwnedEngineIsCreatedAndReleasedWithoutUnregistering) {
  EngineLog log;
  // A use of our own keeps the process-wide engine alive to look at.
  velmo::rtc::IRtcEngine* shared = createVelmoRtcEngine();
  {
    IRtcEngineWrapper wrapper(nullptr, testLater());
    // getInterface handing back the test's own pointer shows the wrapper uses the same
    // process-wide engine rather than a separate one.
    EXPECT_EQ(wrapper.getInterface(nullptr, nullptr), shared);
  }
  const std::string text = log.text();
  EXPECT_TRUE(inOrder(log.positions({"IRtcEngineWrapper::IRtcEngineWrapper",
                                     "createVelmoRtcEngine called, own the IRtcEngine.", "rtc_engine_->release called.",
                                     "IRtcEngineWrapper::~IRtcEngineWrapper"})))
      << text;
  EXPECT_EQ(text.find("unregister"), std::string::npos) << text;
  // Counted as well, because inOrder alone would still pass with a second release logged later.
  EXPECT_EQ(tovu_test::countOccurrences(text, "rtc_engine_->release called."), 1u);
  // Gives back the use the test took at the start, so the engine is not held into later tests.
  velmo::rtc::IRtcEngine::release(true);
}

// A wrapper given an engine borrows it: before initialize it has attached only the spectrum
// bridge, so destruction detaches only that and never releases the engine.
TEST(EngineLifecycle, BorrowedEngineDetachesOnlyWhatItAttached) {
  EngineLog log;
  RecordingEngine engine;
  RecordingHandler handler;
  {
    IRtcEngineWrapper wrapper(&engine, testLater());
    EXPECT_EQ(wrapper.getInterface(nullptr, nullptr), &engine);
    json params = {{"event", handler.address()}};
    ASSERT_EQ(callApi(wrapper, "RtcEngine_registerAudioSpectrumObserver_0406ea7", params).code, 0);
    // Clears the record so that ops() below lists only what destruction did.
    engine.calls.clear();
  }
  // Never initialised: the wrapper never handed its event bridge over, so it
  // takes nothing back that another user of this engine may have put there.
  EXPECT_EQ(engine.ops(), std::vector<std::string>{"unregisterAudioSpectrumObserver"});
  const std::string text = log.text();
  // The borrowed engine must not be swapped for a created one.
  EXPECT_EQ(text.find("createVelmoRtcEngine called"), std::string::npos);
  EXPECT_TRUE(inOrder(log.positions({"IRtcEngineWrapper::IRtcEngineWrapper",
                                     "unregister event handlers for shared IRtcEngine.",
                                     "rtc_engine_->unregisterAudioSpectrumObserver called.",
                                     "IRtcEngineWrapper::~IRtcEngineWrapper"})))
      << text;
  EXPECT_EQ(text.find("rtc_engine_->release called."), std::string::npos);
}

// Registration here runs metadata, spectrum, encoded frame, yet detaching runs event handler,
// encoded frame, spectrum, metadata; the detach order comes from the wrapper, not from the order
// the caller registered in.
TEST(EngineLifecycle, BorrowedEngineDetachesEveryAttachedBridgeInOrder) {
  RecordingEngine engine;
  RecordingHandler handler;
  uintptr_t eventBridge = 0;
  uintptr_t spectrumBridge = 0;
  uintptr_t metadataBridge = 0;
  {
    IRtcEngineWrapper wrapper(&engine, testLater());
    json h = {{"event", handler.address()}};
    // Initialise first so the event bridge is handed to the SDK and has to be taken back as well.
    ASSERT_EQ(callApi(wrapper, "RtcEngine_initialize_0320339", R"({"context":{}})").code, 0);
    ASSERT_EQ(callApi(wrapper, "RtcEngine_registerMediaMetadataObserver_8701fec", h).code, 0);
    ASSERT_EQ(callApi(wrapper, "RtcEngine_registerAudioSpectrumObserver_0406ea7", h).code, 0);
    json withConfig = h;
    withConfig["config"] = json::object();
    ASSERT_EQ(callApi(wrapper, "RtcEngine_registerAudioEncodedFrameObserver_ed4a177", withConfig).code, 0);
    // Bridge addresses the SDK received, kept so the detach calls can be checked against the very
    // same objects.
    eventBridge = engine.last("initialize")->args["handler"].get<uintptr_t>();
    spectrumBridge = engine.last("registerAudioSpectrumObserver")->args["observer"].get<uintptr_t>();
    metadataBridge = engine.last("registerMediaMetadataObserver")->args["observer"].get<uintptr_t>();
    engine.calls.clear();
  }
  // ASSERT rather than EXPECT, since the checks below index calls 0 to 3 directly.
  ASSERT_EQ(engine.ops(), (std::vector<std::string>{"unregisterEventHandler", "registerAudioEncodedFrameObserver",
                                                    "unregisterAudioSpectrumObserver",
                                                    "unregisterMediaMetadataObserver"}));
  EXPECT_EQ(engine.calls[0].args["handler"], eventBridge);
  // The encoded frame observer is taken back through a register call with observer 0, carrying the
  // position and encoding values exactly as listed.
  EXPECT_EQ(engine.calls[1].args, json({{"postionType", 2}, {"encodingType", 0x20302}, {"observer", 0}}));
  EXPECT_EQ(engine.calls[2].args["observer"], spectrumBridge);
  // The metadata bridge goes with type 0 beside its address.
  EXPECT_EQ(engine.calls[3].args, json({{"observer", metadataBridge}, {"type", 0}}));
}

// The SDK engine is shared by every API engine of the process, and release
// no longer destroys it while others use it: the bridges handed to it must be
// taken back before they go, or it would call into freed memory.
TEST(EngineLifecycle, OwnedEngineTakesBackWhatItAttachedBeforeReleasing) {
  EngineLog log;
  velmo::rtc::IRtcEngine* shared = createVelmoRtcEngine();
  // The cast relies on createVelmoRtcEngine giving the fake engine in this build, whose getters
  // show what is attached at the moment.
  auto* fake = static_cast<velmo::rtc::FakeIRtcEngine*>(shared);
  RecordingHandler handler;
  {
    IRtcEngineWrapper wrapper(nullptr, testLater());
    ASSERT_EQ(callApi(wrapper, "RtcEngine_initialize_0320339", R"({"context":{}})").code, 0);
    // Back to 1 so the unregister and release lines checked after the block are still written.
    velmo::tovu::setLogLevel(1);  // initialize set the context's level
    json h = {{"event", handler.address()}};
    ASSERT_EQ(callApi(wrapper, "RtcEngine_registerAudioSpectrumObserver_0406ea7", h).code, 0);
    // Both bridges are attached while the wrapper lives, so the null checks after the block prove
    // the destructor removed them.
    EXPECT_NE(fake->getIRtcEngineEventHandler(), nullptr);
    EXPECT_NE(fake->getIAudioSpectrumObserver(), nullptr);
  }
  EXPECT_EQ(fake->getIRtcEngineEventHandler(), nullptr);
  EXPECT_EQ(fake->getIAudioSpectrumObserver(), nullptr);
  EXPECT_TRUE(inOrder(log.positions({"rtc_engine_->unregisterEventHandler called.",
                                     "rtc_engine_->unregisterAudioSpectrumObserver called.",
                                     "rtc_engine_->release called."})))
      << log.text();
  velmo::rtc::IRtcEngine::release(true);
}

TEST(EngineInitialize, EmptyContextGetsTheDefaultsAndTheWrappersBridge) {
  RecordingEngine engine;
  IRtcEngineWrapper wrapper(&engine, testLater());
  // A size of 5 MB and level 4 set beforehand make the 2 MB and level 2 checked below the values
  // initialize itself applied for a context with no logConfig.
  velmo::tovu::setLogMaxFileSize(5 * 1024 * 1024);
  velmo::tovu::setLogLevel(4);
  // The caller's own handler address never reaches the SDK.
  const Answer a = callApi(wrapper, "RtcEngine_initialize_0320339", R"({"context":{"eventHandler":4096}})");
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.result, json({{"result", 0}}));
  // Defaults written into the SDK context when the caller gives none.
  EXPECT_EQ(engine.context.channelProfile, 1);
  EXPECT_EQ(engine.context.areaCode, 0xFFFFFFFFu);
  EXPECT_EQ(engine.context.audioScenario, 0);
  EXPECT_EQ(engine.context.appId, nullptr);
  EXPECT_TRUE(engine.context.autoRegisterVelmoExtensions);
  EXPECT_FALSE(engine.context.threadPriority.has_value());
  // The SDK receives the wrapper's own bridge in place of the address 4096 the caller sent.
  ASSERT_NE(engine.eventHandler, nullptr);
  EXPECT_NE(reinterpret_cast<uintptr_t>(engine.eventHandler), 4096u);
  // A borrowed engine gets the bridge registered besides.
  EXPECT_EQ(engine.ops(), (std::vector<std::string>{"initialize", "registerEventHandler"}));
  // The bridge that went into the context is also registered by a separate call.
  EXPECT_EQ(engine.last("registerEventHandler")->args["handler"], reinterpret_cast<uintptr_t>(engine.eventHandler));
  EXPECT_EQ(velmo::tovu::getLoggerConfig().max_file_size, 2 * 1024 * 1024);
  EXPECT_EQ(velmo::tovu::getLoggerConfig().log_level, 2);
  // Size back to 5 MB; the level is left at 2 as initialize set it.
  velmo::tovu::setLogMaxFileSize(5 * 1024 * 1024);
}

// One logConfig object spliced into an initialize call, with the logger level and size it must
// leave; maxFileSize 0 means the 3 MB set before the call must remain.
struct LogConfigCase {
  const char* name;
  const char* logConfig;
  int level;
  int maxFileSize;  // 0: unchanged
};

class InitializeLogConfig : public ::testing::TestWithParam<LogConfigCase> {
 protected:
  // The logger is process-wide, so each case puts level and size back for the tests that follow.
  void TearDown() override {
    velmo::tovu::setLogLevel(2);
    velmo::tovu::setLogMaxFileSize(5 * 1024 * 1024);
  }
};

TEST_P(InitializeLogConfig, AppliesToTheLibrarysLogger) {
  RecordingEngine engine;
  IRtcEngineWrapper wrapper(&engine, testLater());
  // 3 MB differs from both the 2 MB default and the 5 MB restore value, so an untouched size can
  // be told apart.
  velmo::tovu::setLogMaxFileSize(3 * 1024 * 1024);
  const std::string before = velmo::tovu::getLoggerConfig().log_path;
  // For the DebugLevel case this gives {"context":{"logConfig":{"level":32}}}.
  const std::string params = std::string(R"({"context":{"logConfig":)") + GetParam().logConfig + "}}";
  ASSERT_EQ(callApi(wrapper, "RtcEngine_initialize_0320339", params.c_str()).code, 0);
  const velmo::tovu::LoggerConfig config = velmo::tovu::getLoggerConfig();
  EXPECT_EQ(config.log_level, GetParam().level);
  EXPECT_EQ(config.max_file_size, GetParam().maxFileSize ? GetParam().maxFileSize : 3 * 1024 * 1024);
  // No case sets a non-empty path, so the path must come out as it went in.
  EXPECT_EQ(config.log_path, before);
}

// Worked cases: fileSizeInKB 1024 becomes 1048576 bytes and 4294967295 clamps to 2147483647; an
// explicit 0 leaves the 3 MB alone, while an absent or mistyped size still gets the 2 MB default;
// a text level or a boolean size is ignored, giving level 2.
INSTANTIATE_TEST_SUITE_P(
    EngineInitialize, InitializeLogConfig,
    ::testing::Values(LogConfigCase{"DebugLevel", R"({"level":32})", 1, 2 * 1024 * 1024},
                      LogConfigCase{"NoneTurnsItOff", R"({"level":0})", 6, 2 * 1024 * 1024},
                      LogConfigCase{"WarnLevel", R"({"level":2})", 3, 2 * 1024 * 1024},
                      LogConfigCase{"UnknownLevelIsInfo", R"({"level":7})", 2, 2 * 1024 * 1024},
                      LogConfigCase{"ZeroSizeLeavesTheSize", R"({"fileSizeInKB":0})", 2, 0},
                      LogConfigCase{"SizeInKilobytes", R"({"fileSizeInKB":1024})", 2, 1024 * 1024},
                      LogConfigCase{"HugeSizeSaturates", R"({"fileSizeInKB":4294967295})", 2, 2147483647},
                      LogConfigCase{"EmptyPathLeavesThePath", R"({"filePath":""})", 2, 2 * 1024 * 1024},
                      LogConfigCase{"MistypedKeysKeepDefaults", R"({"level":"32","fileSizeInKB":true})", 2,
                                    2 * 1024 * 1024}),
    [](const ::testing::TestParamInfo<LogConfigCase>& info) { return std::string(info.param.name); });

TEST(EngineInitialize, LogFolderFromTheContext) {
  tovu_test::TempDir dir;
  RecordingEngine engine;
  IRtcEngineWrapper wrapper(&engine, testLater());
  // filePath names a file, sdk.log here, but the logger ends up writing kLogFileName in that
  // file's folder.
  json params = {{"context", {{"logConfig", {{"filePath", dir.file("sdk.log")}}}}}};
  ASSERT_EQ(callApi(wrapper, "RtcEngine_initialize_0320339", params).code, 0);
  EXPECT_EQ(velmo::tovu::getLoggerConfig().log_path, dir.file(velmo::tovu::kLogFileName));
  velmo::tovu::setLogMaxFileSize(5 * 1024 * 1024);
  // Clearing the path stops later tests from logging into this folder.
  velmo::tovu::setLogPath("");
}

TEST(EngineInitialize, WithoutContextObjectNothingHappens) {
  RecordingEngine engine;
  IRtcEngineWrapper wrapper(&engine, testLater());
  velmo::tovu::setLogLevel(4);
  // A null body, an object without context, and a context that is a number or a text are all
  // refused before the SDK is reached.
  for (const char* params : {"null", "{}", R"({"context":1})", R"({"context":"x"})"}) {
    const Answer a = callApi(wrapper, "RtcEngine_initialize_0320339", params);
    // The call itself fails with -2 and no result, unlike an SDK failure, which comes back as code
    // 0 with the failure inside result.
    EXPECT_EQ(a.code, -2) << params;
    EXPECT_TRUE(a.result.is_null()) << params;
  }
  EXPECT_TRUE(engine.calls.empty());
  // Level 4 surviving shows a refused call also leaves the logger alone.
  EXPECT_EQ(velmo::tovu::getLoggerConfig().log_level, 4);
  velmo::tovu::setLogLevel(2);
}

// What the rendering relays of a first frame reaches this handler only while
// the wrapper is the rendering's observer.
struct RenderingProbe {
  // The rendering is built on the same engine and owned by a shared pointer, so it can outlive the
  // wrapper it is given to.
  explicit RenderingProbe(velmo::rtc::IRtcEngine* engine) : rendering(std::make_shared<TovuRtcRenderingImpl>(engine)) {}
  void firstFrame() {
    TovuRtcVideoFrameConfig config{};
    config.type = 0;
    // A type 0 frame config with a 16 by 9 size; the event expected from it is
    // onFirstLocalVideoFrame.
    rendering->OnFirstVideoFrameReceived(&config, 16, 9);
  }
  std::shared_ptr<TovuRtcRenderingImpl> rendering;
};

TEST(EngineInitialize, RenderingFollowsOnlyASuccessfulInitialize) {
  RecordingEngine engine;
  RenderingProbe probe(&engine);
  RecordingHandler handler;
  auto wrapper = std::make_unique<IRtcEngineWrapper>(&engine, testLater());
  wrapper->setMediaEngineAndRendering(nullptr, probe.rendering);
  // The caller's handler is registered first so relayed events have somewhere to go.
  ASSERT_EQ(callApi(*wrapper, "RtcEngine_registerEventHandler_5fc0465", json{{"event", handler.address()}}).code, 0);

  // Makes the SDK's initialize return -7.
  engine.codes["initialize"] = -7;
  const Answer failed = callApi(*wrapper, "RtcEngine_initialize_0320339", R"({"context":{}})");
  // The call succeeds at the API level and reports the SDK's -7 inside result.
  EXPECT_EQ(failed.code, 0);
  EXPECT_EQ(failed.result, json({{"result", -7}}));
  EXPECT_EQ(engine.count("registerEventHandler"), 1u);  // registered whatever the SDK said
  // Sent while no initialize has succeeded; exactly one event at the end shows this frame produced
  // none.
  probe.firstFrame();

  engine.codes["initialize"] = 0;
  ASSERT_EQ(callApi(*wrapper, "RtcEngine_initialize_0320339", R"({"context":{}})").code, 0);
  probe.firstFrame();
  // Waits for the event from the frame sent after the successful initialize.
  ASSERT_TRUE(handler.waitFor(1));
  EXPECT_EQ(handler.events().size(), 1u);
  EXPECT_EQ(handler.events()[0].event, "RtcEngineEventHandler_onFirstLocalVideoFrame_ebdfd19");

  // Destroying the wrapper must remove it as the rendering's observer, since the probe still holds
  // the rendering.
  wrapper.reset();
  probe.firstFrame();  // the wrapper is gone and no longer the observer
  EXPECT_EQ(handler.events().size(), 1u);
}

// The probe, and with it the only shared pointer, is gone before initialize, so the wrapper must
// skip the rendering instead of using it.
TEST(EngineLifecycle, GoneRenderingIsSkipped) {
  RecordingEngine engine;
  IRtcEngineWrapper wrapper(&engine, testLater());
  {
    RenderingProbe probe(&engine);
    wrapper.setMediaEngineAndRendering(nullptr, probe.rendering);
  }
  EXPECT_EQ(callApi(wrapper, "RtcEngine_initialize_0320339", R"({"context":{}})").result, json({{"result", 0}}));
  EXPECT_EQ(callApi(wrapper, "RtcEngine_leaveChannel").result, json({{"result", 0}}));
}

TEST(EngineLifecycle, ReleaseAnswersZeroAndTheEngineStaysUsable) {
  RecordingEngine engine;
  IRtcEngineWrapper wrapper(&engine, testLater());
  // Answers 0 without a single SDK call, and the wrapper keeps serving calls afterwards.
  const Answer a = callApi(wrapper, "RtcEngine_release");
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.result, json({{"result", 0}}));
  EXPECT_TRUE(engine.calls.empty());
  EXPECT_EQ(callApi(wrapper, "RtcEngine_startPreview").result, json({{"result", 0}}));
}

// Two API engines on one SDK engine: each takes back only its own bridge.
TEST(EngineLifecycle, OneWrapperGoingLeavesAnotherOnTheSameEngineIntact) {
  RecordingEngine engine;
  // Held by unique_ptr so the first can be destroyed while the second lives on.
  auto first = std::make_unique<IRtcEngineWrapper>(&engine, testLater());
  IRtcEngineWrapper second(&engine, testLater());
  ASSERT_EQ(callApi(*first, "RtcEngine_initialize_0320339", R"({"context":{}})").code, 0);
  const json firstBridge = engine.last("initialize")->args["handler"];
  ASSERT_EQ(callApi(second, "RtcEngine_initialize_0320339", R"({"context":{}})").code, 0);
  const json secondBridge = engine.last("initialize")->args["handler"];
  ASSERT_NE(firstBridge, secondBridge);
  engine.calls.clear();
  first.reset();
  ASSERT_EQ(engine.ops(), std::vector<std::string>{"unregisterEventHandler"});
  EXPECT_EQ(engine.calls[0].args["handler"], firstBridge);
}

}  // namespace
