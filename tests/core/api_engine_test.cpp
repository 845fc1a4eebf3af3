/*
 * Tests how TovuRtcApiEngineImpl::CallTovuApi handles one call record: it checks the record, picks
 * a wrapper by a fixed set of names and then by prefix, and parses exactly the counted parameter
 * bytes. It then writes caller addresses into the parameters for the APIs listed in
 * g_extended_params_funcs, hands the call to the wrapper, and serializes the wrapper's result into
 * the caller's buffer or its own growing buffer. TestEngine has no SDK and routes into
 * RecordingWrappers registered under eight prefixes; each wrapper records what it received. The
 * log tests point the global logger at a temporary directory and put the level and path back
 * afterwards.
 */
#include "tovu_rtc_api_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tovu_api_tables.h"
#include "tovu_logger.h"
#include "tovu_test_support.h"

namespace {

using namespace velmo::tovu;

// What a wrapper saw of one call.
struct SeenCall {
  // The full API name exactly as the engine passed it, prefix included.
  std::string name;
  // The parsed parameters; null when no bytes were counted.
  json params;
};

// Answers every name with a configurable result and code, and records what
// it was given.
class RecordingWrapper : public ApiWrapperBase {
 public:
  // destroyed may be null; when it is given, the destructor sets it so a test can see that the
  // engine released its last reference.
  explicit RecordingWrapper(std::string prefix, bool* destroyed = nullptr)
      : prefix_(std::move(prefix)), destroyed_(destroyed) {}
  ~RecordingWrapper() override {
    if (destroyed_) *destroyed_ = true;
  }
  // Every call is recorded before it is answered. result is written only when answer is not null,
  // and code is returned either way, so the two can be set independently.
  int CallApi(const char* apiName, const json& params, json& result) override {
    calls.push_back({apiName, params});
    // Leaving answer null is how a test makes the wrapper write nothing at all.
    if (!answer.is_null()) result = answer;
    return code;
  }
  // The prefix this wrapper was registered under; the routing test compares it with the expected
  // one.
  std::string prefix_;
  bool* destroyed_;
  std::vector<SeenCall> calls;
  json answer;
  // Returned by every call; 0 unless a test sets it.
  int code = 0;
};

// An engine with no SDK behind it, routing into recording wrappers.
class TestEngine : public TovuRtcApiEngineImpl {
 public:
  // A null SDK, so every call can only reach the wrappers added with put.
  TestEngine() : TovuRtcApiEngineImpl(nullptr) {}
  // Registers a fresh wrapper through setWrapper and also returns it. The engine holds one
  // reference and the caller may keep another to inspect the calls.
  std::shared_ptr<RecordingWrapper> put(const std::string& prefix, bool* destroyed = nullptr) {
    auto w = std::make_shared<RecordingWrapper>(prefix, destroyed);
    setWrapper(prefix, w);
    return w;
  }
};

// params_size comes from strlen, so it excludes the terminator, and a null params gives size 0.
// The value-initialization leaves buffer, buffer_count and result_length at null or zero, so tests
// set those explicitly.
ApiParam makeParam(const char* name, const char* params = nullptr, char* result = nullptr) {
  ApiParam p{};
  p.api_name = name;
  p.params = params;
  p.params_size = params ? static_cast<uint32_t>(std::strlen(params)) : 0;
  p.result = result;
  return p;
}

class ApiEngineTest : public ::testing::Test {
 protected:
  // Both RtcEngine and RtcEngineEx are registered, so a name starting RtcEngineEx_ shows whether
  // the whole prefix is matched and not just its start.
  void SetUp() override {
    for (const char* prefix : {"RtcEngine", "RtcEngineEx", "MediaEngine", "MediaPlayer", "MediaRecorder",
                               "MusicContentCenter", "H265Transcoder", "VideoDeviceManager"}) {
      wrappers_[prefix] = engine_.put(prefix);
    }
  }
  // The wrapper that received the last call, or null.
  RecordingWrapper* receiver() {
    // Scans in the map's key order and returns the first wrapper with any recorded call. This is
    // well defined because each test routes its calls to at most one wrapper.
    for (auto& w : wrappers_) {
      if (!w.second->calls.empty()) return w.second.get();
    }
    return nullptr;
  }

