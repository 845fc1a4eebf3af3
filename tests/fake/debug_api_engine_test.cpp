// The debug API engine: which calls it records, how mocks change the answer
// and the result text, and the debug exports around it.
#include "tovu_debug.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "debug_call_record.h"
#include "fake_rtc_engine_factory.h"
#include "tovu_logger.h"
#include "tovu_test_support.h"

namespace {

using namespace velmo::tovu;

// Answers every name of its prefix with a fixed code and result document.
class ScriptedWrapper : public ApiWrapperBase {
 public:
  // Ignores the name and parameters and hands back whatever answer and code hold at call time;
  // tests change them through the shared pointer the fixture keeps.
  int CallApi(const char*, const json&, json& result) override {
    result = answer;
    return code;
  }
  // By default every call succeeds with {"result":0}, so unscripted calls get recorded.
  json answer = json{{"result", 0}};
  int code = 0;
};

// An inner engine whose "DebugTest" names reach a scripted wrapper; every
// other name answers what the real engine answers.
class ScriptedEngine : public TovuRtcApiEngineImpl {
 public:
  explicit ScriptedEngine(std::shared_ptr<ScriptedWrapper> wrapper) : TovuRtcApiEngineImpl(nullptr) {
    // The wrapper is registered under the prefix DebugTest, so names such as DebugTest_recorded
    // reach it, while a name like NoSuchInterface_debugCall falls to the base engine and answers
    // TOVU_ERR_NOT_SUPPORTED.
    setWrapper("DebugTest", std::move(wrapper));
  }
};

ApiParam makeParam(const char* name, const char* params = nullptr, char* result = nullptr) {
  ApiParam p{};
  p.api_name = name;
  p.params = params;
  // params_size is counted without the terminator and is 0 for null params; a null result leaves
  // the engine to supply the result buffer.
  p.params_size = params ? static_cast<uint32_t>(std::strlen(params)) : 0;
  p.result = result;
  return p;
}

// The mock table and the call record are process-wide and never cleared, so
// every test uses API names of its own.
class DebugApiEngineTest : public ::testing::Test {
 protected:
  // The fixture keeps its own reference to the wrapper, so each test can script it after the
  // engine holding it has been built.
  DebugApiEngineTest()
      : wrapper_(std::make_shared<ScriptedWrapper>()), engine_(new ScriptedEngine(wrapper_), nullptr, 0) {}
  std::shared_ptr<ScriptedWrapper> wrapper_;
  DebugApiEngine engine_;
  char result_[TOVU_RESULT_BUFFER_SIZE] = {};
};

TEST_F(DebugApiEngineTest, RecordsCallsAnsweredWithoutError) {
  // The record outlives the test: each run passes parameters no earlier run
  // of it passed.
  static int runs = 0;
  // A static counter gives each repetition of this test different parameters, so ExpectCalled is
  // false before the first call even when the suite runs repeatedly in one process.
  const std::string run = std::to_string(++runs);
  const std::string params = "{\"a\":1,\"run\":" + run + "}";
  const std::string otherParamsText = "{\"a\":2,\"run\":" + run + "}";
  uint64_t address = 4096;
  // Only the address value matters here: the key records it as a decimal number.
  void* buffer[] = {reinterpret_cast<void*>(static_cast<uintptr_t>(address))};
  ApiParam call = makeParam("DebugTest_recorded", params.c_str(), result_);
  call.buffer = buffer;
  call.buffer_count = 1;
  EXPECT_FALSE(ExpectCalled(&call));
  EXPECT_EQ(engine_.CallTovuApi(&call), 0);
  EXPECT_TRUE(ExpectCalled(&call));

  // The API reads no address, yet the addresses passed along tell calls
  // apart: the key holds everything the caller handed in.
  ApiParam otherAddress = call;
  // Each variant below changes one thing, the address, the parameter bytes or the buffer's
  // presence, and none of them matches the recorded call.
  void* otherBuffer[] = {reinterpret_cast<void*>(uintptr_t{8192})};
  otherAddress.buffer = otherBuffer;
  EXPECT_FALSE(ExpectCalled(&otherAddress));
  ApiParam otherParams = makeParam("DebugTest_recorded", otherParamsText.c_str());
  otherParams.buffer = buffer;
  otherParams.buffer_count = 1;
  EXPECT_FALSE(ExpectCalled(&otherParams));
  ApiParam noBuffer = makeParam("DebugTest_recorded", params.c_str());
  EXPECT_FALSE(ExpectCalled(&noBuffer));

  // With no parameters and no buffer the key is the name alone, so a fresh record with the same
  // name matches.
  ApiParam bare = makeParam("DebugTest_recordedBare");
  EXPECT_EQ(engine_.CallTovuApi(&bare), 0);
  ApiParam bareAgain = makeParam("DebugTest_recordedBare");
  EXPECT_TRUE(ExpectCalled(&bareAgain));
  EXPECT_FALSE(ExpectCalled(nullptr));
}

TEST_F(DebugApiEngineTest, ErrorsPassThroughUnrecordedAndUnmocked) {
  MockApiReturnCode("DebugTest_failing", 7);
  // A failing call is neither mocked nor recorded: the wrapper's TOVU_ERR_INVALID_PARAMS comes
  // back even though a code mock of 7 exists.
  wrapper_->code = TOVU_ERR_INVALID_PARAMS;
  ApiParam call = makeParam("DebugTest_failing", "{}", result_);
  EXPECT_EQ(engine_.CallTovuApi(&call), TOVU_ERR_INVALID_PARAMS);
  EXPECT_FALSE(ExpectCalled(&call));

  // No wrapper for the prefix: the inner engine's -4.
  MockApiReturnCode("NoSuchInterface_debugCall", 7);
  ApiParam unknown = makeParam("NoSuchInterface_debugCall", "{}", result_);
  EXPECT_EQ(engine_.CallTovuApi(&unknown), TOVU_ERR_NOT_SUPPORTED);
  EXPECT_FALSE(ExpectCalled(&unknown));
  EXPECT_EQ(engine_.CallTovuApi(nullptr), TOVU_ERR_INVALID_PARAMS);
}

TEST_F(DebugApiEngineTest, MockedCodeKeepsTheRealResultUntilAResultMockReplacesIt) {
  // Worked sequence: the real call answers {"result":5}; a code mock of 7 changes only the code; a
  // result mock then gives 0 and the mocked text; a new code mock drops the result mock and brings
  // back the real text with -3, so the latest mock of a name wins.
  wrapper_->answer = json{{"result", 5}};
  MockApiReturnCode("DebugTest_enableVideo", 7);
  ApiParam call = makeParam("DebugTest_enableVideo", "{}", result_);
  EXPECT_EQ(engine_.CallTovuApi(&call), 7);
  EXPECT_STREQ(result_, "{\"result\":5}");
  EXPECT_TRUE(ExpectCalled(&call));

  const std::string mocked = "{\"result\":-1}";
  MockApiResult("DebugTest_enableVideo", mocked.data(), static_cast<int>(mocked.size()));
  EXPECT_EQ(engine_.CallTovuApi(&call), 0);
  EXPECT_STREQ(result_, "{\"result\":-1}");

  MockApiReturnCode("DebugTest_enableVideo", -3);
  EXPECT_EQ(engine_.CallTovuApi(&call), -3);
  EXPECT_STREQ(result_, "{\"result\":5}");
}

struct ResultMockCase {
  const char* name;
  size_t length;       // bytes mocked
  bool callerBuffer;   // the caller hands a buffer in
  size_t expected;     // characters handed back
};

// At most 65535 characters come back, whoever owns the buffer: 70000 mocked bytes give the first
// 65535, and shorter texts come back whole, the empty one included.
const ResultMockCase kResultMockCases[] = {
    {"ShorterThanTheRealText", 3, true, 3},
    {"Empty", 0, true, 0},
    {"Longest", 65535, true, 65535},
    {"CutTo65535", 70000, true, 65535},
    {"EngineBufferShort", 3, false, 3},
    {"EngineBufferCut", 70000, false, 65535},
};

class ResultMockTest : public DebugApiEngineTest, public ::testing::WithParamInterface<ResultMockCase> {};

TEST_P(ResultMockTest, ReplacesTheTextAndReportsItsLength) {
  const ResultMockCase& c = GetParam();
  const std::string name = std::string("DebugTest_mock") + c.name;
  // The real answer is a 100-character string, longer than the short mocks, so any real text left
  // after a mock would show up in the comparison.
  wrapper_->answer = json{{"result", std::string(100, 'r')}};
  std::string mocked(c.length, 'm');
  // The last mocked byte differs, so a cut is visible: with 70000 bytes the z at index 69999 is
  // dropped and only m characters remain.
  if (!mocked.empty()) mocked.back() = 'z';
  MockApiResult(name.c_str(), mocked.data(), static_cast<int>(mocked.size()));

  // Filling with x means a terminator missing after the mocked text would leave x characters in
  // the string read back.
  std::memset(result_, 'x', sizeof result_);
  uint32_t length = 12345;
  ApiParam call = makeParam(name.c_str(), "{}", c.callerBuffer ? result_ : nullptr);
  call.result_length = &length;
  EXPECT_EQ(engine_.CallTovuApi(&call), 0);
  ASSERT_NE(call.result, nullptr);
  EXPECT_EQ(std::string(call.result), mocked.substr(0, c.expected));
  if (c.callerBuffer) {
    EXPECT_EQ(call.result, result_);
    EXPECT_EQ(length, 12345u);  // only an engine-supplied buffer reports a length
  } else {
    // With the engine's buffer, result_length receives the count of characters handed back, for
    // example 65535 for a 70000-byte mock.
    EXPECT_EQ(length, c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, ResultMockTest, ::testing::ValuesIn(kResultMockCases),
                         [](const ::testing::TestParamInfo<ResultMockCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(DebugApiEngineTest, MockedTextIsTakenByteForByte) {
  const char text[] = {'a', '\0', 'b'};
  // The mocked bytes are copied as given, embedded NUL included: the reported length is 3, not 1,
  // and a terminator follows at index 3.
  MockApiResult("DebugTest_withNul", text, 3);
  uint32_t length = 0;
  ApiParam call = makeParam("DebugTest_withNul", "{}");
  call.result_length = &length;
  EXPECT_EQ(engine_.CallTovuApi(&call), 0);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(std::memcmp(call.result, text, 3), 0);
  EXPECT_EQ(call.result[3], '\0');
  // Callers that break the contract get the empty text, not a crash.
  MockApiResult("DebugTest_badText", nullptr, 5);
  // A null text with a positive length, or a negative length, registers the empty text, so the
  // call answers 0 with an empty result; a null name is accepted by both mock functions without a
  // crash.
  MockApiResult("DebugTest_badLength", "abc", -1);
  MockApiResult(nullptr, "abc", 3);
  MockApiReturnCode(nullptr, 3);
  ApiParam bad = makeParam("DebugTest_badText", "{}", result_);
  EXPECT_EQ(engine_.CallTovuApi(&bad), 0);
  EXPECT_STREQ(result_, "");
  bad.api_name = "DebugTest_badLength";
  EXPECT_EQ(engine_.CallTovuApi(&bad), 0);
  EXPECT_STREQ(result_, "");
}

// ---------------------------------------------------------------------------
// Call keys

struct KeyCase {
  const char* name;
  const char* api;
  const char* params;
  uint32_t paramsSize;
  // Only the first bufferCount entries enter the key; an empty list passes a null buffer.
  std::vector<uintptr_t> addresses;
  uint32_t bufferCount;
  const char* key;
};

// Every one of the first buffer_count addresses is part of the key, whether
// or not the API reads it: the caller's array holds that many entries.
const KeyCase kKeyCases[] = {
    {"OneBuffer", "RtcEngine_enableVideo", "{}", 2, {4096}, 1, "RtcEngine_enableVideo{}_4096"},
    {"NoParams", "RtcEngine_enableVideo", nullptr, 0, {}, 0, "RtcEngine_enableVideo"},
    {"SizeCutsTheText", "RtcEngine_enableVideo", "{\"a\":1}", 3, {}, 0, "RtcEngine_enableVideo{\"a"},
    {"NullAddressIsZero", "MediaEngine_pushVideoFrame_4e544e2", "{}", 2, {0, 7}, 2,
     "MediaEngine_pushVideoFrame_4e544e2{}_0_7"},
    {"OnlyTheCountedAddresses", "MediaEngine_pushVideoFrame_4e544e2", "{}", 2, {1, 2, 3}, 2,
     "MediaEngine_pushVideoFrame_4e544e2{}_1_2"},
    {"LargestAddress", "MediaPlayer_setView_cb1a81f", "", 0, {UINTPTR_MAX}, 1,
     "MediaPlayer_setView_cb1a81f_18446744073709551615"},
    {"AddressesOfAnApiThatReadsNone", "RtcEngine_enableVideo", "{}", 2, {1, 2}, 2, "RtcEngine_enableVideo{}_1_2"},
    {"AddressesBeyondThoseTheApiReads", "MediaPlayer_setView_cb1a81f", "{}", 2, {1, 2, 3}, 3,
     "MediaPlayer_setView_cb1a81f{}_1_2_3"},
};

class CallKeyTest : public ::testing::TestWithParam<KeyCase> {};

// The key is the name, then the first paramsSize bytes of params, then an underscore and the
// decimal value of each counted address: {"a":1} with size 3 contributes {"a, and addresses 0 and
// 7 append _0_7.
TEST_P(CallKeyTest, NameParameterBytesAndAddresses) {
  const KeyCase& c = GetParam();
  std::vector<void*> buffer;
  for (uintptr_t a : c.addresses) buffer.push_back(reinterpret_cast<void*>(a));
  ApiParam p{};
  p.api_name = c.api;
  p.params = c.params;
  p.params_size = c.paramsSize;
  p.buffer = buffer.empty() ? nullptr : buffer.data();
  p.buffer_count = c.bufferCount;
  EXPECT_EQ(makeCallKey(p), c.key);
}

INSTANTIATE_TEST_SUITE_P(Keys, CallKeyTest, ::testing::ValuesIn(kKeyCases),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Exports around the debug engine

class DebugExportsTest : public ::testing::Test {
 protected:
  // Each test starts and ends with no fake engine and logs into its own temporary directory;
  // TearDown also sets the read-buffer flag back to true, the value ReadBufferFromJsonFlag expects
  // first.
  void SetUp() override {
    velmo::rtc::destroyFakeRtcEngine();
    setLogPath(dir_.str());
  }
  void TearDown() override {
    setLogPath("");
    velmo::rtc::destroyFakeRtcEngine();
    SetShouldReadBufferFromJson(true);
  }
  std::string log() const { return tovu_test::readFile(dir_.file(kLogFileName)); }
  tovu_test::TempDir dir_;
};

TEST_F(DebugExportsTest, DebugEngineIsBuiltOnTheProcessWideFakeEngine) {
  void* debug = CreateDebugApiEngine();
  ASSERT_NE(debug, nullptr);
  // The factory hands out the process-wide fake engine and takes a user, which the release right
  // after gives back; the debug engine is built on that same engine.
  velmo::rtc::IRtcEngine* fake = createVelmoRtcEngine();
  velmo::rtc::IRtcEngine::release(true);
  // The handle is a TovuApiEngine pointer passed as void*, so it goes back through that base
  // before the downcast.
  auto* engine = static_cast<DebugApiEngine*>(static_cast<TovuApiEngine*>(debug));
  EXPECT_EQ(engine->GetRtcEngine(), fake);
  ApiParam call = makeParam("NoSuchInterface_viaDebugEngine", "{}");
  EXPECT_EQ(CallTovuApi(debug, &call), TOVU_ERR_NOT_SUPPORTED);
  DestroyDebugApiEngine(debug);
  // Destroying null is accepted and logged, so two destroy lines stand against one create.
  DestroyDebugApiEngine(nullptr);
  const std::string text = log();
  EXPECT_EQ(tovu_test::countOccurrences(text, "] CreateDebugApiEngine"), 1u) << text;
  EXPECT_EQ(tovu_test::countOccurrences(text, "] DestroyDebugApiEngine"), 2u) << text;
}

TEST_F(DebugExportsTest, ReadBufferFromJsonFlag) {
  EXPECT_TRUE(GetShouldReadBufferFromJson());
  SetShouldReadBufferFromJson(false);
  EXPECT_FALSE(GetShouldReadBufferFromJson());
  // The internal getter follows the exported setter.
  EXPECT_FALSE(shouldReadBufferFromJson());
  SetShouldReadBufferFromJson(true);
  EXPECT_TRUE(GetShouldReadBufferFromJson());
  const std::string text = log();
  EXPECT_NE(text.find("[I][tovu_debug.cpp:"), std::string::npos) << text;
  EXPECT_NE(text.find("] SetShouldReadBufferFromJson: false"), std::string::npos) << text;
  EXPECT_NE(text.find("] SetShouldReadBufferFromJson: true"), std::string::npos) << text;
}

EventParam makeEvent(const char* name, const char* data) {
  EventParam e{};
  e.event = name;
  e.data = data;
  e.data_size = data ? static_cast<uint32_t>(std::strlen(data)) : 0;
  return e;
}

TEST_F(DebugExportsTest, TriggersLogTheEventAndAnswerNoTriggerForAnUnknownPrefix) {
  void* debug = CreateDebugApiEngine();
  ASSERT_NE(debug, nullptr);
  // An event that no trigger serves leaves the reply buffer as it was.
  char reply[TOVU_REPLY_BUFFER_SIZE] = "untouched";
  EventParam event = makeEvent("NoSuchObserver_onSomething", "{\"x\":1}");
  event.result = reply;
  EXPECT_EQ(TriggerEventWithFakeApiEngine(debug, &event), TOVU_ERR_NO_TRIGGER);
  velmo::rtc::IRtcEngine* fake = static_cast<DebugApiEngine*>(static_cast<TovuApiEngine*>(debug))->GetRtcEngine();
  EXPECT_EQ(TriggerEventWithFakeRtcEngine(fake, &event), TOVU_ERR_NO_TRIGGER);
  EXPECT_STREQ(reply, "untouched");
  DestroyDebugApiEngine(debug);
  const std::string text = log();
  // Both trigger paths log the event name and its data, so the line appears once per call.
  EXPECT_EQ(tovu_test::countOccurrences(text, "event NoSuchObserver_onSomething params \"{\"x\":1}\""), 2u) << text;
}

// Engines the trigger centre cannot use are refused before anything reads
// through them.
TEST_F(DebugExportsTest, TriggersRefuseWhatIsNotALiveEngine) {
  // A name that a trigger serves, so the refusals below come from the engine check, not from the
  // name.
  EventParam event = makeEvent("RtcEngineEventHandler_onJoinChannelSuccess_263e4cd", "{}");
  int notAnEngine = 0;
  EXPECT_EQ(TriggerEventWithFakeRtcEngine(&notAnEngine, &event), TOVU_ERR_NOT_AVAILABLE);
  EXPECT_EQ(TriggerEventWithFakeApiEngine(&notAnEngine, &event), TOVU_ERR_NOT_AVAILABLE);
  EXPECT_EQ(TriggerEventWithFakeApiEngine(nullptr, &event), TOVU_ERR_NOT_AVAILABLE);
  // No engine at all: nothing holds a handler, and a name no trigger serves
  // is still told apart.
  EXPECT_EQ(TriggerEventWithFakeRtcEngine(nullptr, &event), TOVU_ERR_NOT_AVAILABLE);
  // With no engine the checks run in order: a null event answers TOVU_ERR_INVALID_PARAMS, an
  // unknown name TOVU_ERR_NO_TRIGGER, and only a served name reaches the engine check and
  // TOVU_ERR_NOT_AVAILABLE.
  EventParam unknown = makeEvent("NoSuchObserver_onSomething", "{}");
  EXPECT_EQ(TriggerEventWithFakeRtcEngine(nullptr, &unknown), TOVU_ERR_NO_TRIGGER);
  EXPECT_EQ(TriggerEventWithFakeRtcEngine(nullptr, nullptr), TOVU_ERR_INVALID_PARAMS);

  // A plain API engine is not a debug engine.
  void* plain = CreateTovuApiEngine(nullptr);
  EXPECT_EQ(TriggerEventWithFakeApiEngine(plain, &event), TOVU_ERR_NOT_AVAILABLE);
  DestroyTovuApiEngine(plain);

  void* debug = CreateDebugApiEngine();
  EXPECT_EQ(TriggerEventWithFakeApiEngine(debug, nullptr), TOVU_ERR_INVALID_PARAMS);
  // The factory call takes a user of the fake engine, which the next line gives back.
  EXPECT_EQ(TriggerEventWithFakeRtcEngine(createVelmoRtcEngine(), nullptr), TOVU_ERR_INVALID_PARAMS);
  velmo::rtc::IRtcEngine::release(true);
  // Its fake engine destroyed under it, a debug engine no longer triggers.
  DestroyFakeRtcEngine();
  EXPECT_EQ(TriggerEventWithFakeApiEngine(debug, &event), TOVU_ERR_NOT_AVAILABLE);
  DestroyDebugApiEngine(debug);
  // A destroyed debug engine is not one either.
  EXPECT_EQ(TriggerEventWithFakeApiEngine(debug, &event), TOVU_ERR_NOT_AVAILABLE);
}

}  // namespace