  TestEngine engine_;
  std::map<std::string, std::shared_ptr<RecordingWrapper>> wrappers_;
};

// A null record and a record with a null name are both refused before any routing.
TEST_F(ApiEngineTest, NullRecordOrNameIsInvalid) {
  EXPECT_EQ(engine_.CallTovuApi(nullptr), TOVU_ERR_INVALID_PARAMS);
  ApiParam p = makeParam(nullptr);
  EXPECT_EQ(engine_.CallTovuApi(&p), TOVU_ERR_INVALID_PARAMS);
  EXPECT_EQ(receiver(), nullptr);
}

struct RouteCase {
  // Used as the generated test's name suffix.
  const char* name;
  const char* api;
  const char* prefix;  // null: no wrapper, TOVU_ERR_NOT_SUPPORTED
};

class RoutingTest : public ApiEngineTest, public ::testing::WithParamInterface<RouteCase> {};

// The result buffer is filled with 'S' so that the unsupported case can prove nothing was written
// to it.
TEST_P(RoutingTest, PicksTheWrapperByFixedSetThenPrefix) {
  char result[TOVU_RESULT_BUFFER_SIZE];
  std::memset(result, 'S', sizeof(result));
  ApiParam p = makeParam(GetParam().api, "{}", result);
  const int code = engine_.CallTovuApi(&p);
  if (!GetParam().prefix) {
    EXPECT_EQ(code, TOVU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(receiver(), nullptr);
    EXPECT_EQ(result[0], 'S');  // untouched
    return;
  }
  EXPECT_EQ(code, 0);
  ASSERT_NE(receiver(), nullptr);
  EXPECT_EQ(receiver()->prefix_, GetParam().prefix);
  ASSERT_EQ(receiver()->calls.size(), 1u);
  // The wrapper gets the whole name, not the part after the prefix.
  EXPECT_EQ(receiver()->calls[0].name, GetParam().api);  // the full name
}

// Create and destroy calls for players and recorders, and the two listed MusicPlayer calls, go to
// MediaPlayer or MediaRecorder whatever their prefix. Other MusicPlayer names fail because no
// wrapper has that prefix. The remaining cases fit a prefix taken up to the first underscore and
// matched whole and case-sensitively: MediaPlayerSource does not match MediaPlayer, and an empty
// prefix, or no underscore at all, matches nothing.
INSTANTIATE_TEST_SUITE_P(
    Names, RoutingTest,
    ::testing::Values(RouteCase{"ByPrefix", "RtcEngine_joinChannel_f097389", "RtcEngine"},
                      RouteCase{"LongerPrefix", "RtcEngineEx_leaveChannelEx_c81e1a4", "RtcEngineEx"},
                      RouteCase{"CreatePlayer", "RtcEngine_createMediaPlayer", "MediaPlayer"},
                      RouteCase{"DestroyPlayer", "RtcEngine_destroyMediaPlayer_328a49b", "MediaPlayer"},
                      RouteCase{"CreateMusicPlayer", "MusicContentCenter_createMusicPlayer", "MediaPlayer"},
                      RouteCase{"DestroyMusicPlayer", "MusicContentCenter_destroyMusicPlayer_876d086", "MediaPlayer"},
                      RouteCase{"MusicPlayerOpen", "MusicPlayer_open_303b92e", "MediaPlayer"},
                      RouteCase{"MusicPlayerPlayMode", "MusicPlayer_setPlayMode_748bee0", "MediaPlayer"},
                      RouteCase{"CreateRecorder", "RtcEngine_createMediaRecorder_f779617", "MediaRecorder"},
                      RouteCase{"DestroyRecorder", "RtcEngine_destroyMediaRecorder_95cdef5", "MediaRecorder"},
                      RouteCase{"OtherMusicPlayerName", "MusicPlayer_play", nullptr},
                      RouteCase{"CaseMatters", "rtcengine_createMediaPlayer", nullptr},
                      RouteCase{"NoUnderscore", "RtcEngine", nullptr},
                      RouteCase{"UnknownPrefix", "MediaPlayerSource_play", nullptr},
                      RouteCase{"LeadingUnderscore", "_RtcEngine_join", nullptr},
                      RouteCase{"Empty", "", nullptr}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

// A null params and a size of 0 both give null JSON, even when text is present. Otherwise only
// params_size bytes are parsed.
TEST_F(ApiEngineTest, ParsesOnlyWhatTheSizeCovers) {
  ApiParam none = makeParam("RtcEngine_a");
  EXPECT_EQ(engine_.CallTovuApi(&none), 0);
  ApiParam sizeZero = makeParam("RtcEngine_b", R"({"a":1})");
  sizeZero.params_size = 0;
  EXPECT_EQ(engine_.CallTovuApi(&sizeZero), 0);
  const char text[] = R"({"a":1}garbage)";
  ApiParam prefix = makeParam("RtcEngine_c", text);
  // 7 is the length of {"a":1}, so the trailing garbage is never read.
  prefix.params_size = 7;
  EXPECT_EQ(engine_.CallTovuApi(&prefix), 0);

  auto& calls = wrappers_["RtcEngine"]->calls;
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_TRUE(calls[0].params.is_null());
  EXPECT_TRUE(calls[1].params.is_null());
  EXPECT_EQ(calls[2].params, json::parse(R"({"a":1})"));
}

// The counted bytes are parsed whole: a NUL among them does not end the
// text early and let what follows through unread.
TEST_F(ApiEngineTest, ANulInsideTheCountedBytesIsInvalid) {
  // The text is 15 bytes: the 7-byte object, a NUL and 7 bytes of garbage. Counting all 15, or
  // just the first 8, must both fail.
  const char text[] = "{\"a\":1}\0garbage";
  ApiParam p = makeParam("RtcEngine_nul", text);
  p.params_size = sizeof(text) - 1;
  EXPECT_EQ(engine_.CallTovuApi(&p), TOVU_ERR_INVALID_PARAMS);
  p.params_size = 8;  // the object and the NUL
  EXPECT_EQ(engine_.CallTovuApi(&p), TOVU_ERR_INVALID_PARAMS);
  EXPECT_TRUE(wrappers_["RtcEngine"]->calls.empty());
}

TEST_F(ApiEngineTest, UnparsableParametersNeverReachTheWrapper) {
  char result[16] = "untouched";
  // In order: an unclosed object, trailing text, a comment, and a byte that is not valid UTF-8.
  // Each is refused, and the result buffer keeps its text.
  for (const char* bad : {"{", "{\"a\":1} x", "{/*c*/}", "\xff"}) {
    ApiParam p = makeParam("RtcEngine_joinChannel_f097389", bad, result);
    EXPECT_EQ(engine_.CallTovuApi(&p), TOVU_ERR_INVALID_PARAMS) << bad;
  }
  EXPECT_EQ(receiver(), nullptr);
  EXPECT_STREQ(result, "untouched");
}

// One row per injected API: the injector's shape, written independently of
// the library's table so that a slip in either shows.
struct InjectCase {
  // The API name as listed in the library's table.
  const char* api;
  // Where the addresses land. A plain key is a top-level member, a.b is member b inside object a,
  // and frame*5 is five members inside frame.
  const char* shape;
};

// Where each injector writes the addresses; the APIs come from the library's
// own table, which is generated from the rows of sdk/apis.
const char* shapeOf(ExtendedParamsFunc inject) {
  // Matched by function pointer, so each injector needs exactly one row here.
  static const std::pair<ExtendedParamsFunc, const char*> kShapes[] = {
      {injectEvent, "event"},
      {injectCanvasView, "canvas.view"},
      {injectData, "data"},
      {injectFrameBuffer, "frame.buffer"},
      {injectImageBuffer, "imageBuffer"},
      {injectHwnd, "hwnd"},
      {injectView, "view"},
      {injectMetadataBuffer, "metadata.buffer"},
      {injectMetadata, "metadata"},
      {injectSources, "sources"},
      {injectMediaProjection, "mediaProjection"},
      {injectEglContext, "eglContext"},
      {injectVideoFrameBuffers, "frame*5"},
  };
  for (const auto& shape : kShapes) {
    if (shape.first == inject) return shape.second;
  }
  // A null here is what EveryInjectorOfTheTableHasAShapeAbove reports.
  return nullptr;
}

// APIs whose injector has no shape are skipped here and reported by that test instead. Sorting by
// name gives the generated tests a fixed order whatever order the table iterates in.
std::vector<InjectCase> injectCases() {
  std::vector<InjectCase> cases;
  for (const auto& entry : g_extended_params_funcs) {
    if (const char* shape = shapeOf(entry.second)) cases.push_back({entry.first, shape});
  }
  std::sort(cases.begin(), cases.end(),
            [](const InjectCase& x, const InjectCase& y) { return std::string(x.api) < y.api; });
  return cases;
}

// Only the addresses of these five ints are used, never their values.
int g_addresses[5];

// The address as an unsigned 64-bit integer, the form in which the injected parameters are
// expected to carry it.
json addressOf(int i) { return json(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&g_addresses[i]))); }

json expectedInjection(const std::string& shape) {
  json expected = json::parse(R"({"keep":1})");
  if (shape == "frame*5") {
    const char* keys[] = {"buffer", "eglContext", "metadataBuffer", "alphaBuffer", "d3d11Texture2d"};
    for (int i = 0; i < 5; ++i) expected["frame"][keys[i]] = addressOf(i);
    return expected;
  }
  const size_t dot = shape.find('.');
  if (dot == std::string::npos) {
    expected[shape] = addressOf(0);
  } else {
    expected[shape.substr(0, dot)][shape.substr(dot + 1)] = addressOf(0);
  }
  return expected;
}

class InjectionTest : public ApiEngineTest, public ::testing::WithParamInterface<InjectCase> {};

TEST_P(InjectionTest, WritesTheCallersAddressesIntoTheParameters) {
  void* buffer[5];
  // Five addresses are always offered; single-address shapes expect only the first one to be used.
  for (int i = 0; i < 5; ++i) buffer[i] = &g_addresses[i];
  ApiParam p = makeParam(GetParam().api, R"({"keep":1})");
  p.buffer = buffer;
  p.buffer_count = 5;
  EXPECT_EQ(engine_.CallTovuApi(&p), 0);
  ASSERT_NE(receiver(), nullptr);
  EXPECT_EQ(receiver()->calls.at(0).params, expectedInjection(GetParam().shape));
}

// Test names come from the API names, so each must be unique and usable as a name.
INSTANTIATE_TEST_SUITE_P(AllInjectedApis, InjectionTest, ::testing::ValuesIn(injectCases()),
                         [](const ::testing::TestParamInfo<InjectCase>& info) { return std::string(info.param.api); });

TEST_F(ApiEngineTest, EveryInjectorOfTheTableHasAShapeAbove) {
  for (const auto& entry : g_extended_params_funcs) EXPECT_NE(shapeOf(entry.second), nullptr) << entry.first;
}

// A buffer with a count of 0 is ignored for an API that injects. A buffer with a count is ignored
// for an API outside the table.
TEST_F(ApiEngineTest, InjectsNothingWithoutCountOrOutsideTheTable) {
  int handler = 0;
  void* buffer[] = {&handler};
  ApiParam zero = makeParam("RtcEngine_registerEventHandler_5fc0465", R"({"a":1})");
  zero.buffer = buffer;  // ignored: no count
  EXPECT_EQ(engine_.CallTovuApi(&zero), 0);
  ApiParam other = makeParam("RtcEngine_joinChannel_f097389", R"({"a":1})");
  other.buffer = buffer;
  other.buffer_count = 1;
  EXPECT_EQ(engine_.CallTovuApi(&other), 0);
  const auto& calls = wrappers_["RtcEngine"]->calls;
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].params, json::parse(R"({"a":1})"));
  EXPECT_EQ(calls[1].params, json::parse(R"({"a":1})"));
}

// With no parameter text the null JSON becomes an object holding only event. A null address
// injects nothing and leaves {"k":2} as sent.
TEST_F(ApiEngineTest, AHandlerAddressWithoutParametersBecomesTheOnlyMember) {
  int handler = 0;
  void* buffer[] = {&handler};
  ApiParam p = makeParam("RtcEngine_registerEventHandler_5fc0465");
  p.buffer = buffer;
  p.buffer_count = 1;
  EXPECT_EQ(engine_.CallTovuApi(&p), 0);
  const json expected = {{"event", static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&handler))}};
  EXPECT_EQ(wrappers_["RtcEngine"]->calls.at(0).params, expected);

  void* nullBuffer[] = {nullptr};
  ApiParam nullHandler = makeParam("RtcEngine_registerEventHandler_5fc0465", R"({"k":2})");
  nullHandler.buffer = nullBuffer;
  nullHandler.buffer_count = 1;
  EXPECT_EQ(engine_.CallTovuApi(&nullHandler), 0);
  EXPECT_EQ(wrappers_["RtcEngine"]->calls.at(1).params, json::parse(R"({"k":2})"));
}

// An array, a number, and a canvas that is a string cannot take the address. Each is refused
// before the wrapper runs, and the result buffer keeps "keep".
TEST_F(ApiEngineTest, ParametersThatCannotTakeTheAddressesAreInvalid) {
  int handler = 0;
  void* buffer[] = {&handler};
  char result[8] = "keep";
  for (const char* params : {"[1]", "5", R"({"canvas":"v"})"}) {
    // The canvas case needs an API whose injector writes canvas.view; the others use the event
    // injector.
    const char* api = std::string(params).find("canvas") != std::string::npos ? "RtcEngine_setupLocalVideo_acc9c38"
                                                                              : "RtcEngine_registerEventHandler_5fc0465";
    ApiParam p = makeParam(api, params, result);
    p.buffer = buffer;
    p.buffer_count = 1;
    EXPECT_EQ(engine_.CallTovuApi(&p), TOVU_ERR_INVALID_PARAMS) << params;
  }
  EXPECT_EQ(receiver(), nullptr);
  EXPECT_STREQ(result, "keep");
}

// The vector is 16 chars longer than TOVU_RESULT_BUFFER_SIZE and filled with 'S', so any write
// past the caller's limit would show.
TEST_F(ApiEngineTest, CallerBufferTakesUpTo65535CharactersThenCuts) {
  auto& w = *wrappers_["RtcEngine"];
  std::vector<char> result(TOVU_RESULT_BUFFER_SIZE + 16, 'S');
  uint32_t length = 77;

  // 65533 characters plus two quotes serialize to 65535, which fits with its terminator, so the
  // wrapper's code 3 comes back unchanged.
  w.answer = std::string(65533, 'x');  // 65535 characters with the quotes
  w.code = 3;
  ApiParam fits = makeParam("RtcEngine_a", nullptr, result.data());
  fits.result_length = &length;
  EXPECT_EQ(engine_.CallTovuApi(&fits), 3);
  EXPECT_EQ(std::strlen(result.data()), 65535u);
  EXPECT_EQ(result[65534], '"');
  EXPECT_EQ(length, 77u);  // only written for the engine's buffer

  // 65534 characters plus two quotes make 65536. The text is cut to 65535 characters plus a NUL,
  // and the call returns TOVU_ERR_TRUNCATED in place of the wrapper's code.
  w.answer = std::string(65534, 'y');  // 65536 characters
  ApiParam cut = makeParam("RtcEngine_a", nullptr, result.data());
  EXPECT_EQ(engine_.CallTovuApi(&cut), TOVU_ERR_TRUNCATED);
  EXPECT_EQ(std::strlen(result.data()), 65535u);
  EXPECT_EQ(result[65534], 'y');
  EXPECT_EQ(result[65536], 'S');  // nothing written past the buffer
  EXPECT_EQ(cut.result, result.data());
}

// With a null result the engine supplies its own buffer, sets result to point at it, and writes
// the length when result_length is given. Here there is no 65535 cap: 99998 characters plus two
// quotes give 100000.
TEST_F(ApiEngineTest, EngineBufferGrowsToTheLongestResultAndIsReused) {
  auto& w = *wrappers_["RtcEngine"];
  uint32_t length = 0;
  w.answer = std::string(99998, 'z');  // 100000 characters
  ApiParam big = makeParam("RtcEngine_a");
  big.result_length = &length;
  EXPECT_EQ(engine_.CallTovuApi(&big), 0);
  ASSERT_NE(big.result, nullptr);
  EXPECT_EQ(length, 100000u);
  EXPECT_EQ(std::strlen(big.result), 100000u);

  w.answer = json::object({{"result", 0}});
  ApiParam small = makeParam("RtcEngine_a");
  small.result_length = &length;
  EXPECT_EQ(engine_.CallTovuApi(&small), 0);
  // The smaller result reuses the buffer grown for 100000 characters; its length of 12 is the size
  // of {"result":0}.
  EXPECT_EQ(small.result, big.result);  // the same, larger buffer
  EXPECT_STREQ(small.result, R"({"result":0})");
  EXPECT_EQ(length, 12u);

  ApiParam noLength = makeParam("RtcEngine_a");
  EXPECT_EQ(engine_.CallTovuApi(&noLength), 0);
  EXPECT_STREQ(noLength.result, R"({"result":0})");
}

// A result that was never written serializes as null, and the wrapper's code passes through.
TEST_F(ApiEngineTest, AWrapperThatWritesNothingYieldsNullAndItsCode) {
  auto& w = *wrappers_["RtcEngine"];
  w.code = TOVU_ERR_NOT_REGISTERED;
  char result[TOVU_RESULT_BUFFER_SIZE];
  ApiParam p = makeParam("RtcEngine_unknown_1234567", "{}", result);
  EXPECT_EQ(engine_.CallTovuApi(&p), TOVU_ERR_NOT_REGISTERED);
  EXPECT_STREQ(result, "null");
}

// The 0xff byte comes out as U+FFFD, encoded EF BF BD, and the call still returns 0.
TEST_F(ApiEngineTest, ResultTextThatIsNotUtf8IsReplacedNotFatal) {
  wrappers_["RtcEngine"]->answer = json::object({{"name", std::string("a\xff" "b")}});
  char result[TOVU_RESULT_BUFFER_SIZE];
  ApiParam p = makeParam("RtcEngine_a", nullptr, result);
  EXPECT_EQ(engine_.CallTovuApi(&p), 0);
  EXPECT_STREQ(result, "{\"name\":\"a\xef\xbf\xbd" "b\"}");
}

// put's return is discarded, so the engine holds the only reference, and its destruction must
// reach the wrapper's destructor.
TEST(ApiEngineLifetime, DestroysItsWrappers) {
  bool destroyed = false;
  {
    TestEngine engine;
    engine.put("RtcEngine", &destroyed);
  }
  EXPECT_TRUE(destroyed);
}

// The log shows each call masked where the name carries secrets, while the
// wrapper receives the parameters as sent.
class ApiEngineLogTest : public ApiEngineTest {
 protected:
  void SetUp() override {
    ApiEngineTest::SetUp();
    // Logging goes to a file in the fixture's temporary directory.
    setLogPath(dir_.str());
  }
  void TearDown() override {
    // The logger settings are global and outlive the fixture, so they are reset after each test.
    setLogLevel(2);
    setLogPath("");
  }
  std::string log() const { return tovu_test::readFile(dir_.file(kLogFileName)); }
  tovu_test::TempDir dir_;
};

// The wrapper sees the full token. The log keeps its first and last four characters and shows
// fifteen asterisks for the twelve hidden ones, and the info-level marker [I] appears.
TEST_F(ApiEngineLogTest, MasksTheLogButNotTheParameters) {
  const char* params = R"({"channelId":"c","token":"abcd123456789012wxyz","uid":0})";
  ApiParam p = makeParam("RtcEngine_joinChannel_f097389", params);
  EXPECT_EQ(engine_.CallTovuApi(&p), 0);
  EXPECT_EQ(wrappers_["RtcEngine"]->calls.at(0).params["token"], "abcd123456789012wxyz");
  const std::string text = log();
  EXPECT_NE(text.find(R"(api name RtcEngine_joinChannel_f097389 params "{"channelId":"c","token":"abcd)" +
                      std::string(15, '*') + R"(wxyz","uid":0}")"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("123456789012"), std::string::npos);
  EXPECT_NE(text.find("[I]"), std::string::npos);
  EXPECT_NE(text.find("api name RtcEngine_joinChannel_f097389 result 0 outdata null"), std::string::npos);
}

// The log shows exactly what was parsed: nothing for a size of 0, only the
// counted bytes otherwise.
TEST_F(ApiEngineLogTest, LogsOnlyTheParametersThatWereParsed) {
  ApiParam sizeZero = makeParam("RtcEngine_sizeZero", R"({"unused":1})");
  sizeZero.params_size = 0;
  EXPECT_EQ(engine_.CallTovuApi(&sizeZero), 0);
  const char text[] = R"({"a":1}{"unread":2})";
  ApiParam prefix = makeParam("RtcEngine_prefix", text);
  prefix.params_size = 7;
  EXPECT_EQ(engine_.CallTovuApi(&prefix), 0);
  const std::string logged = log();
  // A size of 0 logs empty params, and the counted call logs only its 7 bytes.
  EXPECT_NE(logged.find(R"(api name RtcEngine_sizeZero params "")"), std::string::npos) << logged;
  EXPECT_NE(logged.find(R"(api name RtcEngine_prefix params "{"a":1}")"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("unused"), std::string::npos);
  EXPECT_EQ(logged.find("unread"), std::string::npos);
}

// A key spelled with escapes is the same secret to the parser, and masked.
TEST_F(ApiEngineLogTest, MasksKeysSpelledWithEscapes) {
  const char* params = R"({"channelId":"c","tok\u0065n":"abcd123456789012wxyz","uid":0})";
  ApiParam p = makeParam("RtcEngine_joinChannel_f097389", params);
  EXPECT_EQ(engine_.CallTovuApi(&p), 0);
  EXPECT_EQ(wrappers_["RtcEngine"]->calls.at(0).params["token"], "abcd123456789012wxyz");
  EXPECT_EQ(log().find("123456789012"), std::string::npos) << log();
}

// The injected parameters are logged with the address in decimal, under the label extened params
// as the log writes it. A failing code and a parse failure are both logged at error level with the
// source file name.
TEST_F(ApiEngineLogTest, LogsInjectedParametersAndErrorsAtErrorLevel) {
  int handler = 0;
  void* buffer[] = {&handler};
  ApiParam p = makeParam("RtcEngine_registerEventHandler_5fc0465", "{}");
  p.buffer = buffer;
  p.buffer_count = 1;
  wrappers_["RtcEngine"]->code = -7;
  EXPECT_EQ(engine_.CallTovuApi(&p), -7);
  ApiParam bad = makeParam("RtcEngine_x", "{");
  EXPECT_EQ(engine_.CallTovuApi(&bad), TOVU_ERR_INVALID_PARAMS);
  const std::string text = log();
  EXPECT_NE(text.find("api name RtcEngine_registerEventHandler_5fc0465 extened params \"{\"event\":" +
                      std::to_string(reinterpret_cast<uintptr_t>(&handler)) + "}\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[E][tovu_rtc_api_engine.cpp:"), std::string::npos);
  EXPECT_NE(text.find("result -7 outdata null"), std::string::npos);
  // A parse failure is logged exactly once.
  EXPECT_EQ(tovu_test::countOccurrences(text, "api name RtcEngine_x params parse failed"), 1u);
}

TEST_F(ApiEngineLogTest, CallsWorkTheSameWithLoggingOff) {
  // At level 6 nothing is logged here, yet the result is still serialized into the buffer.
  setLogLevel(6);
  wrappers_["RtcEngine"]->answer = json::object({{"result", 1}});
  char result[TOVU_RESULT_BUFFER_SIZE];
  ApiParam p = makeParam("RtcEngine_joinChannel_f097389", R"({"token":"abcd123456789012wxyz"})", result);
  EXPECT_EQ(engine_.CallTovuApi(&p), 0);
  EXPECT_STREQ(result, R"({"result":1})");
}

}  // namespace
